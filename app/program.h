#pragma once

// Start-up, the event loop and shutdown; the platform's entry point calls it
// and ends the process with its result, which is always 0.
int RunProgram();
