#include "reader/output_sink.h"

#include "platform/printable_text.h"
#include "reader/warning.h"

namespace {

constexpr const char* kStandardOutput = "standard output";

}  // namespace

bool OpenOutput(const ReaderOptions& options, bool outputClosed, OutputSink& sink) {
  // The Prometheus file is never appended to: each round replaces it whole.
  if (options.format == OutputFormat::Prometheus && !options.outputFile.empty()) {
    sink = OutputSink{0, options.outputFile, false};
    return true;
  }
  const bool csv = options.format == OutputFormat::Csv && !options.noHeader;
  if (options.outputFile.empty()) {
    if (outputClosed) {
      Warn("standard output is closed, so the readings have nowhere to go "
                "(give --output FILE, or redirect it)");
      return false;
    }
    sink = OutputSink{0, kStandardOutput, csv};
    return true;
  }
  bool empty = false;
  std::string detail;
  const OutputFile file = OutputFileOpen(options.outputFile, empty, detail);
  if (file == 0) {
    Warn("cannot open " + PrintableText(options.outputFile) + " for the readings: " + detail);
    return false;
  }
  // Appended runs make one CSV table: the header only heads an empty file.
  sink = OutputSink{file, options.outputFile, csv && empty};
  return true;
}

WriteResult WriteOutput(const OutputSink& sink, const std::string& text) {
  if (text.empty()) return {};
  return sink.file == 0 ? ConsoleWriteOut(text) : OutputFileWrite(sink.file, text);
}

bool OutputGone(const OutputSink& sink) { return sink.file == 0 && ConsoleOutputGone(); }

void CloseOutput(OutputSink& sink) {
  OutputFileClose(sink.file);
  sink.file = 0;
}

int OutputFailureStatus(const OutputSink& sink, const WriteResult& result) {
  switch (result.outcome) {
    case WriteOutcome::Written:
      return 0;
    case WriteOutcome::Stopped:
      return -1;
    case WriteOutcome::Gone:
      return kExitOutputGone;
    case WriteOutcome::Failed:
      break;
  }
  Warn("cannot write the readings to " + PrintableText(sink.name) + ": " + result.detail);
  return kExitOutputError;
}
