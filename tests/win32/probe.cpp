// thermo_probe: looks at and drives the running thermometer from outside, as
// a user's tools would: finds its window by the title, reads the controls by
// number, selects a port as the user does, asks the window to close.
//
//   thermo_probe layout                  the window's look; prints its rectangle
//   thermo_probe expect ID WHAT MS       waits until control ID shows WHAT
//   thermo_probe hold ID WHAT MS         control ID shows WHAT for MS on end
//   thermo_probe items NAME...           the list holds exactly these names
//   thermo_probe select NAME             the user picks NAME in the list
//   thermo_probe close SAVE END          closes the window; the program must
//                                        start saving within SAVE ms and end
//                                        with exit code 0 within END ms
//   thermo_probe colours                 the window's and the field's colours
//   thermo_probe icon EXE XPM            the program file's icon is the picture
//
// WHAT: for the status label a name (open, not-open, not-selected, no-sensor,
// exchange, baud, crc); for the temperature field a number as the field shows
// it without " °C", or "-" for empty; for the list a port name or "-".
// Exit code 0 when everything holds, 1 with the reasons on standard output.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/window_layout.h"

namespace {

constexpr wchar_t kTitle[] = L"DS18B20 - термометр";
constexpr int kPortLabel = 0;
constexpr int kPortCombo = 1;
constexpr int kStatusLabel = 2;
constexpr int kTemperatureField = 3;
constexpr int kClientWidth = kLayoutClientWidth;
constexpr int kClientHeight = kLayoutClientHeight;
constexpr int kPollMs = 5;
constexpr int kFindWindowMs = 10000;
constexpr UINT kMessageTimeoutMs = 5000;

int failures = 0;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr,
                      nullptr);
  return out;
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

// Raw UTF-8 bytes to standard output, whatever the console's code page.
void Say(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int Fail(const std::string& why) {
  Say("FAIL " + why);
  return 1;
}

void Check(bool ok, const std::string& what) {
  if (ok) return;
  ++failures;
  Say("FAIL " + what);
}

std::string Number(long long value) { return std::to_string(value); }

std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

ULONGLONG NowMs() { return GetTickCount64(); }

HWND FindProgram() {
  const ULONGLONG until = NowMs() + kFindWindowMs;
  for (;;) {
    const HWND window = FindWindowW(nullptr, kTitle);
    if (window != nullptr && IsWindowVisible(window)) return window;
    if (NowMs() > until) return nullptr;
    Sleep(kPollMs);
  }
}

// The text of a control in another process; WM_GETTEXT is carried across.
std::wstring ControlText(HWND control) {
  wchar_t text[512] = {};
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(control, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                           kMessageTimeoutMs, &length)) {
    return L"<no answer>";
  }
  return std::wstring(text, static_cast<std::size_t>(length));
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// Milliseconds since the program's process was created.
long long SinceProgramStart(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return -1;
  FILETIME created, exited, kernel, user, now;
  const BOOL ok = GetProcessTimes(process, &created, &exited, &kernel, &user);
  CloseHandle(process);
  if (!ok) return -1;
  GetSystemTimeAsFileTime(&now);
  const auto ticks = [](const FILETIME& t) {
    return static_cast<long long>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  };
  return (ticks(now) - ticks(created)) / 10000;
}

std::wstring Expected(int id, const std::string& what) {
  static const std::map<std::string, std::wstring> statuses = {
      {"open", L"Порт открыт"},
      {"not-open", L"Не удалось открыть порт"},
      {"not-selected", L"Порт не выбран"},
      {"no-sensor", L"Не найден датчик температуры"},
      {"exchange", L"Ошибка обмена данными с датчиком"},
      {"baud", L"Ошибка изменения скорости порта"},
      {"crc", L"Ошибка CRC"},
  };
  if (id == kStatusLabel) {
    const auto it = statuses.find(what);
    if (it == statuses.end()) {
      Say("unknown status name " + what);
      std::exit(2);
    }
    return it->second;
  }
  if (what == "-") return L"";
  return id == kTemperatureField ? Wide(what) + L" °C" : Wide(what);
}

RECT InClient(HWND window, HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::string RectText(const RECT& r) {
  return Number(r.left) + "," + Number(r.top) + " " + Number(r.right - r.left) + "x" + Number(r.bottom - r.top);
}

struct ExpectedControl {
  int id;
  const char* name;
  const wchar_t* className;
  RECT rect;  // left, top, right, bottom in the client area
  DWORD styleMask;
  DWORD style;
  DWORD exStyle;
};

// Title, client area, frame style, outer size and the centring.
void CheckFrame(HWND window) {
  Check(ControlText(window) == kTitle, "title");

  RECT client;
  GetClientRect(window, &client);
  Say("client " + Number(client.right) + "x" + Number(client.bottom));
  Check(client.right == kClientWidth && client.bottom == kClientHeight,
        "client area " + Number(kClientWidth) + " x " + Number(kClientHeight));

  const auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
  const DWORD frameBits = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME | WS_POPUP |
                          WS_CHILD | WS_HSCROLL | WS_VSCROLL;
  Check((style & frameBits) == (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX),
        "window style WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX");
  // Windows itself adds WS_EX_WINDOWEDGE to a window with a caption.
  Check((exStyle & ~static_cast<DWORD>(WS_EX_WINDOWEDGE)) == 0, "no extended window style");

  RECT outer;
  GetWindowRect(window, &outer);
  RECT adjusted{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&adjusted, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE, 0);
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  Say("window " + Number(outer.left) + " " + Number(outer.top) + " " + Number(width) + " " + Number(height) +
      " on " + Number(screenWidth) + "x" + Number(screenHeight));
  Check(width == adjusted.right - adjusted.left && height == adjusted.bottom - adjusted.top,
        "outer size from the frame metrics");
  Check(outer.left == (screenWidth - std::min(screenWidth, width)) / 2 &&
            outer.top == (screenHeight - std::min(screenHeight, height)) / 2,
        "centred on the screen");
}

// Number, class, style and place of one control.
void CheckControl(HWND window, const ExpectedControl& want) {
  const std::string name = want.name;
  const HWND control = GetDlgItem(window, want.id);
  Check(control != nullptr, name + " is control " + Number(want.id));
  if (control == nullptr) return;
  Check(ClassOf(control) == want.className, name + " class " + Utf8(want.className));
  const auto controlStyle = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
  Check((controlStyle & want.styleMask) == want.style,
        name + " style " + Hex(controlStyle & want.styleMask) + ", not " + Hex(want.style));
  const auto controlEx = static_cast<DWORD>(GetWindowLongW(control, GWL_EXSTYLE));
  Check((controlEx & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE | WS_EX_WINDOWEDGE)) == want.exStyle,
        name + " extended style");
  const RECT r = InClient(window, control);
  Say(name + " " + RectText(r) + " \"" + Utf8(ControlText(control)) + "\"");
  if (want.id != kPortCombo) {
    Check(EqualRect(&r, &want.rect) != 0, name + " at " + RectText(want.rect));
    return;
  }
  // The closed box's height is the control's own choice, after its font.
  Check(r.left == want.rect.left && r.top == want.rect.top && r.right == want.rect.right,
        name + " at " + Number(want.rect.left) + "," + Number(want.rect.top) + ", " +
            Number(want.rect.right - want.rect.left) + " wide");
  // How the 350 pixels of box and list are reported differs between
  // Windows and Wine; what matters is a list that shows several names.
  RECT dropped{};
  SendMessageW(control, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
  Say(name + " drops a list of " + Number(dropped.bottom - dropped.top) + " pixels");
  Check(dropped.bottom - dropped.top >= 100, name + " drops a list of at least 100 pixels");
}

// Where the window lays control id out: left, top, right, bottom.
RECT PlaceOf(int id) {
  const ControlPlace place = LayoutOf(id);
  return {place.x, place.y, place.x + place.width, place.y + place.height};
}

int Layout() {
  const HWND window = FindProgram();
  if (window == nullptr) {
    Say("FAIL no visible window titled DS18B20 - термометр");
    return 1;
  }
  CheckFrame(window);
  const DWORD common = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER;
  const ExpectedControl controls[] = {
      {kPortLabel, "PortLabel", L"Static", PlaceOf(kPortLabel), common | SS_TYPEMASK | SS_NOPREFIX,
       WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0},
      {kPortCombo, "PortCombo", L"ComboBox", PlaceOf(kPortCombo), common | CBS_DROPDOWNLIST | CBS_SORT | CBS_OWNERDRAWFIXED,
       WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 0},
      {kStatusLabel, "StatusLabel", L"Static", PlaceOf(kStatusLabel), common | SS_TYPEMASK | SS_NOPREFIX,
       WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0},
      {kTemperatureField, "TemperatureField", L"Edit", PlaceOf(kTemperatureField),
       common | ES_READONLY | ES_AUTOHSCROLL | ES_MULTILINE | ES_CENTER | ES_RIGHT | ES_PASSWORD,
       WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE},
  };
  for (const ExpectedControl& want : controls) CheckControl(window, want);
  Check(ControlText(GetDlgItem(window, kPortLabel)) == L"Порт:", "PortLabel reads Порт:");
  return failures == 0 ? 0 : 1;
}

// The client area as it is on the screen, one 0x00RRGGBB value per pixel.
std::vector<DWORD> ClientPixels(HWND window) {
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), kClientWidth, -kClientHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  const HDC screen = GetDC(nullptr);
  const HDC copy = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateDIBSection(copy, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = SelectObject(copy, bitmap);
  BitBlt(copy, 0, 0, kClientWidth, kClientHeight, screen, origin.x, origin.y, SRCCOPY);
  GdiFlush();
  const auto* first = static_cast<const DWORD*>(bits);
  std::vector<DWORD> pixels(first, first + kClientWidth * kClientHeight);
  SelectObject(copy, old);
  DeleteObject(bitmap);
  DeleteDC(copy);
  ReleaseDC(nullptr, screen);
  for (DWORD& p : pixels) p &= 0x00FFFFFF;
  return pixels;
}

DWORD Rgb(BYTE red, BYTE green, BYTE blue) {
  return static_cast<DWORD>(red) << 16 | static_cast<DWORD>(green) << 8 | blue;
}

// What the user sees: the dialog face, and the field's own two colours.
int Colours() {
  const HWND window = FindProgram();
  if (window == nullptr) return Fail("no window");
  const std::vector<DWORD> pixels = ClientPixels(window);
  const auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y * kClientWidth + x)]; };
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const DWORD faceRgb = Rgb(GetRValue(face), GetGValue(face), GetBValue(face));
  Check(at(2, 2) == faceRgb && at(kClientWidth - 3, kClientHeight - 3) == faceRgb, "the window shows the dialog face colour");
  // Inside the field's sunken edge, away from the text on the left.
  const DWORD background = at(56 + 140 - 6, 44 + 20);
  Say("field background " + Hex(background));
  Check(background == Rgb(249, 249, 249), "the field's background is 249, 249, 249");
  int textPixels = 0;
  for (int y = 46; y < 82; ++y) {
    for (int x = 58; x < 194; ++x) textPixels += at(x, y) == Rgb(0, 85, 170) ? 1 : 0;
  }
  Say("field pixels in the text colour " + Number(textPixels));
  Check(textPixels > 20, "the field's text is drawn in 0, 85, 170");
  return failures == 0 ? 0 : 1;
}

int Expect(int id, const std::string& what, int timeoutMs) {
  const HWND window = FindProgram();
  if (window == nullptr) return Fail("no window");
  const HWND control = GetDlgItem(window, id);
  const std::wstring wanted = Expected(id, what);
  const ULONGLONG start = NowMs();
  std::wstring seen;
  for (;;) {
    seen = ControlText(control);
    if (seen == wanted) break;
    if (NowMs() - start > static_cast<ULONGLONG>(timeoutMs)) {
      Say("FAIL control " + Number(id) + " shows \"" + Utf8(seen) + "\", not \"" + Utf8(wanted) + "\" after " +
          Number(timeoutMs) + " ms");
      return 1;
    }
    Sleep(kPollMs);
  }
  Say("control " + Number(id) + " \"" + Utf8(seen) + "\" after " + Number(static_cast<long long>(NowMs() - start)) +
      " ms, " + Number(SinceProgramStart(window)) + " ms since the program started");
  return 0;
}

int Hold(int id, const std::string& what, int ms) {
  const HWND window = FindProgram();
  if (window == nullptr) return Fail("no window");
  const HWND control = GetDlgItem(window, id);
  const std::wstring wanted = Expected(id, what);
  const ULONGLONG start = NowMs();
  while (NowMs() - start < static_cast<ULONGLONG>(ms)) {
    const std::wstring seen = ControlText(control);
    if (seen != wanted) {
      Say("FAIL control " + Number(id) + " changed to \"" + Utf8(seen) + "\"");
      return 1;
    }
    Sleep(kPollMs);
  }
  Say("control " + Number(id) + " kept \"" + Utf8(wanted) + "\" for " + Number(ms) + " ms");
  return 0;
}

std::vector<std::wstring> ListItems(HWND combo) {
  std::vector<std::wstring> items;
  const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    wchar_t text[64] = {};
    if (SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) < 64) {
      SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    }
    items.emplace_back(text);
  }
  return items;
}

int Items(const std::vector<std::string>& wanted) {
  const HWND window = FindProgram();
  if (window == nullptr) return Fail("no window");
  const std::vector<std::wstring> items = ListItems(GetDlgItem(window, kPortCombo));
  std::string listed;
  std::vector<std::wstring> expected;
  for (const std::wstring& item : items) listed += " " + Utf8(item);
  for (const std::string& name : wanted) expected.push_back(Wide(name));
  Say("list:" + listed);
  Check(items == expected, "the list holds exactly the expected names");
  return failures == 0 ? 0 : 1;
}

int Select(const std::string& name) {
  const HWND window = FindProgram();
  if (window == nullptr) return Fail("no window");
  const HWND combo = GetDlgItem(window, kPortCombo);
  const std::vector<std::wstring> items = ListItems(combo);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i] != Wide(name)) continue;
    SendMessageW(combo, CB_SETCURSEL, i, 0);
    // What the list tells its parent when the user picks an item.
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_COMMAND, MAKEWPARAM(kPortCombo, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo),
                        SMTO_NORMAL, kMessageTimeoutMs, &ignored);
    Say("selected " + name);
    return 0;
  }
  Say("FAIL " + name + " is not in the list");
  return 1;
}

// The list a combo box drops down is a top-level window of its own.
HWND DroppedList(HWND program) {
  DWORD pid = 0;
  GetWindowThreadProcessId(program, &pid);
  for (HWND list = FindWindowExW(nullptr, nullptr, L"ComboLBox", nullptr); list != nullptr;
       list = FindWindowExW(nullptr, list, L"ComboLBox", nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(list, &owner);
    if (owner == pid && IsWindowVisible(list)) return list;
  }
  return nullptr;
}

void SayCentre(const RECT& r) {
  Say("point " + Number((r.left + r.right) / 2) + " " + Number((r.top + r.bottom) / 2));
}

// Where a real mouse click goes, in screen coordinates (the X server's, as
// Wine maps its windows 1:1): "-" the closed box; a name, that item of the
// list once it has dropped down, waiting up to ms for it.
int Point(const std::string& name, int ms) {
  const HWND window = FindProgram();
  if (window == nullptr) return Fail("no window");
  const HWND combo = GetDlgItem(window, kPortCombo);
  if (name == "-") {
    RECT box;
    GetWindowRect(combo, &box);
    SayCentre(box);
    return 0;
  }
  const std::vector<std::wstring> items = ListItems(combo);
  const auto at = std::find(items.begin(), items.end(), Wide(name));
  if (at == items.end()) return Fail(name + " is not in the list");
  const ULONGLONG start = NowMs();
  HWND list = nullptr;
  while ((list = DroppedList(window)) == nullptr) {
    if (NowMs() - start > static_cast<ULONGLONG>(ms)) return Fail("the list did not drop down");
    Sleep(10);
  }
  // Rows of the fixed height from the top row shown; no pointer crosses the
  // process boundary.
  const auto row = static_cast<LONG>(at - items.begin()) -
                   static_cast<LONG>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
  const auto height = static_cast<LONG>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
  RECT client;
  GetClientRect(list, &client);
  RECT item{0, row * height, client.right, (row + 1) * height};
  MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&item), 2);
  SayCentre(item);
  return 0;
}

// The time to the program's first write in its folder (Setting.ini: the
// worker has stopped) and the time to its end, which adds the settings
// file's trip to the disk.
int Close(int saveLimitMs, int endLimitMs) {
  const HWND window = FindProgram();
  if (window == nullptr) return Fail("no window");
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return Fail("cannot watch the program's process");
  wchar_t image[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  QueryFullProcessImageNameW(process, 0, image, &size);
  std::wstring folder(image, size);
  folder.resize(folder.find_last_of(L'\\') + 1);
  const HANDLE change = FindFirstChangeNotificationW(
      folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE);
  if (change == INVALID_HANDLE_VALUE) return Fail("cannot watch " + Utf8(folder));

  const ULONGLONG start = NowMs();
  PostMessageW(window, WM_CLOSE, 0, 0);
  const HANDLE either[] = {change, process};
  WaitForMultipleObjects(2, either, FALSE, 10000);
  const auto saving = static_cast<long long>(NowMs() - start);
  const DWORD waited = WaitForSingleObject(process, 10000);
  const auto ended = static_cast<long long>(NowMs() - start);
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process, &code);
  FindCloseChangeNotification(change);
  CloseHandle(process);
  if (waited != WAIT_OBJECT_0) return Fail("the program did not end within 10 s of the close request");
  Say("saving " + Number(saving) + " ms and ended " + Number(ended) + " ms after the close request, exit code " +
      Number(code));
  Check(code == 0, "exit code 0");
  Check(saving <= saveLimitMs, "saving within " + Number(saveLimitMs) + " ms");
  Check(ended <= endLimitMs, "ended within " + Number(endLimitMs) + " ms");
  return failures == 0 ? 0 : 1;
}

// The rows of an XPM whose pixels are one character each: '.' transparent.
std::vector<std::string> XpmRows(const std::wstring& path) {
  std::ifstream in(path.c_str());
  std::vector<std::string> strings;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t open = line.find('"');
    const std::size_t close = line.rfind('"');
    if (open != std::string::npos && close > open) strings.push_back(line.substr(open + 1, close - open - 1));
  }
  int width = 0, height = 0, colors = 0;
  if (strings.empty() || std::sscanf(strings[0].c_str(), "%d %d %d", &width, &height, &colors) != 3) return {};
  if (strings.size() < static_cast<std::size_t>(1 + colors + height)) return {};
  return std::vector<std::string>(strings.begin() + 1 + colors, strings.begin() + 1 + colors + height);
}

int Icon(const std::wstring& exe, const std::wstring& xpm) {
  const HMODULE file = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (file == nullptr) return Fail("cannot load " + Utf8(exe));
  // The group entry tells how the icon was made.
  const HRSRC group = FindResourceW(file, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));
  Check(group != nullptr, "an icon group numbered 1");
  if (group != nullptr) {
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(file, group)));
    const WORD count = *reinterpret_cast<const WORD*>(data + 4);
    Say("icon images " + Number(count) + ": " + Number(data[6]) + "x" + Number(data[7]) + ", " +
        Number(data[8]) + " colours, " + Number(*reinterpret_cast<const WORD*>(data + 12)) + " bits");
    Check(count == 1 && data[6] == 32 && data[7] == 32 && data[8] == 16 &&
              *reinterpret_cast<const WORD*>(data + 12) == 4,
          "one 32 x 32 image with 16 colours in 4 bits");
  }
  const auto icon = static_cast<HICON>(LoadImageW(file, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
  Check(icon != nullptr, "the icon loads");
  const std::vector<std::string> rows = XpmRows(xpm);
  Check(rows.size() == 32, "the picture has 32 rows");
  if (icon == nullptr || rows.size() != 32) return 1;

  // Drawn on white and on black: transparent pixels take the background,
  // the others keep their colour.
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 32, -32, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  const HDC dc = CreateCompatibleDC(nullptr);
  const HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  SelectObject(dc, bitmap);
  int mismatches = 0;
  int opaque = 0;
  for (const DWORD background : {0x00FFFFFFUL, 0x00000000UL}) {
    auto* pixels = static_cast<DWORD*>(bits);
    for (int i = 0; i < 32 * 32; ++i) pixels[i] = background;
    DrawIconEx(dc, 0, 0, icon, 32, 32, 0, nullptr, DI_NORMAL);
    GdiFlush();
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const DWORD pixel = pixels[y * 32 + x] & 0x00FFFFFF;
        const bool transparent = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == '.';
        if (!transparent && background == 0) ++opaque;
        if (pixel != (transparent ? background : 0x00FF0000UL)) ++mismatches;
      }
    }
  }
  DeleteDC(dc);
  DeleteObject(bitmap);
  Say("icon pixels: " + Number(opaque) + " red, " + Number(mismatches) + " differ from the picture");
  Check(mismatches == 0 && opaque > 0, "the icon shows the picture: red on transparent");
  return failures == 0 ? 0 : 1;
}

int Usage() {
  Say("usage: thermo_probe layout | expect ID WHAT MS | hold ID WHAT MS | items NAME... | select NAME | "
      "point -|NAME MS | close SAVE END | colours | icon EXE XPM");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Utf8(argv[i]));
  if (args.empty()) return Usage();
  const std::string& command = args[0];
  if (command == "layout" && args.size() == 1) return Layout();
  if ((command == "expect" || command == "hold") && args.size() == 4) {
    const int id = std::atoi(args[1].c_str());
    const int ms = std::atoi(args[3].c_str());
    return command == "expect" ? Expect(id, args[2], ms) : Hold(id, args[2], ms);
  }
  if (command == "items") return Items(std::vector<std::string>(args.begin() + 1, args.end()));
  if (command == "select" && args.size() == 2) return Select(args[1]);
  if (command == "point" && args.size() == 3) return Point(args[1], std::atoi(args[2].c_str()));
  if (command == "close" && args.size() == 3) return Close(std::atoi(args[1].c_str()), std::atoi(args[2].c_str()));
  if (command == "colours" && args.size() == 1) return Colours();
  if (command == "icon" && args.size() == 3) return Icon(argv[2], argv[3]);
  return Usage();
}
