#include "sim/event_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "sim/adapter.h"
#include "sim/commands.h"
#include "sim/line_channel.h"
#include "sim/made_folders.h"
#include "sim/serial_line.h"
#include "sim/simulator.h"

namespace sim {
namespace {

// Without any client side the master reports a hang-up; look again this late.
constexpr int kHangUpRetryMs = 20;

// The other ends of the simulator: signals, standard input, the control FIFO.
struct Channels {
  int signals = -1;
  LineChannel input{STDIN_FILENO, {}};
  bool inputOpen = true;
  LineChannel fifo;
  int fifoKeeper = -1;
  bool madeFifo = false;
};

int MakeSignalChannel() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGTTIN, SIG_IGN);
  signal(SIGTTOU, SIG_IGN);
  return signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
}

// Signals, the trace and the control FIFO; false with the reason in error.
bool OpenChannels(const Options& options, Simulator& s, Channels& c, std::string& error) {
  c.signals = MakeSignalChannel();
  if (c.signals < 0) {
    error = "signals";
    return false;
  }
  if (!options.trace.empty() && !s.trace.Open(options.trace, error)) return false;
  return options.control.empty() ||
         (MakeFoldersFor(options.control, s.madeFolders, error) &&
          OpenControlFifo(options.control, c.fifo, c.fifoKeeper, c.madeFifo, error));
}

void CloseChannels(const Options& options, Channels& c) {
  if (c.madeFifo) unlink(options.control.c_str());
  if (c.fifoKeeper >= 0) close(c.fifoKeeper);
  if (c.fifo.fd >= 0) close(c.fifo.fd);
}

// Until whatever is due next; with no client side, also until the next look.
std::optional<Clock::duration> NextWait(const Simulator& s, bool clientSide) {
  std::optional<Clock::duration> wait = TimeToNext(s, Clock::now());
  if (clientSide) return wait;
  const Clock::duration retry = std::chrono::milliseconds(kHangUpRetryMs);
  return wait ? std::min(*wait, retry) : retry;
}

// Nothing runs after quit, not even the lines that came with it.
void RunControlLines(Simulator& s, Channels& c, bool input, bool fifo) {
  std::vector<ControlLine> lines;
  if (input) c.inputOpen = ReadLines(c.input, lines);
  if (fifo) ReadLines(c.fifo, lines);
  for (std::size_t i = 0; i < lines.size() && !s.quit; ++i) OnCommandLine(s, lines[i]);
}

// One wait for whatever comes first, and its handling. False when the
// simulator is to end, with the reason in error if it cannot go on.
// clientSide: whether the master had a client side.
bool ServeOnce(Simulator& s, Channels& c, bool& clientSide, std::string& error) {
  enum { kMaster, kSignals, kInput, kFifo, kWatch, kChannels };
  pollfd fds[kChannels] = {
      {clientSide ? s.pty.master : -1, POLLIN, 0}, {c.signals, POLLIN, 0},
      {c.inputOpen ? STDIN_FILENO : -1, POLLIN, 0}, {c.fifo.fd, POLLIN, 0},
      {s.watch, POLLIN, 0},
  };
  const std::optional<Clock::duration> wait = NextWait(s, clientSide);
  clientSide = true;
  timespec timeout{};
  if (wait) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*wait).count();
    timeout = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  }
  if (ppoll(fds, kChannels, wait ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) {
    error = std::string("waiting: ") + std::strerror(errno);
    return false;
  }
  if (fds[kSignals].revents != 0) return false;

  // Commands first: one written before the client's next byte applies to it.
  RunControlLines(s, c, fds[kInput].revents != 0, fds[kFifo].revents != 0);
  if (s.quit) return false;
  if (fds[kWatch].revents != 0) OnPortEvents(s, s.watch);

  const Clock::time_point now = Clock::now();
  SendDueEchoes(s, now);
  FinishConversion(s, now);
  // A command may have unplugged the master that was polled.
  if (fds[kMaster].revents != 0 && s.pty.master >= 0) clientSide = OnClientInput(s);
  return true;
}

}  // namespace

int Run(const Options& options) {
  // Late echoes are timed by the wait's time-out; the kernel's default slack
  // of 50 us per wake-up would add up over a cycle's 104 of them.
  prctl(PR_SET_TIMERSLACK, 1UL);
  Simulator s;
  s.link = options.link;
  s.celsius = options.celsius;
  std::string error;
  // ParseOptions built the same bus once already, so this cannot be refused.
  BuildStartingBus(options, s.bus, error);
  s.fault = options.fault;
  s.latencyMs = options.latencyMs;
  s.noise = LineNoise(options.seed);
  s.noise.SetPercent(options.noisePercent);

  Channels channels;
  s.watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (!OpenChannels(options, s, channels, error) || !Plug(s, error)) {
    std::fprintf(stderr, "ds18b20-sim: %s\n", error.c_str());
    // A refused start leaves nothing behind.
    s.trace.Discard();
    CloseChannels(options, channels);
    RemoveMadeFolders(s.madeFolders);
    return 1;
  }
  std::printf("ready %s -> %s\n", options.link.c_str(), s.pty.slavePath.c_str());
  std::fflush(stdout);

  bool clientSide = true;
  while (ServeOnce(s, channels, clientSide, error)) {
  }
  if (!error.empty()) std::fprintf(stderr, "ds18b20-sim: %s\n", error.c_str());

  Unplug(s);
  CloseChannels(options, channels);
  if (s.watch >= 0) close(s.watch);
  // A trace cut short is a run that did not do all it was asked.
  return error.empty() && !s.trace.Failed() ? 0 : 1;
}

}  // namespace sim
