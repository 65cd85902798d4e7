/*
 * Plugs the simulated adapter in and out and follows its clients. Plug opens a pseudo-terminal,
 * watches it and links it; Unplug takes these down and resets the client count. In between,
 * OnPortEvents keeps that count from inotify events. An open master marks the adapter as plugged,
 * which makes a second Plug or Unplug do nothing.
 */
#include "sim/adapter.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "sim/made_folders.h"

namespace sim {

bool Plug(Simulator& s, std::string& error) {
  if (s.pty.master >= 0) return true;
  if (!OpenPseudoTerminal(s.pty, error)) return false;
  // Watched before the link exists, so that a client opening the port through the link at once is
  // counted.
  if (s.watch >= 0) {
    s.watchedPort = inotify_add_watch(s.watch, s.pty.slavePath.c_str(),
                                      IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
  }
  if (!MakeFoldersFor(s.link, s.madeFolders, error) || !MakeLink(s.pty.slavePath, s.link, error)) {
    ClosePseudoTerminal(s.pty);
    return false;
  }
  s.trace.Note(Clock::now(), "plugged " + s.pty.slavePath);
  return true;
}

void Unplug(Simulator& s) {
  if (s.pty.master < 0) return;
  if (s.watchedPort >= 0) inotify_rm_watch(s.watch, s.watchedPort);
  s.watchedPort = -1;
  RemoveLink(s.pty.slavePath, s.link);
  ClosePseudoTerminal(s.pty);
  s.delayed.clear();
  s.clientOpens = 0;
  s.trace.Note(Clock::now(), "unplugged");
}

void OnPortEvents(Simulator& s, int watch) {
  alignas(inotify_event) char buffer[4096];
  std::vector<const char*> notes;
  // Reads until nothing is left, so watch must be non-blocking or the last read would wait.
  for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & IN_OPEN) != 0) {
        ++s.clientOpens;
        notes.push_back("port opened");
      }
      if ((event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0) {
        s.clientOpens = std::max(0, s.clientOpens - 1);
        notes.push_back("port closed");
      }
      // Events vary in length: len bytes of name follow the fixed part.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (s.clientOpens == 0 && !notes.empty()) ReleaseExclusive(s.pty);
  // Traced once done, so that a client that saw "port closed" finds the port free.
  for (const char* note : notes) s.trace.Note(Clock::now(), note);
}

}  // namespace sim
