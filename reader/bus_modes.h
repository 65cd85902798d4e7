#pragma once
// ds18b20-read on a bus of sensors: --list, --all and --sensor.
#include <optional>
#include <string>

#include "reader/options.h"
#include "reader/outlets.h"
#include "reader/output_sink.h"
#include "reader/port_recovery.h"
#include "reader/report.h"

// How one round of readings ended.
struct RoundResult {
  int status = 0;        // the readings' exit status; after a failed write, the run's
  bool stopped = false;  // a stop came: the run ends by the stop rules
  bool ended = false;    // a write failed: the run ends with status
};

RoundResult RoundStopped();
// The end of a round whose line could not be written.
RoundResult WriteFailed(const OutputSink& sink, const WriteResult& written);

// --list: one search, a line a device; the exit status, -1 after a stop.
int ListDevices(const ReaderOptions& options, OutputSink& sink, ReaderPort& port);

// One round of --all or --sensor, all in one conversion: a line a sensor, or
// with prometheus one exposition for the round; each sensor published over
// MQTT. Its status is 0 when every sensor read, else the highest of the failures'.
RoundResult ReadBusRound(const ReaderOptions& options, OutputSink& sink, Outlets& outlets,
                         ReaderPort& port);

// The CSV header of options' mode.
std::string CsvHeaderFor(const ReaderOptions& options);

// The sensor field of a line that names no sensor: nothing in the plain
// mode, "" in the modes that read a bus.
std::optional<std::string> NoSensorField(const ReaderOptions& options);

// For a plain reading that failed its CRC check: a search, and when it finds
// several devices the words the error line adds to say so; else "".
std::string CrowdedBusHint(const ReadingReport& report);
