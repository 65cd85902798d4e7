// The simulator's control lines read from a pipe in pieces, as a FIFO
// delivers them: the bound on a line's length and where a long line ends.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/line_channel.h"

namespace {

using sim::ControlLine;
using sim::kLongestLine;

struct LinesCase {
  const char* name;
  std::vector<std::string> writes;  // each one read to its end before the next
  std::vector<ControlLine> lines;   // what the reads gave, in order
};

const std::string kLongest(kLongestLine, 'x');
const std::string kOneTooMany(kLongestLine + 1, 'x');
const ControlLine kDropped{"", true};

// A line as a short text: long ones as their first byte and length.
std::string Shown(const ControlLine& line) {
  if (line.tooLong) return "(dropped, " + std::to_string(line.text.size()) + " bytes kept)";
  if (line.text.size() <= 16) return line.text;
  return line.text.substr(0, 1) + " x" + std::to_string(line.text.size());
}

std::vector<std::string> Shown(const std::vector<ControlLine>& lines) {
  std::vector<std::string> shown;
  for (const ControlLine& line : lines) shown.push_back(Shown(line));
  return shown;
}

int Waiting(int fd) {
  int count = 0;
  return ioctl(fd, FIONREAD, &count) == 0 ? count : 0;
}

std::vector<ControlLine> ReadAll(const std::vector<std::string>& writes) {
  int ends[2];
  if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return {};
  sim::LineChannel channel{ends[0], {}, false};
  std::vector<ControlLine> lines;
  for (const std::string& piece : writes) {
    EXPECT_EQ(write(ends[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    while (Waiting(ends[0]) > 0 && sim::ReadLines(channel, lines)) {
    }
    EXPECT_LE(channel.pending.size(), kLongestLine);
  }
  close(ends[0]);
  close(ends[1]);
  return lines;
}

class LineChannelTest : public testing::TestWithParam<LinesCase> {};

TEST_P(LineChannelTest, GivesTheLines) {
  EXPECT_EQ(Shown(ReadAll(GetParam().writes)), Shown(GetParam().lines));
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, LineChannelTest,
    testing::Values(
        LinesCase{"OneLine", {"temp 30\n"}, {{"temp 30", false}}},
        LinesCase{"SplitAcrossReads", {"te", "mp 3", "0\nquit\n"}, {{"temp 30", false}, {"quit", false}}},
        LinesCase{"TheLongestIsKept", {kLongest + "\n"}, {{kLongest, false}}},
        LinesCase{"OneByteMoreIsDropped", {kOneTooMany + "\nquit\n"}, {kDropped, {"quit", false}}},
        LinesCase{"ReportedBeforeItsNewline", {kOneTooMany}, {kDropped}},
        LinesCase{"LongOverManyReadsIsDroppedOnce",
                  {kLongest, kLongest, kLongest, "x\ntemp 20\n"}, {kDropped, {"temp 20", false}}},
        LinesCase{"TheBoundCountsThePiecesTogether", {kLongest.substr(1), "xy\n", "plug\n"},
                  {kDropped, {"plug", false}}},
        LinesCase{"AnEmptyLineIsALine", {"\n\n"}, {{"", false}, {"", false}}}),
    [](const testing::TestParamInfo<LinesCase>& test) { return test.param.name; });

}  // namespace
