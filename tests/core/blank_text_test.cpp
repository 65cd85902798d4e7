#include "platform/blank_text.h"

#include <gtest/gtest.h>

#include <string>

TEST(BlankTextTest, TrimsSpacesAndTabsAtTheEndsOnly) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t \t", ""},
      {"Cellar", "Cellar"},
      {" \tCellar door\t ", "Cellar door"},
      {"a\t b", "a\t b"},
      // A line end, a vertical tab or a no-break space is no blank here: a
      // caller takes line ends off itself, and the rest belongs to the text.
      {"Cellar\r", "Cellar\r"},
      {"\vCellar", "\vCellar"},
      {"\xC2\xA0" "Cellar", "\xC2\xA0" "Cellar"},
      {" x ", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimBlanks(c.text), c.trimmed) << '"' << c.text << '"';
}
