#pragma once
// The GUI toolkit as a recorder: controls are texts in memory, and every
// set-text is logged with the thread that made it.
#include <string>
#include <thread>
#include <vector>

struct TextChange {
  int id;
  std::string text;
  bool operator==(const TextChange&) const = default;
};

namespace recorder {
void Reset();
// The texts set so far, in order, from any thread.
std::vector<TextChange> Changes();
void ClearChanges();
std::string Text(int id);
std::vector<std::string> Items(int id);
int Selection(int id);  // -1 when none
// What the user does: select item index and raise the change event.
void UserSelects(int id, int index);
// From here on, texts set from threads other than the calling one wait until
// that thread applies them with ApplyHandedOver, as a real toolkit's do.
void HandOverFromOtherThreads();
void ApplyHandedOver();
}  // namespace recorder
