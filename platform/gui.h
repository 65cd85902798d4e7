#pragma once
// The GUI toolkit as the program uses it: one fixed-size window, controls
// addressed by number, texts in UTF-8. Implemented by platform/qt and
// platform/win32; tests link a recorder instead.
//
// Everything here runs on the user-interface thread except GuiSetText, which
// any thread may call.
#include <cstdint>
#include <string>

struct Rgb {
  std::uint8_t red, green, blue;
};

enum class GuiEvent { Close, Other };

// Prepares the toolkit; false when it cannot run (no display).
bool GuiInit();

// The top-level window: caption, system menu, minimise button, no resizing,
// client area width x height, hidden, centred on the primary screen by its
// outer size. Returns false when it cannot be created.
bool GuiCreateWindow(const std::string& title, int clientWidth, int clientHeight);

// Controls, by number, position and size in client pixels.
void GuiCreateLabel(int id, int x, int y, int width, int height, const std::string& text);
// A drop-down list that cannot be edited; height is that of the closed box.
void GuiCreateDropDown(int id, int x, int y, int width, int height);
// A single-line read-only field on a sunken edge; the user can select and copy.
void GuiCreateReadOnlyField(int id, int x, int y, int width, int height,
                            const std::string& text);

void GuiSetTextColor(int id, Rgb color);
void GuiSetBackgroundColor(int id, Rgb color);

// Fonts by face, points and weight; the result numbers the font, -1 on failure.
int GuiCreateFont(const std::string& face, int points, bool bold);
// A font of -1 leaves the control's default font.
void GuiSetFont(int id, int font);

// Shows the window in its normal state and activates it.
void GuiShowWindow();

// Blocks with no time-out until the next event; bound handlers have run by then.
GuiEvent GuiWaitEvent();

// Calls handler on the user-interface thread for each selection change the
// user makes in the list; selections made by the program raise nothing.
void GuiBindChange(int id, void (*handler)());

// The end of the user's session (a logoff, the system's shutdown) closes the
// window as the user would. Where the process may go on until it is done, the
// end comes as the close event (Linux: SIGTERM, SIGINT, SIGHUP). Windows may
// end the process as soon as the window has answered the session's end: there
// handler runs on the user-interface thread before that answer, and the
// process then ends with status 0.
void GuiBindSessionEnd(void (*handler)());

// From the user-interface thread the text is set at once. From any other
// thread it is handed over, applied on the user-interface thread, and the call
// returns once it has been applied, or at once after GuiStopTextHandover.
void GuiSetText(int id, const std::string& text);
// The text of a label or field; for a list, the selected item's, "" when none.
std::string GuiGetText(int id);

// The list: remove all items; append one after the last, never sorted.
void GuiListClear(int id);
void GuiListAppend(int id, const std::string& item);
// "" clears the selection; otherwise selects the first item equal to text
// without regard to A-Z case, and leaves the selection alone when none is.
void GuiListSelectText(int id, const std::string& text);

// From here on texts from other threads are dropped and no caller waits for
// the user-interface thread any more: called before waiting for the worker.
void GuiStopTextHandover();

// Destroys the window, its controls and the fonts.
void GuiDestroy();
