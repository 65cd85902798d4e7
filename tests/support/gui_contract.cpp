#include "support/gui_contract.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "platform/gui.h"

namespace {

int changeEvents = 0;
void CountChange() { ++changeEvents; }

void FillList(const std::vector<std::string>& names) {
  for (const std::string& name : names) GuiListAppend(PortCombo, name);
}

struct ShownText {
  std::string text;
  std::thread::id thread;  // the one that put it on the control
  bool operator==(const ShownText&) const = default;
};

// Whatever thread the toolkit shows a text on, it is noted here.
std::mutex shownLock;
std::vector<ShownText> fieldShown;

std::vector<ShownText> FieldShown() {
  const std::lock_guard guard(shownLock);
  return fieldShown;
}

}  // namespace

void NoteFieldShows(const std::string& text) {
  const std::lock_guard guard(shownLock);
  fieldShown.push_back({text, std::this_thread::get_id()});
}

void GuiContract::SetUp() {
  changeEvents = 0;
  {
    const std::lock_guard guard(shownLock);
    fieldShown.clear();
  }
  driver().setUp();
}

void GuiContract::TearDown() { driver().tearDown(); }

TEST_P(GuiContract, ListSelectsTheFirstItemEqualToTheTextIgnoringOnlyAsciiCase) {
  FillList({"COM1", "COM3", "COM10"});
  GuiBindChange(PortCombo, CountChange);
  driver().serveEvents();
  EXPECT_EQ(GuiGetText(PortCombo), "") << "a filled list starts with no selection";

  struct Case {
    const char* text;
    const char* selected;  // what the list shows afterwards
  };
  // Each case starts from the selection the one before it left.
  const Case cases[] = {
      {"com3", "COM3"},
      {"COM9", "COM3"},    // no such item: the selection stays
      {"Com10", "COM10"},
      {"СOM3", "COM10"},   // a Cyrillic С: only A-Z are folded
      {"COM7", "COM10"},
      {"COM1 ", "COM10"},  // a trailing blank is part of the text
      {"", ""},            // clears the selection
      {"cOm1", "COM1"},
  };
  for (const Case& c : cases) {
    GuiListSelectText(PortCombo, c.text);
    driver().serveEvents();
    EXPECT_EQ(GuiGetText(PortCombo), c.selected) << "after selecting '" << c.text << "'";
  }
  GuiListClear(PortCombo);
  driver().serveEvents();
  EXPECT_EQ(GuiGetText(PortCombo), "");
  EXPECT_EQ(changeEvents, 0);
}

TEST_P(GuiContract, ListKeepsTheOrderOfAppendingAndClearEmptiesIt) {
  FillList({"COM1", "COM3", "COM10"});
  driver().serveEvents();
  // Sorted, COM10 would come before COM3.
  EXPECT_EQ(driver().listItems(), (std::vector<std::string>{"COM1", "COM3", "COM10"}));
  GuiListAppend(PortCombo, "COM2");
  driver().serveEvents();
  EXPECT_EQ(driver().listItems(), (std::vector<std::string>{"COM1", "COM3", "COM10", "COM2"}));
  GuiListClear(PortCombo);
  driver().serveEvents();
  EXPECT_TRUE(driver().listItems().empty());
}

TEST_P(GuiContract, ProgramChangesToTheListRaiseNoChangeEvent) {
  GuiBindChange(PortCombo, CountChange);
  const std::vector<void (*)()> steps = {
      [] { FillList({"COM0", "COM2"}); },
      [] { GuiListSelectText(PortCombo, "COM2"); },
      [] { GuiListSelectText(PortCombo, "com0"); },
      [] { GuiSetText(PortCombo, "COM2"); },
      [] { GuiListSelectText(PortCombo, ""); },
      [] { GuiListAppend(PortCombo, "COM5"); },
      [] { GuiListClear(PortCombo); },
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i]();
    driver().serveEvents();
    EXPECT_EQ(changeEvents, 0) << "after step " << i;
  }
}

struct HandedOverCase {
  int id;
  const char* before;
  const char* sent;
};

TEST_P(GuiContract, TextFromAnotherThreadWaitsUntilTheUiThreadHasAppliedIt) {
  const HandedOverCase cases[] = {
      {StatusLabel, "Порт не выбран", "Порт открыт"},
      {TemperatureField, "", "-0.1 °C"},
  };
  driver().watchField();
  for (const HandedOverCase& c : cases) {
    SCOPED_TRACE(c.id);
    std::atomic<bool> returned{false};
    std::vector<ShownText> shownAtReturn;
    std::thread worker([&] {
      GuiSetText(c.id, c.sent);
      shownAtReturn = FieldShown();
      returned = true;
      driver().wake();
    });
    // The user-interface thread serves nothing yet, so the setter must wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned);
    EXPECT_EQ(GuiGetText(c.id), c.before);
    // Checked right as the wait ends: the setter returned only after the text was applied.
    EXPECT_TRUE(WaitEventsUntil([&] { return returned.load(); }));
    EXPECT_EQ(GuiGetText(c.id), c.sent);
    worker.join();
    if (c.id == TemperatureField) {
      // The control showed it, on this thread, before the setter returned.
      EXPECT_EQ(shownAtReturn, (std::vector<ShownText>{{c.sent, std::this_thread::get_id()}}));
    }
  }
}

TEST_P(GuiContract, TextsFromAnotherThreadAreAppliedInOrderAndTheLastStands) {
  std::vector<ShownText> sent;
  for (int i = 0; i < 40; ++i) sent.push_back({std::to_string(i) + ".0 °C", std::this_thread::get_id()});
  driver().watchField();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (const ShownText& text : sent) GuiSetText(TemperatureField, text.text);
    GuiSetText(StatusLabel, "Ошибка CRC");
    done = true;
    driver().wake();
  });
  EXPECT_TRUE(WaitEventsUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(FieldShown(), sent) << "each text shown once, in order, on this thread";
  EXPECT_EQ(GuiGetText(TemperatureField), "39.0 °C");
  EXPECT_EQ(GuiGetText(StatusLabel), "Ошибка CRC");
}

TEST_P(GuiContract, StoppingTheHandoverReleasesAWaitingSetterAndDropsLaterTexts) {
  std::atomic<int> returned{0};
  std::thread worker([&] {
    GuiSetText(StatusLabel, "Ошибка CRC");
    ++returned;
    GuiSetText(TemperatureField, "21.5 °C");
    ++returned;
    GuiSetText(StatusLabel, "Порт открыт");
    ++returned;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(returned, 0);
  // The shutdown's order: no events are served from here on.
  GuiStopTextHandover();
  worker.join();  // would hang if a setter still waited
  EXPECT_EQ(returned, 3);
  driver().serveEvents();
  EXPECT_EQ(GuiGetText(StatusLabel), "Порт не выбран");
  EXPECT_EQ(GuiGetText(TemperatureField), "");
  // The user-interface thread itself still sets at once.
  GuiSetText(TemperatureField, "1.0 °C");
  EXPECT_EQ(GuiGetText(TemperatureField), "1.0 °C");
}

TEST_P(GuiContract, TabMovesBetweenListAndFieldOnlyAndActivationRestoresTheFocus) {
  FillList({"COM1", "COM3", "COM10"});
  driver().show();
  driver().focus(PortCombo);
  ASSERT_EQ(driver().focused(), PortCombo);
  struct Step {
    ContractKey key;
    int focused;  // afterwards
  };
  const Step steps[] = {
      {ContractKey::Tab, TemperatureField},      {ContractKey::Tab, PortCombo},
      {ContractKey::ShiftTab, TemperatureField}, {ContractKey::ShiftTab, PortCombo},
      {ContractKey::Tab, TemperatureField},
  };
  for (const Step& step : steps) {
    driver().press(step.key);
    EXPECT_EQ(driver().focused(), step.focused);
  }
  driver().activateOtherWindow();
  EXPECT_NE(driver().focused(), TemperatureField);
  driver().activateOurWindow();
  EXPECT_EQ(driver().focused(), TemperatureField);
}
