// ds18b20-sim: a virtual DS18B20 on a UART 1-Wire bus, behind a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/standard_streams.h"
#include "sim/control.h"
#include "sim/ds18b20.h"
#include "sim/one_wire_bus.h"
#include "sim/pseudo_terminal.h"

namespace {

using sim::Clock;

constexpr const char* kUsage = R"usage(Usage: ds18b20-sim --link PATH [options]

A virtual DS18B20 thermometer on a UART 1-Wire bus, for trying and testing
the thermometer program without hardware. It makes a pseudo-terminal and links
its slave side at PATH. A program that opens PATH as a serial port meets one
DS18B20 as through a serial adapter whose TX and RX are joined to the sensor's
data line: a byte at 9600 baud whose low pulse lasts a reset (0xF0) is answered
with a presence pulse (echo 0xE0); at 115200 baud each byte is one bit slot
(0xFF writes a 1 or reads, 0x00 writes a 0), and its echo carries the bus: the
byte sent AND what the sensor pulls low.

Options:
  --link PATH        where to link the port (required); missing folders are made
  --temp CELSIUS     the temperature the sensor measures (default 25; -55 to 125)
  --fault FAULT      start with a fault on the bus (default none; see below),
                     for example --fault nodevice or --fault 'delay 20'
  --latency MS       every echo comes MS ms after its byte, as through a USB
                     adapter's latency timer (default 0; 0 to 60000)
  --control FIFO     also read control commands from this named pipe (made when
                     missing, and removed at the end): echo 'temp 30' > FIFO
  --trace FILE       write one line for each byte to FILE (see below)
  --help             show this text

Running the thermometer program with no hardware:
  ds18b20-sim --link /tmp/ports/COM0 --temp 23.4 &
  DS18B20_COM_PATTERN=/tmp/ports/COM%d ds18b20-thermometer
The program's port list then offers COM0 (DS18B20_COM_PATTERN maps port COMn
to a device; its default is /dev/ttyUSB%d). Under Wine, make a COM port of the
link instead:  ln -sf /tmp/ports/COM0 ~/.wine/dosdevices/com1  (then COM1).
A client may open and close the port as often as it likes; the link stays
until the simulator ends or is unplugged.

Control commands, one per line on standard input or the FIFO:
  temp CELSIUS       what the next conversion measures
  fault none         the sensor works
  fault nodevice     no device on the bus: every echo equals the byte sent
  fault noecho       the receive line is cut: no echo at all
  fault stuck        the bus is held low: every echo is 0x00
  fault badcrc       the scratchpad's CRC byte is sent corrupted
  fault extra        one extra byte (0xFF) follows every echo
  fault delay MS     every echo comes MS milliseconds late (0 to 60000)
  latency MS         every echo comes MS ms after its byte, as a USB adapter's
                     latency timer holds it back; it adds to any fault
  unplug             pull the adapter out: a client's open port hangs up (its
                     reads, writes and settings fail with EIO) and the link is
                     gone, so an open fails
  plug               plug a fresh adapter in under the same link; a new open
                     finds it (the port the client had open stays dead)
  quit               remove the link and end
Standard output says "ready PATH -> /dev/pts/N" once PATH can be opened, and
answers each command with "ok COMMAND" or "error REASON". SIGINT and SIGTERM
also remove the link and end the simulator.

Trace lines, written and flushed as each byte arrives (before its echo):
  TIME BAUD IN OUT EVENT
  TIME   seconds since the start, to the microsecond
  BAUD   the baud rate the client had set when the byte came (0: non-standard)
  IN     the byte received, in hexadecimal
  OUT    the echo: "-" for none, "E0+FF" for two bytes
  EVENT  what the sensor made of it: "reset presence"; "write 0", "write 1",
         "read 0", "read 1", "idle" (waiting for a reset), "read 0 (busy)";
         then, when a byte is complete, ", command 0x44 Convert T, conversion
         start 750 ms", ", sent 0x50 (scratchpad 0)", ", received 0x4B (TH)";
         "no device" and "bus stuck low" under those faults; a fault that
         changes the echo is noted in [brackets]
  Lines that belong to no byte have "-" for BAUD, IN and OUT: "conversion end
  23.3750 C (0x0176)", "control temp 30", "port opened", "port closed".

The sensor: externally powered, 12-bit resolution (conversion 750 ms; 93.75,
187.5 and 375 ms at 9 to 11 bits), TH 75 and TL 70, and 85 C in the
scratchpad until its first conversion. Commands: Read ROM 0x33, Match ROM
0x55, Skip ROM 0xCC, Search ROM 0xF0, Alarm Search 0xEC, Convert T 0x44,
Write Scratchpad 0x4E, Read Scratchpad 0xBE, Copy Scratchpad 0x48, Recall E2
0xB8, Read Power Supply 0xB4.
)usage";

// The serial number in the sensor's ROM code (family 0x28 and CRC around it).
constexpr std::uint64_t kSerialNumber = 0x00015A6B7C8DULL;
// What the extra-byte fault adds after each echo: an idle line's byte.
constexpr std::uint8_t kExtraByte = 0xFF;
// Without any client side the master reports a hang-up; look again this late.
constexpr int kHangUpRetryMs = 20;
constexpr std::size_t kReadChunk = 256;

struct Options {
  std::string link;
  std::string control;
  std::string trace;
  double celsius = 25.0;
  sim::FaultSetting fault;
  int latencyMs = 0;
  bool help = false;
};

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return true;
    }
    std::string_view value;
    const std::size_t equals = arg.find('=');
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      error = std::string(arg) + " needs a value";
      return false;
    }
    if (arg == "--link") {
      options.link = value;
    } else if (arg == "--control") {
      options.control = value;
    } else if (arg == "--trace") {
      options.trace = value;
    } else if (arg == "--temp") {
      if (!sim::ParseCelsius(value, options.celsius)) {
        error = "--temp takes degrees Celsius from -55 to 125";
        return false;
      }
    } else if (arg == "--latency") {
      if (!sim::ParseLatency(value, options.latencyMs)) {
        error = "--latency takes milliseconds from 0 to 60000";
        return false;
      }
    } else if (arg == "--fault") {
      if (!sim::ParseFault(value, options.fault)) {
        error = "--fault takes none, nodevice, noecho, stuck, badcrc, extra or 'delay MS'";
        return false;
      }
    } else {
      error = "unknown option " + std::string(arg);
      return false;
    }
  }
  if (options.link.empty()) {
    error = "--link PATH is required";
    return false;
  }
  return true;
}

class Trace {
 public:
  bool Open(const std::string& path, std::string& error) {
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) error = path + ": " + std::strerror(errno);
    return file_ != nullptr;
  }
  ~Trace() {
    if (file_ != nullptr) std::fclose(file_);
  }

  void Byte(Clock::time_point now, int baud, std::uint8_t in, const std::vector<std::uint8_t>& out,
            const std::string& event) {
    if (file_ == nullptr) return;
    std::string echo;
    for (const std::uint8_t byte : out) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", byte);
      echo += (echo.empty() ? "" : "+") + std::string(hex);
    }
    std::fprintf(file_, "%.6f %d %02X %s %s\n", Seconds(now), baud, in,
                 echo.empty() ? "-" : echo.c_str(), event.c_str());
    std::fflush(file_);
  }

  void Note(Clock::time_point now, const std::string& event) {
    if (file_ == nullptr) return;
    std::fprintf(file_, "%.6f - - - %s\n", Seconds(now), event.c_str());
    std::fflush(file_);
  }

 private:
  double Seconds(Clock::time_point now) const {
    return std::chrono::duration<double>(now - start_).count();
  }
  std::FILE* file_ = nullptr;
  Clock::time_point start_ = Clock::now();
};

// Gathers a channel's bytes into lines.
struct LineChannel {
  int fd = -1;
  std::string pending;
};

// Reads what is waiting; false at the end of the input or on an error (a
// background process reading its terminal gets EIO, since SIGTTIN is ignored).
bool ReadLines(LineChannel& channel, std::vector<std::string>& lines) {
  char buffer[kReadChunk];
  const ssize_t n = read(channel.fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) return false;
  channel.pending.append(buffer, static_cast<std::size_t>(n));
  for (std::size_t end; (end = channel.pending.find('\n')) != std::string::npos;) {
    lines.push_back(channel.pending.substr(0, end));
    channel.pending.erase(0, end + 1);
  }
  return true;
}

struct DelayedEcho {
  Clock::time_point due;
  std::vector<std::uint8_t> bytes;
};

struct Simulator {
  std::string link;
  sim::PseudoTerminal pty;          // master -1 while unplugged
  sim::Ds18b20 device{kSerialNumber};
  sim::FaultSetting fault;
  int latencyMs = 0;                // the adapter's, added to every echo
  Trace trace;
  std::deque<DelayedEcho> delayed;  // in order of due time
  int clientOpens = 0;              // opens of the port by clients, not yet closed
  int watch = -1;                   // inotify: the clients' opens and closes
  int watchedPort = -1;             // the watch on the present slave side
  bool quit = false;
};

// The other ends of the simulator: signals, standard input, the control FIFO.
struct Channels {
  int signals = -1;
  LineChannel input{STDIN_FILENO, {}};
  bool inputOpen = true;
  LineChannel fifo;
  int fifoKeeper = -1;
  bool madeFifo = false;
};

void SendEcho(Simulator& s, const std::vector<std::uint8_t>& bytes, Clock::time_point now) {
  if (bytes.empty()) return;
  // One write, so that an extra byte arrives together with its echo.
  const ssize_t n = write(s.pty.master, bytes.data(), bytes.size());
  if (n != static_cast<ssize_t>(bytes.size())) {
    s.trace.Note(now, "echo dropped: the client's input is full");
  }
}

void FinishConversion(Simulator& s, Clock::time_point now) {
  std::string event;
  if (s.device.FinishConversion(now, event)) s.trace.Note(now, event);
}

void OnClientByte(Simulator& s, std::uint8_t in) {
  const Clock::time_point now = Clock::now();
  FinishConversion(s, now);
  const int baud = sim::ClientBaud(s.pty);
  std::vector<std::uint8_t> out;
  std::string event;
  switch (s.fault.kind) {
    case sim::Fault::NoDevice:
      out = {in};
      event = "no device";
      break;
    case sim::Fault::Stuck:
      out = {0x00};
      event = "bus stuck low";
      break;
    default: {
      sim::BusByte played = sim::PlayByte(s.device, in, baud, now);
      out = {played.echo};
      event = std::move(played.event);
      if (s.fault.kind == sim::Fault::NoEcho) {
        out.clear();
        event += " [receive line cut]";
      } else if (s.fault.kind == sim::Fault::Extra) {
        out.push_back(kExtraByte);
        event += " [extra byte]";
      } else if (s.fault.kind == sim::Fault::Delay) {
        event += " [echo in " + std::to_string(s.fault.delayMs) + " ms]";
      }
      break;
    }
  }
  // The adapter holds back whatever the bus gave, fault or not.
  const int delayMs = (s.fault.kind == sim::Fault::Delay ? s.fault.delayMs : 0) + s.latencyMs;
  if (s.latencyMs > 0) event += ", echo in " + std::to_string(s.latencyMs) + " ms";
  // Traced before the echo goes out, so that a client holding its echo can
  // already read the line.
  s.trace.Byte(now, baud, in, out, event);
  if (delayMs > 0) {
    DelayedEcho echo{now + std::chrono::milliseconds(delayMs), std::move(out)};
    const auto later = std::upper_bound(
        s.delayed.begin(), s.delayed.end(), echo.due,
        [](Clock::time_point due, const DelayedEcho& queued) { return due < queued.due; });
    s.delayed.insert(later, std::move(echo));
  } else {
    SendEcho(s, out, now);
  }
}

// False when no client side exists at the moment.
bool OnClientInput(Simulator& s) {
  std::uint8_t buffer[kReadChunk];
  const ssize_t n = read(s.pty.master, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) return false;
  for (ssize_t i = 0; i < n; ++i) OnClientByte(s, buffer[i]);
  return true;
}

// A fresh pseudo-terminal linked under the link name, as a newly plugged
// adapter appears under its device name.
bool Plug(Simulator& s, std::string& error) {
  if (s.pty.master >= 0) return true;
  if (!sim::OpenPseudoTerminal(s.pty, error)) return false;
  if (s.watch >= 0) {
    s.watchedPort = inotify_add_watch(s.watch, s.pty.slavePath.c_str(),
                                      IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
  }
  if (!sim::MakeLink(s.pty.slavePath, s.link, error)) {
    sim::ClosePseudoTerminal(s.pty);
    return false;
  }
  s.trace.Note(Clock::now(), "plugged " + s.pty.slavePath);
  return true;
}

// Closing the master hangs the client's side up, as the kernel does to the
// tty of a USB adapter that is pulled out: its reads, writes and settings
// fail from then on. Echoes still on their way are lost with the adapter.
void Unplug(Simulator& s) {
  if (s.pty.master < 0) return;
  if (s.watchedPort >= 0) inotify_rm_watch(s.watch, s.watchedPort);
  s.watchedPort = -1;
  sim::RemoveLink(s.pty.slavePath, s.link);
  sim::ClosePseudoTerminal(s.pty);
  s.delayed.clear();
  s.clientOpens = 0;
  s.trace.Note(Clock::now(), "unplugged");
}

void OnCommandLine(Simulator& s, const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  sim::Command command;
  std::string error;
  if (!sim::ParseCommand(line, command, error)) {
    std::printf("error %s\n", error.c_str());
    std::fflush(stdout);
    return;
  }
  std::string done;
  switch (command.kind) {
    case sim::Command::Kind::Temperature: {
      s.device.SetTemperature(command.celsius);
      char text[32];
      std::snprintf(text, sizeof text, "temp %g", command.celsius);
      done = text;
      break;
    }
    case sim::Command::Kind::Fault:
      s.fault = command.fault;
      s.device.SetCorruptCrc(s.fault.kind == sim::Fault::BadCrc);
      done = "fault " + sim::FaultText(s.fault);
      break;
    case sim::Command::Kind::Latency:
      s.latencyMs = command.latencyMs;
      done = "latency " + std::to_string(s.latencyMs);
      break;
    case sim::Command::Kind::Unplug:
      Unplug(s);
      done = "unplug";
      break;
    case sim::Command::Kind::Plug:
      if (!Plug(s, error)) {
        std::printf("error plug: %s\n", error.c_str());
        std::fflush(stdout);
        return;
      }
      done = "plug";
      break;
    case sim::Command::Kind::Quit:
      s.quit = true;
      done = "quit";
      break;
  }
  s.trace.Note(Clock::now(), "control " + done);
  std::printf("ok %s\n", done.c_str());
  std::fflush(stdout);
}

// Each open of the port by a client shows as one open and, at its last
// close, one close. Once every client has closed it, a TIOCEXCL that one of
// them left behind (by crashing, say) is cleared.
void OnPortEvents(Simulator& s, int watch) {
  alignas(inotify_event) char buffer[4096];
  std::vector<const char*> notes;
  for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & IN_OPEN) != 0) {
        ++s.clientOpens;
        notes.push_back("port opened");
      }
      if ((event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0) {
        s.clientOpens = std::max(0, s.clientOpens - 1);
        notes.push_back("port closed");
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (s.clientOpens == 0 && !notes.empty()) sim::ReleaseExclusive(s.pty);
  // Traced once done, so that a client that saw "port closed" finds the port free.
  for (const char* note : notes) s.trace.Note(Clock::now(), note);
}

void SendDueEchoes(Simulator& s, Clock::time_point now) {
  while (!s.delayed.empty() && s.delayed.front().due <= now) {
    SendEcho(s, s.delayed.front().bytes, now);
    s.delayed.pop_front();
  }
}

// Until the next delayed echo or the end of a conversion; none when nothing
// is due. Kept to the microsecond: an adapter's latency of a few ms would
// otherwise grow by up to a rounded-up millisecond per echo.
std::optional<Clock::duration> TimeToNext(const Simulator& s, Clock::time_point now) {
  std::optional<Clock::time_point> next = s.device.ConversionEnd();
  if (!s.delayed.empty() && (!next || s.delayed.front().due < *next)) next = s.delayed.front().due;
  if (!next) return std::nullopt;
  return std::max<Clock::duration>(*next - now, Clock::duration::zero());
}

// Missing folders on the way to path are made, as for the link.
bool MakeFolderFor(const std::string& path, std::string& error) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code failure;
  if (!folder.empty()) std::filesystem::create_directories(folder, failure);
  if (failure) error = folder.string() + ": " + failure.message();
  return !failure;
}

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

// The FIFO stays open for writing here too, so that it never reads as ended
// when a writer closes it.
bool OpenControlFifo(const std::string& path, LineChannel& channel, int& keeper, bool& made,
                     std::string& error) {
  struct stat existing {};
  if (stat(path.c_str(), &existing) != 0) {
    if (mkfifo(path.c_str(), 0600) != 0) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    made = true;
  } else if (!S_ISFIFO(existing.st_mode)) {
    error = path + " exists and is not a named pipe";
    return false;
  }
  channel.fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  keeper = channel.fd < 0 ? -1 : open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (keeper < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Signals, the trace and the control FIFO; false with the reason in error.
bool OpenChannels(const Options& options, Simulator& s, Channels& c, std::string& error) {
  c.signals = MakeSignalChannel();
  if (c.signals < 0) {
    error = "signals";
    return false;
  }
  if (!options.trace.empty() &&
      (!MakeFolderFor(options.trace, error) || !s.trace.Open(options.trace, error))) {
    return false;
  }
  return options.control.empty() ||
         (MakeFolderFor(options.control, error) &&
          OpenControlFifo(options.control, c.fifo, c.fifoKeeper, c.madeFifo, error));
}

void CloseChannels(const Options& options, Channels& c) {
  if (c.madeFifo) unlink(options.control.c_str());
  if (c.fifoKeeper >= 0) close(c.fifoKeeper);
  if (c.fifo.fd >= 0) close(c.fifo.fd);
}

// One wait for whatever comes first, and its handling. False when the
// simulator is to end. clientSide: whether the master had a client side.
bool ServeOnce(Simulator& s, Channels& c, bool& clientSide) {
  enum { kMaster, kSignals, kInput, kFifo, kWatch, kChannels };
  pollfd fds[kChannels] = {
      {clientSide ? s.pty.master : -1, POLLIN, 0}, {c.signals, POLLIN, 0},
      {c.inputOpen ? STDIN_FILENO : -1, POLLIN, 0}, {c.fifo.fd, POLLIN, 0},
      {s.watch, POLLIN, 0},
  };
  std::optional<Clock::duration> wait = TimeToNext(s, Clock::now());
  if (!clientSide) {
    const Clock::duration retry = std::chrono::milliseconds(kHangUpRetryMs);
    wait = wait ? std::min(*wait, retry) : retry;
  }
  clientSide = true;
  timespec timeout{};
  if (wait) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*wait).count();
    timeout = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  }
  if (ppoll(fds, kChannels, wait ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) return false;
  if (fds[kSignals].revents != 0) return false;

  // Commands first: one written before the client's next byte applies to it.
  std::vector<std::string> lines;
  if (fds[kInput].revents != 0) c.inputOpen = ReadLines(c.input, lines);
  if (fds[kFifo].revents != 0) ReadLines(c.fifo, lines);
  for (const std::string& line : lines) OnCommandLine(s, line);
  if (fds[kWatch].revents != 0) OnPortEvents(s, s.watch);

  const Clock::time_point now = Clock::now();
  SendDueEchoes(s, now);
  FinishConversion(s, now);
  // A command may have unplugged the master that was polled.
  if (fds[kMaster].revents != 0 && s.pty.master >= 0) clientSide = OnClientInput(s);
  return !s.quit;
}

int Run(const Options& options) {
  // Late echoes are timed by the wait's time-out; the kernel's default slack
  // of 50 us per wake-up would add up over a cycle's 104 of them.
  prctl(PR_SET_TIMERSLACK, 1UL);
  Simulator s;
  s.link = options.link;
  s.device.SetTemperature(options.celsius);
  s.fault = options.fault;
  s.latencyMs = options.latencyMs;
  s.device.SetCorruptCrc(s.fault.kind == sim::Fault::BadCrc);

  std::string error;
  Channels channels;
  s.watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (!OpenChannels(options, s, channels, error) || !Plug(s, error)) {
    std::fprintf(stderr, "ds18b20-sim: %s\n", error.c_str());
    CloseChannels(options, channels);
    return 1;
  }
  std::printf("ready %s -> %s\n", options.link.c_str(), s.pty.slavePath.c_str());
  std::fflush(stdout);

  bool clientSide = true;
  while (ServeOnce(s, channels, clientSide)) {
  }

  Unplug(s);
  CloseChannels(options, channels);
  if (s.watch >= 0) close(s.watch);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Its trace and control pipe must never land on descriptor 1 or 2.
  OpenClosedStandardStreams();
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "ds18b20-sim: %s (see --help)\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  return Run(options);
}
