#pragma once
// ds18b20-read on a bus of sensors: --list, --all and --sensor.
#include <optional>
#include <string>

#include "reader/options.h"
#include "reader/report.h"

// --list on the open port: one search, a line a device; the exit status.
int ListDevices(OutputFormat format, const std::string& port);

// One round of --all or --sensor on the open port: a line a sensor, all in
// one conversion. The exit status of a single round: 0 when every sensor
// read, else the highest of the failures'; kExitStopped after a stop.
int ReadBusRound(const ReaderOptions& options, const std::string& port);

// The CSV header of options' mode.
std::string CsvHeaderFor(const ReaderOptions& options);

// The sensor field of a line that names no sensor: nothing in the plain
// mode, "" in the modes that read a bus.
std::optional<std::string> NoSensorField(const ReaderOptions& options);

// For a plain reading that failed its CRC check: a search, and when it finds
// several devices the words the error line adds to say so; else "".
std::string CrowdedBusHint(const ReadingReport& report);
