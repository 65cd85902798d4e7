#include "support/gui_recorder.h"

#include <map>
#include <mutex>

#include "platform/gui.h"
#include "platform/text_handover.h"

namespace {

struct Control {
  std::string text;
  std::vector<std::string> items;
  int selection = -1;
  bool list = false;
  void (*onChange)() = nullptr;
};

struct Recorder {
  std::mutex lock;
  bool handOver = false;
  std::thread::id uiThread;
  std::map<int, Control> controls;
  std::vector<TextChange> changes;
};

Recorder& R() {
  static Recorder r;
  return r;
}

bool SameIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

namespace recorder {
void Reset() {
  std::lock_guard guard(R().lock);
  R().controls.clear();
  R().changes.clear();
  R().handOver = false;
}
std::vector<TextChange> Changes() {
  std::lock_guard guard(R().lock);
  return R().changes;
}
void ClearChanges() {
  std::lock_guard guard(R().lock);
  R().changes.clear();
}
std::string Text(int id) { return GuiGetText(id); }
std::vector<std::string> Items(int id) {
  std::lock_guard guard(R().lock);
  return R().controls[id].items;
}
int Selection(int id) {
  std::lock_guard guard(R().lock);
  return R().controls[id].selection;
}
void HandOverFromOtherThreads() {
  std::lock_guard guard(R().lock);
  R().handOver = true;
  R().uiThread = std::this_thread::get_id();
  RestartTextHandover();
}
void ApplyHandedOver() {
  ApplyHandedOverTexts([](int id, const std::string& text) { GuiSetText(id, text); });
}
void UserSelects(int id, int index) {
  void (*handler)() = nullptr;
  {
    std::lock_guard guard(R().lock);
    R().controls[id].selection = index;
    handler = R().controls[id].onChange;
  }
  if (handler != nullptr) handler();
}
}  // namespace recorder

bool GuiInit() { return true; }
bool GuiCreateWindow(const std::string&, int, int) { return true; }
void GuiCreateLabel(int id, int, int, int, int, const std::string& text) {
  std::lock_guard guard(R().lock);
  R().controls[id].text = text;
}
void GuiCreateDropDown(int id, int, int, int, int) {
  std::lock_guard guard(R().lock);
  R().controls[id] = Control{};
  R().controls[id].list = true;
}
void GuiCreateReadOnlyField(int id, int, int, int, int, const std::string& text) {
  std::lock_guard guard(R().lock);
  R().controls[id].text = text;
}
void GuiSetTextColor(int, Rgb) {}
void GuiSetBackgroundColor(int, Rgb) {}
int GuiCreateFont(const std::string&, int, bool) { return 0; }
void GuiSetFont(int, int) {}
void GuiShowWindow() {}
GuiEvent GuiWaitEvent() { return GuiEvent::Close; }
void GuiBindChange(int id, void (*handler)()) {
  std::lock_guard guard(R().lock);
  R().controls[id].onChange = handler;
}
// No session ends under the recorder.
void GuiBindSessionEnd(void (*)()) {}
void GuiSetText(int id, const std::string& text) {
  std::unique_lock guard(R().lock);
  if (R().handOver && std::this_thread::get_id() != R().uiThread) {
    guard.unlock();
    HandOverText(id, text, [] {});
    return;
  }
  R().controls[id].text = text;
  R().changes.push_back({id, text});
}
std::string GuiGetText(int id) {
  std::lock_guard guard(R().lock);
  const Control& c = R().controls[id];
  if (!c.list) return c.text;
  return c.selection < 0 ? std::string() : c.items[static_cast<std::size_t>(c.selection)];
}
void GuiListClear(int id) {
  std::lock_guard guard(R().lock);
  R().controls[id].items.clear();
  R().controls[id].selection = -1;
}
void GuiListAppend(int id, const std::string& item) {
  std::lock_guard guard(R().lock);
  R().controls[id].items.push_back(item);
}
void GuiListSelectText(int id, const std::string& text) {
  std::lock_guard guard(R().lock);
  Control& c = R().controls[id];
  if (text.empty()) {
    c.selection = -1;
    return;
  }
  for (std::size_t i = 0; i < c.items.size(); ++i) {
    if (SameIgnoringAsciiCase(c.items[i], text)) {
      c.selection = static_cast<int>(i);
      return;
    }
  }
}
void GuiStopTextHandover() { StopTextHandover(); }
void GuiDestroy() {}
