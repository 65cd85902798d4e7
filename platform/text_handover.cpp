#include "platform/text_handover.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace {

struct PendingText {
  int id;
  std::string text;
  std::uint64_t ticket;
};

struct Handover {
  std::mutex lock;
  std::condition_variable applied;
  std::deque<PendingText> queue;
  std::uint64_t lastQueued = 0;
  std::uint64_t lastApplied = 0;
  bool stopped = false;
};

Handover& State() {
  static Handover state;
  return state;
}

}  // namespace

void HandOverText(int id, const std::string& text, void (*wake)()) {
  Handover& h = State();
  std::unique_lock guard(h.lock);
  if (h.stopped) return;
  const std::uint64_t ticket = ++h.lastQueued;
  h.queue.push_back({id, text, ticket});
  guard.unlock();
  wake();
  guard.lock();
  h.applied.wait(guard, [&] { return h.stopped || h.lastApplied >= ticket; });
}

void ApplyHandedOverTexts(void (*apply)(int id, const std::string& text)) {
  Handover& h = State();
  std::unique_lock guard(h.lock);
  while (!h.queue.empty() && !h.stopped) {
    PendingText next = std::move(h.queue.front());
    h.queue.pop_front();
    // The control is touched without the lock, so a setter never waits on it.
    guard.unlock();
    apply(next.id, next.text);
    guard.lock();
    h.lastApplied = next.ticket;
    h.applied.notify_all();
  }
}

void StopTextHandover() {
  Handover& h = State();
  std::lock_guard guard(h.lock);
  h.stopped = true;
  h.queue.clear();
  h.applied.notify_all();
}

void RestartTextHandover() {
  Handover& h = State();
  std::lock_guard guard(h.lock);
  h.stopped = false;
}
