#pragma once
// Standard input, output and error at a program's start.

struct ClosedStreams {
  bool input = false;
  bool output = false;
  bool error = false;
};

// Called first at every program's entry, before anything is opened. A
// program started with a standard stream closed (">&-", some service
// managers) would otherwise give that descriptor to the next file it opens,
// a serial port perhaps, and what it prints would go onto the sensor's bus.
// On POSIX each closed one is opened on /dev/null; Windows numbers no handle
// that way, so nothing needs opening there. Tells which were closed.
ClosedStreams OpenClosedStandardStreams();
