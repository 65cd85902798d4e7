#include "platform/gui.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/text_handover.h"
#include "platform/win32/wide_text.h"

namespace {

constexpr wchar_t kWindowClass[] = L"DS18B20Thermometer";
constexpr DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kWindowExStyle = 0;
constexpr int kIconResource = 1;
// The system's arrow cursor by number: the IDC_ARROW macro is a narrow-string
// resource name unless UNICODE is defined, which this build does not define.
constexpr WORD kArrowCursor = 32512;
// A combo box is created with the height of its opened list.
constexpr int kDropDownWithListHeight = 350;
constexpr int kPointsPerInch = 72;

// Posted to the window: texts from the worker wait to be applied; the user
// asked to close (the window itself stays until GuiDestroy).
constexpr UINT kApplyTextsMessage = WM_APP + 1;
constexpr UINT kCloseEventMessage = WM_APP + 2;

enum class Kind { Label, DropDown, Field };

struct Control {
  int id;
  Kind kind;
  HWND window;
  bool hasTextColor = false;
  COLORREF textColor = 0;
  HBRUSH background = nullptr;  // with backgroundColor, when set
  COLORREF backgroundColor = 0;
  void (*onChange)() = nullptr;
};

struct Gui {
  HINSTANCE instance = nullptr;
  DWORD uiThread = 0;
  bool classRegistered = false;
  HWND window = nullptr;
  // Read by the worker thread to post the wake-up for its texts.
  std::atomic<HWND> wakeTarget{nullptr};
  std::vector<Control> controls;
  std::vector<HFONT> fonts;
  HWND lastFocus = nullptr;
  void (*onSessionEnd)() = nullptr;
};

Gui& State() {
  static Gui gui;
  return gui;
}

Control* FindControl(int id) {
  for (Control& c : State().controls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

Control* FindControl(HWND window) {
  for (Control& c : State().controls) {
    if (c.window == window && window != nullptr) return &c;
  }
  return nullptr;
}

COLORREF ToColorRef(Rgb color) { return RGB(color.red, color.green, color.blue); }

std::string WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return std::string();
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return WideToUtf8(text);
}

std::string ListItemText(HWND list, LRESULT index) {
  const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == CB_ERR || length <= 0) return std::string();
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const LRESULT copied =
      SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(copied == CB_ERR ? 0 : static_cast<std::size_t>(copied));
  return WideToUtf8(text);
}

void ApplyText(int id, const std::string& text) {
  if (const Control* c = FindControl(id)) SetWindowTextW(c->window, Utf8ToWide(text).c_str());
}

void WakeUserInterface() {
  if (const HWND target = State().wakeTarget.load()) PostMessageW(target, kApplyTextsMessage, 0, 0);
}

// The focus goes back to the control that had it last (the controls report
// it as they get it); the first time, to the first control that takes Tab.
void RestoreFocus(HWND window) {
  const HWND last = State().lastFocus;
  const HWND target = last != nullptr && IsWindow(last) ? last : GetNextDlgTabItem(window, nullptr, FALSE);
  if (target != nullptr && GetFocus() != target) SetFocus(target);
}

LRESULT ColorStatic(HWND control, HDC dc, HWND window, WPARAM wParam, LPARAM lParam) {
  const Control* c = FindControl(control);
  if (c == nullptr || (!c->hasTextColor && c->background == nullptr)) {
    return DefWindowProcW(window, WM_CTLCOLORSTATIC, wParam, lParam);
  }
  SetTextColor(dc, c->hasTextColor ? c->textColor : GetSysColor(COLOR_WINDOWTEXT));
  if (c->background != nullptr) {
    SetBkColor(dc, c->backgroundColor);
    return reinterpret_cast<LRESULT>(c->background);
  }
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Gui& gui = State();
  switch (message) {
    case WM_CLOSE:
      // Not destroyed here: shutdown still reads the list. The close becomes
      // an event in the queue, behind whatever was queued before it.
      PostMessageW(window, kCloseEventMessage, 0, 0);
      return 0;
    case WM_ENDSESSION:
      // The system may end the process once this returns, so the program's
      // shutdown runs here, and the process ends with it.
      if (wParam != FALSE && gui.onSessionEnd != nullptr) {
        gui.onSessionEnd();
        ExitProcess(0);
      }
      return 0;
    case kApplyTextsMessage:
      ApplyHandedOverTexts(ApplyText);
      return 0;
    case WM_COMMAND: {
      const Control* c = FindControl(reinterpret_cast<HWND>(lParam));
      if (c == nullptr) return 0;
      if ((c->kind == Kind::DropDown && HIWORD(wParam) == CBN_SETFOCUS) ||
          (c->kind == Kind::Field && HIWORD(wParam) == EN_SETFOCUS)) {
        gui.lastFocus = c->window;
      }
      // Only the user's selections notify: CB_SETCURSEL and CB_RESETCONTENT
      // from the program send no CBN_SELCHANGE.
      if (c->kind == Kind::DropDown && HIWORD(wParam) == CBN_SELCHANGE && c->onChange != nullptr) {
        c->onChange();
      }
      return 0;
    }
    case WM_CTLCOLORSTATIC:
      return ColorStatic(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam), window, wParam,
                         lParam);
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) == 0) RestoreFocus(window);
      return 0;
    case WM_SETFOCUS:
      RestoreFocus(window);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

HWND AddControl(int id, Kind kind, const wchar_t* className, DWORD style, DWORD exStyle, int x, int y,
                int width, int height, const std::string& text) {
  Gui& gui = State();
  if (gui.window == nullptr) return nullptr;
  const HWND control = CreateWindowExW(exStyle, className, Utf8ToWide(text).c_str(),
                                       WS_CHILD | WS_VISIBLE | style, x, y, width, height, gui.window,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), gui.instance,
                                       nullptr);
  if (control != nullptr) gui.controls.push_back(Control{id, kind, control});
  return control;
}

void UseDialogFont(HWND control) {
  if (control != nullptr) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  }
}

}  // namespace

bool GuiInit() {
  Gui& gui = State();
  gui.instance = GetModuleHandleW(nullptr);
  gui.uiThread = GetCurrentThreadId();
  INITCOMMONCONTROLSEX common{sizeof common, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&common);

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = gui.instance;
  windowClass.hIcon = LoadIconW(gui.instance, MAKEINTRESOURCEW(kIconResource));
  windowClass.hIconSm = static_cast<HICON>(
      LoadImageW(gui.instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                 GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(kArrowCursor));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  windowClass.lpszClassName = kWindowClass;
  gui.classRegistered = RegisterClassExW(&windowClass) != 0;
  return gui.classRegistered;
}

bool GuiCreateWindow(const std::string& title, int clientWidth, int clientHeight) {
  Gui& gui = State();
  RECT frame{0, 0, clientWidth, clientHeight};
  AdjustWindowRectEx(&frame, kWindowStyle, FALSE, kWindowExStyle);
  const int outerWidth = frame.right - frame.left;
  const int outerHeight = frame.bottom - frame.top;
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  const int left = (screenWidth - std::min(screenWidth, outerWidth)) / 2;
  const int top = (screenHeight - std::min(screenHeight, outerHeight)) / 2;
  gui.window = CreateWindowExW(kWindowExStyle, kWindowClass, Utf8ToWide(title).c_str(), kWindowStyle,
                               left, top, outerWidth, outerHeight, nullptr, nullptr, gui.instance, nullptr);
  gui.wakeTarget.store(gui.window);
  return gui.window != nullptr;
}

void GuiCreateLabel(int id, int x, int y, int width, int height, const std::string& text) {
  UseDialogFont(AddControl(id, Kind::Label, L"Static", SS_LEFT | SS_NOPREFIX, 0, x, y, width, height, text));
}

void GuiCreateDropDown(int id, int x, int y, int width, int /*height*/) {
  UseDialogFont(AddControl(id, Kind::DropDown, L"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0,
                           x, y, width, kDropDownWithListHeight, ""));
}

void GuiCreateReadOnlyField(int id, int x, int y, int width, int height, const std::string& text) {
  AddControl(id, Kind::Field, L"Edit", ES_LEFT | ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP,
             WS_EX_CLIENTEDGE, x, y, width, height, text);
}

void GuiSetTextColor(int id, Rgb color) {
  Control* c = FindControl(id);
  if (c == nullptr) return;
  c->hasTextColor = true;
  c->textColor = ToColorRef(color);
  InvalidateRect(c->window, nullptr, TRUE);
}

void GuiSetBackgroundColor(int id, Rgb color) {
  Control* c = FindControl(id);
  if (c == nullptr) return;
  const HBRUSH brush = CreateSolidBrush(ToColorRef(color));
  if (brush == nullptr) return;
  if (c->background != nullptr) DeleteObject(c->background);
  c->background = brush;
  c->backgroundColor = ToColorRef(color);
  InvalidateRect(c->window, nullptr, TRUE);
}

int GuiCreateFont(const std::string& face, int points, bool bold) {
  const HDC screen = GetDC(nullptr);
  const int pixelsPerInch = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  // A negative height asks for the character height, not the cell height.
  const HFONT font = CreateFontW(-MulDiv(points, pixelsPerInch, kPointsPerInch), 0, 0, 0,
                                 bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                 OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                 DEFAULT_PITCH | FF_DONTCARE, Utf8ToWide(face).c_str());
  if (font == nullptr) return -1;
  Gui& gui = State();
  gui.fonts.push_back(font);
  return static_cast<int>(gui.fonts.size()) - 1;
}

void GuiSetFont(int id, int font) {
  Gui& gui = State();
  const Control* c = FindControl(id);
  if (c == nullptr || font < 0 || font >= static_cast<int>(gui.fonts.size())) return;
  SendMessageW(c->window, WM_SETFONT, reinterpret_cast<WPARAM>(gui.fonts[static_cast<std::size_t>(font)]),
               TRUE);
}

void GuiShowWindow() {
  const HWND window = State().window;
  if (window == nullptr) return;
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
}

GuiEvent GuiWaitEvent() {
  Gui& gui = State();
  MSG message;
  const BOOL got = GetMessageW(&message, nullptr, 0, 0);
  // WM_QUIT or a broken queue: no close event could follow any more.
  if (got == 0 || got == -1) return GuiEvent::Close;
  if (message.message == kCloseEventMessage && message.hwnd == gui.window) return GuiEvent::Close;
  // The dialog manager gives Tab and Shift+Tab to the controls with WS_TABSTOP.
  if (gui.window == nullptr || !IsDialogMessageW(gui.window, &message)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return GuiEvent::Other;
}

void GuiBindChange(int id, void (*handler)()) {
  if (Control* c = FindControl(id)) c->onChange = handler;
}

void GuiBindSessionEnd(void (*handler)()) { State().onSessionEnd = handler; }

void GuiSetText(int id, const std::string& text) {
  if (GetCurrentThreadId() == State().uiThread) {
    ApplyText(id, text);
  } else {
    HandOverText(id, text, WakeUserInterface);
  }
}

std::string GuiGetText(int id) {
  const Control* c = FindControl(id);
  if (c == nullptr) return std::string();
  if (c->kind != Kind::DropDown) return WindowText(c->window);
  const LRESULT selected = SendMessageW(c->window, CB_GETCURSEL, 0, 0);
  return selected == CB_ERR ? std::string() : ListItemText(c->window, selected);
}

void GuiListClear(int id) {
  const Control* c = FindControl(id);
  if (c == nullptr) return;
  SendMessageW(c->window, CB_RESETCONTENT, 0, 0);
}

void GuiListAppend(int id, const std::string& item) {
  const Control* c = FindControl(id);
  if (c == nullptr) return;
  // The list has no CBS_SORT, so adding appends.
  SendMessageW(c->window, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToWide(item).c_str()));
}

void GuiListSelectText(int id, const std::string& text) {
  const Control* c = FindControl(id);
  if (c == nullptr) return;
  LRESULT choice = -1;
  if (!text.empty()) {
    const LRESULT count = SendMessageW(c->window, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count && choice < 0; ++i) {
      if (SameIgnoringAsciiCase(ListItemText(c->window, i), text)) choice = i;
    }
    if (choice < 0) return;
  }
  SendMessageW(c->window, CB_SETCURSEL, static_cast<WPARAM>(choice), 0);
}

void GuiStopTextHandover() { StopTextHandover(); }

void GuiDestroy() {
  Gui& gui = State();
  gui.wakeTarget.store(nullptr);
  if (gui.window != nullptr) DestroyWindow(gui.window);
  gui.window = nullptr;
  for (Control& c : gui.controls) {
    if (c.background != nullptr) DeleteObject(c.background);
  }
  gui.controls.clear();
  for (HFONT font : gui.fonts) DeleteObject(font);
  gui.fonts.clear();
  gui.lastFocus = nullptr;
  if (gui.classRegistered) UnregisterClassW(kWindowClass, gui.instance);
  gui.classRegistered = false;
}
