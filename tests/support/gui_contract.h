#pragma once
// The platform/gui.h contract as one table of cases that every toolkit layer
// runs on its real controls. A backend's test file supplies a driver for what
// the contract leaves to the toolkit (showing, serving, keys, activation) and
// instantiates the cases with it:
//   INSTANTIATE_TEST_SUITE_P(Qt, GuiContract, testing::Values(&kQtDriver));
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui.h"

enum class ContractKey { Tab, ShiftTab };

struct GuiContractDriver {
  // Makes the main window as the program does (hidden, nothing in the list);
  // reports failures through gtest. tearDown destroys it again.
  void (*setUp)();
  void (*tearDown)();
  // Shows the window and returns once it is active.
  void (*show)();
  // Serves every event that is waiting now, through the toolkit's own queue.
  void (*serveEvents)();
  // From another thread: makes a GuiWaitEvent on the user-interface thread return.
  void (*wake)();
  void (*focus)(int id);
  // The number of the control with the keyboard focus; -1 when none of ours has it.
  int (*focused)();
  // The port list's items as the toolkit's control holds them, top to bottom.
  std::vector<std::string> (*listItems)();
  // From here on until tearDown, the temperature field's control reports each
  // text it comes to show through NoteFieldShows, on the thread that put it there.
  void (*watchField)();
  // A key as the user types it into the focused control; its events are served.
  void (*press)(ContractKey key);
  // Another window of the program's takes the activation; then ours gets it back.
  void (*activateOtherWindow)();
  void (*activateOurWindow)();
};

// For a driver's watchField: the field's control shows text now.
void NoteFieldShows(const std::string& text);

// The suite's prefix (Qt, Win32) already names the toolkit.
inline void PrintTo(const GuiContractDriver*, std::ostream* os) { *os << "its driver"; }

class GuiContract : public testing::TestWithParam<const GuiContractDriver*> {
 protected:
  void SetUp() override;
  void TearDown() override;
  const GuiContractDriver& driver() const { return *GetParam(); }
};

// Runs the program's event wait until done() or a generous bound has passed.
template <typename Done>
bool WaitEventsUntil(Done done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    GuiWaitEvent();
  }
  return true;
}
