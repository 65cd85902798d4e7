#pragma once
// Carries a text set from another thread to the user-interface thread and
// keeps the setter waiting until it has been applied. Portable; each GUI
// backend supplies the wake-up and applies the texts on its own thread.
#include <string>

// Queues the text, calls wake (which must be safe from any thread) and waits
// until ApplyHandedOverTexts has applied it or StopTextHandover was called.
void HandOverText(int id, const std::string& text, void (*wake)());

// On the user-interface thread: applies every queued text in order and
// releases its setter. Texts queued after StopTextHandover are dropped.
void ApplyHandedOverTexts(void (*apply)(int id, const std::string& text));

// Releases every waiting setter; later texts are dropped at once.
void StopTextHandover();
// Accepts texts again (a new window, in tests).
void RestartTextHandover();
