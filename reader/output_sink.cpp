#include "reader/output_sink.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/file.h"
#include "platform/file_replace.h"
#include "platform/printable_text.h"
#include "reader/output_format.h"
#include "reader/warning.h"

namespace {

constexpr const char* kStandardOutput = "standard output";
// Far longer than any header of ours; a longer first line is no header of ours.
constexpr std::size_t kHeaderLookBytes = 4096;

std::string CannotWrite(const OutputSink& sink, const std::string& reason) {
  return "cannot write the readings to " + PrintableText(sink.name) + ": " + reason;
}

std::string CannotOpen(const OutputSink& sink, const std::string& reason) {
  return "cannot open " + PrintableText(sink.name) + " for the readings: " + reason;
}

// The first line of a CSV file, without its line end; "" for an empty one or
// anything but a regular file.
std::string FirstLineOf(const std::string& path) {
  std::string start;
  if (!FileReadStart(path, kHeaderLookBytes, start)) return {};
  std::string_view line(start);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

// Every reading's and every device's line holds digits (a time, a ROM code),
// and no header of ours does.
bool IsHeader(std::string_view line) {
  return !line.empty() && std::none_of(line.begin(), line.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// Appended CSV runs make one table: a file headed for another is refused.
bool SameTable(const std::string& path, const std::string& tableHeader) {
  const std::string first = FirstLineOf(path);
  std::string_view ours(tableHeader);
  if (ours.ends_with('\n')) ours.remove_suffix(1);
  if (!IsHeader(first) || first == ours) return true;
  Warn(PrintableText(path) + " holds another table: its header is \"" + PrintableText(first) +
       "\", this run's is \"" + std::string(ours) + "\" (give another --output file)");
  return false;
}

// Warned of once when a loop's file fails, once when it is written again.
void MarkLost(OutputSink& sink, const std::string& what) {
  if (sink.lost) return;
  sink.lost = true;
  // The exposition is only the latest state; lines are the record.
  const bool lines = sink.kind == OutputKind::Appended;
  Warn(what + "; trying again each round" + (lines ? "; the readings go to standard error meanwhile" : ""));
}

void MarkWritten(OutputSink& sink) {
  if (!sink.lost) return;
  sink.lost = false;
  Warn("the readings are written to " + PrintableText(sink.name) + " again");
}

// Looked at with each write, so that a truncation between two rounds is
// found however a round's reading and writing lie.
bool HeaderDue(const OutputSink& sink) {
  return !sink.header.empty() && (sink.headerDue || OutputFileEmptied(sink.file));
}

WriteResult WriteToFile(OutputSink& sink, const std::string& text) {
  if (sink.kind == OutputKind::Replaced) {
    std::string reason;
    if (FileReplaceWhole(sink.name, text, reason)) return {};
    return {WriteOutcome::Failed, reason};
  }
  if (sink.file == 0) return {WriteOutcome::Failed, "it is not open"};
  if (!HeaderDue(sink)) return OutputFileWrite(sink.file, text);
  const WriteResult result = OutputFileWrite(sink.file, sink.header + text);
  if (result.outcome == WriteOutcome::Written) sink.headerDue = false;
  return result;
}

void TakeOpened(OutputSink& sink, const OutputFileOpening& opened) {
  sink.file = opened.file;
  sink.headerDue = opened.empty;
}

// A file each round replaces: refused at the start unless a regular file or
// nothing is there (a link is followed to its target).
int OpenReplacedFile(const ReaderOptions& options, OutputSink& sink) {
  sink.kind = OutputKind::Replaced;
  const std::string problem = FileReplaceProblem(options.outputFile);
  if (problem.empty()) return 0;
  Warn(CannotWrite(sink, problem));
  return kExitOutputError;
}

int OpenAppendedFile(const ReaderOptions& options, const std::string& tableHeader, OutputSink& sink) {
  sink.kind = OutputKind::Appended;
  // Headed or not (--no-header), the lines go on the file's table.
  if (!tableHeader.empty() && !SameTable(options.outputFile, tableHeader)) return kExitUsage;
  const OutputFileOpening opened = OutputFileOpen(options.outputFile);
  // A FIFO's reader may come later: a loop waits for it, round by round.
  if (opened.noReader && sink.loop) {
    MarkLost(sink, CannotOpen(sink, opened.detail));
    return 0;
  }
  if (opened.file == 0) {
    Warn(CannotOpen(sink, opened.detail));
    return kExitOutputError;
  }
  TakeOpened(sink, opened);
  return 0;
}

}  // namespace

int OpenOutput(const ReaderOptions& options, bool outputClosed, const std::string& tableHeader,
               OutputSink& sink) {
  const FormatDescription& format = FormatOf(options.format);
  const bool headed = !tableHeader.empty() && !options.noHeader;
  sink = OutputSink{};
  sink.loop = RunsInLoop(options);
  sink.linesAsGiven = format.linesAsGiven;
  if (headed) sink.header = tableHeader;
  if (options.outputFile.empty()) {
    if (outputClosed) {
      Warn("standard output is closed, so the readings have nowhere to go "
           "(give --output FILE, or redirect it)");
      return kExitOutputError;
    }
    sink.name = kStandardOutput;
    sink.wantsHeader = headed;
    return 0;
  }
  sink.name = options.outputFile;
  return format.replacesFile ? OpenReplacedFile(options, sink)
                             : OpenAppendedFile(options, tableHeader, sink);
}

WriteResult WriteOutput(OutputSink& sink, const std::string& text) {
  if (text.empty()) return {};
  if (sink.kind == OutputKind::Standard) {
    return sink.linesAsGiven ? ConsoleWriteOutUnchanged(text) : ConsoleWriteOut(text);
  }
  const WriteResult result = WriteToFile(sink, text);
  if (result.outcome == WriteOutcome::Written) {
    MarkWritten(sink);
    return result;
  }
  if (!sink.loop || result.outcome == WriteOutcome::Stopped) return result;
  const bool gone = result.outcome == WriteOutcome::Gone;
  MarkLost(sink, CannotWrite(sink, gone ? "no program reads it any more" : result.detail));
  if (sink.kind == OutputKind::Appended) ConsoleWriteError(text);
  return {};
}

void RefreshOutput(OutputSink& sink) {
  if (sink.kind != OutputKind::Appended || !sink.loop) return;
  if (sink.file != 0 && OutputFileStillAt(sink.file, sink.name)) return;
  CloseOutput(sink);
  const OutputFileOpening opened = OutputFileOpen(sink.name);
  if (opened.file == 0) {
    MarkLost(sink, CannotOpen(sink, opened.detail));
    return;
  }
  TakeOpened(sink, opened);
}

bool OutputGone(const OutputSink& sink) {
  return sink.kind == OutputKind::Standard && ConsoleOutputGone();
}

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
  Warn(CannotWrite(sink, result.detail));
  return kExitOutputError;
}
