#pragma once
// Runs ds18b20-sim for one test: a fresh folder holding the port's link and
// the trace, commands on the simulator's standard input, its answers read
// from its standard output. DS18B20_COM_PATTERN points into the folder.
#include <sys/types.h>

#include <string>
#include <vector>

struct TraceLine {
  std::string baud;  // "-" on lines that belong to no byte
  std::string in;
  std::string out;
  std::string event;
};

class SimProcess {
 public:
  // The port of the link; tests open "COM3".
  static constexpr int kPortNumber = 3;
  static constexpr int kAnswerTimeoutMs = 5000;

  explicit SimProcess(const std::vector<std::string>& options = {}, bool trace = true);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // The simulator runs and its link is in place.
  bool Ready() const { return !slavePath_.empty(); }
  // Sends one control command and returns the answer ("ok ..." or "error ...").
  std::string Command(const std::string& line);
  // The simulator's next line on its standard output; "" after 5 s.
  std::string Answer() { return ReadLine(kAnswerTimeoutMs); }
  std::vector<TraceLine> Trace() const;
  // The trace lines of bytes only.
  std::vector<TraceLine> ByteTrace() const;

  const std::string& Folder() const { return folder_; }
  const std::string& SlavePath() const { return slavePath_; }
  pid_t Pid() const { return pid_; }

 private:
  std::string ReadLine(int timeoutMs);

  std::string folder_;
  std::string slavePath_;
  pid_t pid_ = -1;
  int toSim_ = -1;
  int fromSim_ = -1;
  std::string pending_;
};
