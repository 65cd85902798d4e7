#pragma once
// The end of the user's session reaches the Linux window as its close, so the
// program's ordered shutdown runs and the chosen port is remembered: SIGTERM
// (a logout, kill), SIGINT (Ctrl+C where it was started) and SIGHUP (its
// terminal closed).

// Blocks those signals in this thread and in every thread started after it.
// Called first in main, before Qt starts threads of its own, so that none of
// them ends the process on such a signal.
void HoldSessionEndSignals();
// From now on each such signal asks the shown windows to close, as the window
// manager's close button does. Needs the application object.
void CloseWindowsOnSessionEnd();
