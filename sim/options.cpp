#include "sim/options.h"

#include <string_view>

#include "thermo_version.h"

namespace sim {
namespace {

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
  --temp CELSIUS     the temperature the sensor measures (default 25; -55 to 125);
                     with several sensors, each one that is given none
  --sensor CODE[:CELSIUS]
                     a sensor with this ROM code on the bus: 16 hexadecimal
                     digits as they are (a wrong CRC byte too), or 14 with the
                     CRC byte computed, family code first; again for more.
                     Every sensor drives the line and the echo is the wired
                     AND of them all, as on a real bus
  --sensors N        N sensors (0 to 100) with distinct generated codes
  --fault FAULT      start with a fault on the bus (default none; see below),
                     for example --fault nodevice or --fault 'delay 20'
  --latency MS       every echo comes MS ms after its byte, as through a USB
                     adapter's latency timer (default 0; 0 to 60000)
  --parasite         the sensors draw their power from the bus: Read Power
                     Supply reads 0, and a converting sensor answers no read
                     slot (it reads 1) until its conversion has ended
  --control FIFO     also read control commands from this named pipe (made when
                     missing, and removed at the end): echo 'temp 30' > FIFO
  --trace FILE       write one line for each byte to FILE (see below); its
                     folder must exist
  --help             show this text
  --version          show the version

Running the thermometer program with no hardware:
  ds18b20-sim --link /tmp/ports/COM0 --temp 23.4 &
  DS18B20_COM_PATTERN=/tmp/ports/COM%d ds18b20-thermometer
The program's port list then offers COM0 (DS18B20_COM_PATTERN maps port COMn
to a device; unset, /dev/ttyUSBn or /dev/ttyACMn). Under Wine, make a COM port of the
link instead:  ln -sf /tmp/ports/COM0 ~/.wine/dosdevices/com1  (then COM1).
A client may open and close the port as often as it likes; the link stays
until the simulator ends or is unplugged. Each byte takes its frame's time
on the wire (86.8 us at 115200 baud, 1.04 ms at 9600), after the bytes
written before it, and its echo comes when its frame has ended.

Control commands, one per line on standard input or the FIFO:
  temp CELSIUS       what the next conversion of every sensor measures
  temp CODE CELSIUS  what the next conversion of that sensor measures
  remove CODE        take the sensor off the bus
  add CODE[:CELSIUS] put a sensor on the bus (back)
  fault none         the sensor works
  fault nodevice     no device on the bus: every echo equals the byte sent
  fault noecho       the receive line is cut: no echo at all
  fault stuck        the bus is held low: every echo is 0x00
  fault badcrc       the scratchpad's CRC byte is sent corrupted
  fault extra        one extra byte (0xFF) follows every echo
  fault delay MS     every echo comes MS milliseconds late (0 to 60000)
  latency MS         every echo comes MS ms after its byte, as a USB adapter's
                     latency timer holds it back; it adds to any fault
  drop [N]           the echo of the next byte, or of the Nth from now, is
                     lost, as to a burst of noise
  unplug             pull the adapter out: a client's open port hangs up (its
                     reads, writes and settings fail with EIO) and the link is
                     gone, so an open fails
  plug               plug a fresh adapter in under the same link; a new open
                     finds it (the port the client had open stays dead)
  quit               remove the link and end; lines after it are not read
Standard output says "ready PATH -> /dev/pts/N" once PATH can be opened, and
answers each command with "ok COMMAND" or "error REASON" when it has room
(an answer nobody reads is lost, noted in the trace; the bus goes on); a line
longer than 4096 bytes is dropped with one error. add takes the bus to 100
sensors at most. SIGINT and SIGTERM also remove the link
and end the simulator. Exit status: 0 at the end, 1 when it cannot start or
go on or a trace line could not be written, 2 for wrong options.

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
         changes the echo is noted in [brackets]. With several sensors each
         one's event follows its ROM code, "; " between them
  Lines that belong to no byte have "-" for BAUD, IN and OUT: "conversion end
  23.3750 C (0x0176)", "control temp 30", "port opened", "port closed".

The sensor: externally powered (or from the bus with --parasite), 12-bit resolution (conversion 750 ms; 93.75,
187.5 and 375 ms at 9 to 11 bits), TH 75 and TL 70, and 85 C in the
scratchpad until its first conversion. Commands: Read ROM 0x33, Match ROM
0x55, Skip ROM 0xCC, Search ROM 0xF0, Alarm Search 0xEC, Convert T 0x44,
Write Scratchpad 0x4E, Read Scratchpad 0xBE, Copy Scratchpad 0x48, Recall E2
0xB8, Read Power Supply 0xB4.
)usage";

bool ParseSensorOption(std::string_view arg, std::string_view value, Options& options,
                       std::string& error) {
  if (arg == "--sensors") {
    if (!ParseSensorCount(value, options.generated)) {
      error = "--sensors takes a number of sensors from 0 to " + std::to_string(kMaxSensors);
      return false;
    }
    return true;
  }
  SensorSetup setup;
  if (!ParseSensorSetup(value, setup)) {
    error = "--sensor takes CODE or CODE:CELSIUS (CODE: 14 or 16 hexadecimal digits)";
    return false;
  }
  for (const SensorSetup& given : options.sensors) {
    if (given.rom == setup.rom) {
      error = "--sensor " + RomText(setup.rom) + " is given twice";
      return false;
    }
  }
  options.sensors.push_back(setup);
  return true;
}

constexpr std::string_view kValueOptions[] = {"--link",    "--control", "--trace",  "--temp",
                                              "--latency", "--fault",   "--sensor", "--sensors"};

bool TakesValue(std::string_view name) {
  for (const std::string_view known : kValueOptions) {
    if (name == known) return true;
  }
  return false;
}

// Sets the option name, one of kValueOptions, to value.
bool SetOption(std::string_view name, std::string_view value, Options& options,
               std::string& error) {
  if (name == "--link") {
    options.link = value;
  } else if (name == "--control") {
    options.control = value;
  } else if (name == "--trace") {
    options.trace = value;
  } else if (name == "--temp") {
    if (!ParseCelsius(value, options.celsius)) error = "--temp takes degrees Celsius from " + CelsiusRangeText();
  } else if (name == "--latency") {
    if (!ParseLatency(value, options.latencyMs)) error = "--latency takes milliseconds from 0 to " + std::to_string(kLongestDelayMs);
  } else if (name == "--sensor" || name == "--sensors") {
    return ParseSensorOption(name, value, options, error);
  } else if (!ParseFault(value, options.fault)) {
    error = "--fault takes none, nodevice, noecho, stuck, badcrc, extra or 'delay MS'";
  }
  return error.empty();
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return true;
    }
    if (arg == "--version") {
      options.version = true;
      return true;
    }
    if (arg == "--parasite") {
      options.parasite = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    if (!TakesValue(name)) {
      error = "unknown option " + std::string(name);
      return false;
    }
    if (equals == std::string_view::npos && i + 1 >= argc) {
      error = std::string(name) + " needs a value";
      return false;
    }
    const std::string_view value = equals != std::string_view::npos ? arg.substr(equals + 1)
                                                                    : std::string_view(argv[++i]);
    if (!SetOption(name, value, options, error)) return false;
  }
  if (options.link.empty()) {
    error = "--link PATH is required";
    return false;
  }
  if (!options.sensors.empty() && options.generated >= 0) {
    error = "either --sensor or --sensors";
    return false;
  }
  return true;
}

std::vector<SensorSetup> StartingSensors(const Options& options) {
  if (!options.sensors.empty()) return options.sensors;
  std::vector<SensorSetup> sensors;
  for (const RomCode& rom : GeneratedRoms(options.generated >= 0 ? options.generated : 1)) {
    sensors.push_back({rom, std::nullopt});
  }
  return sensors;
}

const char* UsageText() { return kUsage; }

std::string VersionText() {
  return std::string("ds18b20-sim ") + kProjectVersion + "\n" + kCopyrightLine + "\n";
}

}  // namespace sim
