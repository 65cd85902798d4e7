// What one run of ds18b20-read costs against ds18b20-sim: the time from its
// start to its exit, and the processor time it used (its own rusage), for
// single readings and per reading of a loop; then on a bus of 8 sensors, a
// --list and a round of --all and of --sensor for each. Prints figures; the
// exit code says only whether the measurement could run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "sim_process.h"

namespace {

constexpr int kSingleRuns = 10;
constexpr int kLoopReadings = 5;
// A 12-bit conversion's longest time, which the reading waits out at most,
// as the figure is judged against it.
constexpr double kConversionMs = 750.0;
constexpr int kBusSensors = 8;
constexpr int kBusRuns = 5;
// What each sensor of a bus may add to a round, and to a list.
constexpr double kPerSensorGoalMs = 25.0;

struct RunCost {
  double wallMs;
  double cpuMs;
  int status;
};

double NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double Ms(const timeval& t) {
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

RunCost Run(std::vector<std::string> args) {
  args.insert(args.begin(), DS18B20_READ_PATH);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The child's freopen would write out what the parent's stdout holds.
  std::fflush(stdout);
  const double start = NowMs();
  const pid_t pid = fork();
  if (pid == 0) {
    // The readings go nowhere; only their cost counts here.
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = -1;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return {0, 0, -1};
  return {NowMs() - start, Ms(usage.ru_utime) + Ms(usage.ru_stime),
          WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct BusFigures {
  std::vector<double> list;
  std::vector<double> all;
  std::vector<double> given;
};

// The 8 codes as the reader lists them, one line each.
std::vector<std::string> ListedCodes(const std::string& port) {
  const std::string command = std::string(DS18B20_READ_PATH) + " " + port + " --list";
  std::vector<std::string> codes;
  if (FILE* list = popen(command.c_str(), "r")) {
    char line[128];
    while (std::fgets(line, sizeof line, list) != nullptr) codes.emplace_back(line, 16);
    pclose(list);
  }
  return codes;
}

bool MeasureBus(BusFigures& figures) {
  SimProcess sim({"--sensors", std::to_string(kBusSensors)}, false);
  if (!sim.Ready()) return false;
  const std::string port = "COM" + std::to_string(SimProcess::kPortNumber);
  std::vector<std::string> given{port};
  for (const std::string& code : ListedCodes(port)) {
    given.push_back("--sensor");
    given.push_back(code);
  }
  if (given.size() != 1 + 2 * kBusSensors) return false;
  for (int i = 0; i < kBusRuns; ++i) {
    const RunCost list = Run({port, "--list"});
    const RunCost all = Run({port, "--all"});
    const RunCost read = Run(given);
    if (list.status != 0 || all.status != 0 || read.status != 0) return false;
    figures.list.push_back(list.wallMs);
    figures.all.push_back(all.wallMs);
    figures.given.push_back(read.wallMs);
  }
  return true;
}

void PrintBus(const BusFigures& f) {
  const double roundGoal = kConversionMs + kBusSensors * kPerSensorGoalMs;
  std::printf("ds18b20-read on a bus of %d virtual sensors, start to exit, median of %d:\n",
              kBusSensors, kBusRuns);
  std::printf("  --list          %.1f ms (goal %.0f ms)\n", Median(f.list),
              kBusSensors * kPerSensorGoalMs);
  std::printf("  --all round     %.1f ms (goal %.0f ms; the search included)\n", Median(f.all),
              roundGoal);
  std::printf("  --sensor x %d   %.1f ms (goal %.0f ms; the codes given, no search)\n",
              kBusSensors, Median(f.given), roundGoal);
}

bool MeasureSingle() {
  SimProcess sim({}, false);
  if (!sim.Ready()) {
    std::fprintf(stderr, "reader_benchmark: ds18b20-sim did not start\n");
    return false;
  }
  const std::string port = "COM" + std::to_string(SimProcess::kPortNumber);
  std::vector<double> wall;
  std::vector<double> cpu;
  for (int i = 0; i < kSingleRuns; ++i) {
    const RunCost cost = Run({port});
    if (cost.status != 0) {
      std::fprintf(stderr, "reader_benchmark: a reading ended with %d\n", cost.status);
      return false;
    }
    wall.push_back(cost.wallMs);
    cpu.push_back(cost.cpuMs);
  }
  const RunCost loop = Run({port, "--every", "1", "--count", std::to_string(kLoopReadings),
                            "--format", "csv"});
  if (loop.status != 0) return false;

  std::printf("ds18b20-read, %d single readings on the virtual sensor:\n", kSingleRuns);
  std::printf("  start to exit   median %.1f ms, max %.1f ms (conversion %.0f ms, so "
              "%.1f ms over it)\n",
              Median(wall), *std::max_element(wall.begin(), wall.end()), kConversionMs,
              Median(wall) - kConversionMs);
  std::printf("  processor time  median %.2f ms, max %.2f ms a run\n", Median(cpu),
              *std::max_element(cpu.begin(), cpu.end()));
  std::printf("  --every 1 --count %d: %.2f ms processor time a reading\n", kLoopReadings,
              loop.cpuMs / kLoopReadings);
  return true;
}

}  // namespace

int main() {
  if (!MeasureSingle()) return 1;
  BusFigures bus;
  if (!MeasureBus(bus)) {
    std::fprintf(stderr, "reader_benchmark: the bus of %d sensors could not be read\n", kBusSensors);
    return 1;
  }
  PrintBus(bus);
  return 0;
}
