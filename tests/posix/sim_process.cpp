/*
 * Starts the simulator as a child process with pipes on its standard input and output, and gives a
 * test its control channel and its trace. The constructor makes the folder, forks and waits for
 * the ready line, whose second half becomes slavePath_; a return before that leaves it empty.
 * Command writes one line and takes one answer through ReadLine, which keeps surplus bytes in
 * pending_ for the next call. The destructor ends and reaps the child, then removes the folder.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

SimProcess::SimProcess(const std::vector<std::string>& options, bool trace) {
  char folder[] = "/tmp/ds18b20-sim-test-XXXXXX";
  if (mkdtemp(folder) == nullptr) return;
  folder_ = folder;
  // A simulator that died must fail the test, not kill it.
  signal(SIGPIPE, SIG_IGN);
  setenv("DS18B20_COM_PATTERN", (folder_ + "/COM%d").c_str(), 1);

  std::vector<std::string> args{DS18B20_SIM_PATH, "--link",
                                folder_ + "/COM" + std::to_string(kPortNumber)};
  if (trace) {
    args.push_back("--trace");
    args.push_back(folder_ + "/trace.log");
  }
  args.insert(args.end(), options.begin(), options.end());
  // argv points into the strings of args, so args must be complete by now: a later push_back could
  // move them.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int input[2];
  int output[2];
  if (pipe2(input, O_CLOEXEC) != 0) return;
  if (pipe2(output, O_CLOEXEC) != 0) return;
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls until exec. The simulator ends with this test.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal will come; a changed parent id shows
    // that.
    if (getppid() != parent) _exit(127);
    // The pipe ends are close-on-exec, but dup2 makes copies without that flag, so the simulator
    // gets them as its standard streams only.
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(input[0]);
  // If the parent kept this write end open, read would not report end of file after the
  // simulator's exit.
  close(output[1]);
  toSim_ = input[1];
  fromSim_ = output[0];
  if (pid_ < 0) return;
  const std::string ready = ReadLine(kAnswerTimeoutMs);
  const std::string arrow = " -> ";
  if (ready.rfind("ready ", 0) == 0 && ready.find(arrow) != std::string::npos) {
    slavePath_ = ready.substr(ready.find(arrow) + arrow.size());
  }
}

SimProcess::~SimProcess() {
  if (toSim_ >= 0) close(toSim_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (fromSim_ >= 0) close(fromSim_);
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

std::string SimProcess::ReadLine(int timeoutMs) {
  for (;;) {
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    pollfd ready{fromSim_, POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) <= 0) return {};
    char buffer[256];
    const ssize_t n = read(fromSim_, buffer, sizeof buffer);
    if (n <= 0) return {};
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string SimProcess::Command(const std::string& line) {
  const std::string text = line + "\n";
  if (write(toSim_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
  return ReadLine(kAnswerTimeoutMs);
}

std::vector<TraceLine> SimProcess::Trace() const {
  std::vector<TraceLine> lines;
  std::ifstream file(folder_ + "/trace.log");
  for (std::string text; std::getline(file, text);) {
    std::istringstream fields(text);
    std::string time;
    TraceLine line;
    // The time is read only to step over it; event takes the rest of the line, blanks included.
    fields >> time >> line.baud >> line.in >> line.out;
    std::getline(fields >> std::ws, line.event);
    lines.push_back(line);
  }
  return lines;
}

std::vector<TraceLine> SimProcess::ByteTrace() const {
  std::vector<TraceLine> bytes;
  for (const TraceLine& line : Trace()) {
    if (line.in != "-") bytes.push_back(line);
  }
  return bytes;
}
