#pragma once
// Qt ends the process by itself when its connection to the display breaks
// (X11: its message, then exit(1); Wayland: a fatal message). Static
// destructors would then run while the worker still uses their objects, and
// wait for ever on the text handover it waits in, holding the port. While the
// window is shown such an end is made at once instead: Qt's message and one
// line of the program's own on standard error, exit status 1.

inline constexpr int kExitDisplayLost = 1;

// From the window's showing; the program's own objects exist by then, so the
// exit hook registered here runs before their destructors.
void EndAtOnceOnDisplayLoss();
// From the window's destruction on, an exit is the program's own again.
void EndNormallyFromNowOn();
