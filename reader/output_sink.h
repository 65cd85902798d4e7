#pragma once
// Where ds18b20-read's lines go: standard output, or the end of the file
// --output names. A line that cannot be written is never lost silently.
#include <string>

#include "platform/console.h"
#include "reader/exit_status.h"
#include "reader/options.h"

struct OutputSink {
  OutputFile file = 0;  // 0: standard output
  std::string name;     // for messages: "standard output" or the file's path
  bool wantsHeader = false;  // a CSV header belongs at the top of what follows
};

// Opens the sink the options ask for. false after telling the user why on
// standard error (standard output closed, the file not writable).
bool OpenOutput(const ReaderOptions& options, bool outputClosed, OutputSink& sink);
WriteResult WriteOutput(const OutputSink& sink, const std::string& text);
// Whether the sink is a pipe whose reader has gone, so that a loop need not
// make a reading that nobody will see.
bool OutputGone(const OutputSink& sink);
void CloseOutput(OutputSink& sink);

// The exit status after a write that failed, having told the user why where
// that helps; -1 for a stop request, which the caller's stop rules answer.
int OutputFailureStatus(const OutputSink& sink, const WriteResult& result);
