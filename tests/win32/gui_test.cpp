// The window and its controls as the program builds them, on the real Win32
// controls (Wine on a private X screen), inspected through the Win32 API.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cwctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "platform/gui.h"
#include "platform/text_handover.h"
#include "platform/win32/wide_text.h"
#include "support/gui_contract.h"
#include "support/window_layout.h"

namespace {

constexpr wchar_t kTitle[] = L"DS18B20 - \x0442\x0435\x0440\x043C\x043E\x043C\x0435\x0442\x0440";

int changeEvents = 0;
void CountChange() { ++changeEvents; }

std::wstring Text(HWND window) {
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  return text;
}

// The field's own window procedure, and ours in front of it while it is watched.
WNDPROC fieldProcedure = nullptr;

LRESULT CALLBACK WatchedField(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETTEXT && lParam != 0) NoteFieldShows(WideToUtf8(reinterpret_cast<const wchar_t*>(lParam)));
  return CallWindowProcW(fieldProcedure, window, message, wParam, lParam);
}

void MakeMainWindow() {
  RestartTextHandover();
  ASSERT_TRUE(GuiInit());
  CreateTemperatureFont();
  ASSERT_TRUE(CreateMainWindow(kClientWidth, kClientHeight));
  ASSERT_NE(FindWindowW(nullptr, kTitle), nullptr);
}

// Serves events until none is waiting; true when one of them was the close.
bool ServeQueue() {
  bool closed = false;
  MSG peek;
  while (PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE)) {
    if (GuiWaitEvent() == GuiEvent::Close) closed = true;
  }
  return closed;
}

// Keys as the user types them, through the system's input queue.
void Press(WORD key, bool shift = false) {
  if (shift) keybd_event(VK_SHIFT, 0, 0, 0);
  keybd_event(static_cast<BYTE>(key), 0, 0, 0);
  keybd_event(static_cast<BYTE>(key), 0, KEYEVENTF_KEYUP, 0);
  if (shift) keybd_event(VK_SHIFT, 0, KEYEVENTF_KEYUP, 0);
  for (int i = 0; i < 20; ++i) {
    ServeQueue();
    Sleep(5);
  }
}

// The shared contract cases on the real controls.
HWND otherWindow = nullptr;

const GuiContractDriver kWin32Driver = {
    .setUp = MakeMainWindow,
    .tearDown =
        [] {
          if (otherWindow != nullptr) DestroyWindow(otherWindow);
          otherWindow = nullptr;
          GuiStopTextHandover();
          GuiDestroy();
        },
    .show =
        [] {
          GuiShowWindow();
          ServeQueue();
        },
    .serveEvents = [] { ServeQueue(); },
    .wake = [] { PostMessageW(FindWindowW(nullptr, kTitle), WM_NULL, 0, 0); },
    .focus = [](int id) { SetFocus(GetDlgItem(FindWindowW(nullptr, kTitle), id)); },
    .focused =
        [] {
          const HWND focus = GetFocus();
          return focus != nullptr && GetParent(focus) == FindWindowW(nullptr, kTitle) ? GetDlgCtrlID(focus)
                                                                                      : -1;
        },
    .listItems =
        [] {
          const HWND list = GetDlgItem(FindWindowW(nullptr, kTitle), PortCombo);
          std::vector<std::string> items;
          const auto count = SendMessageW(list, CB_GETCOUNT, 0, 0);
          for (LRESULT i = 0; i < count; ++i) {
            std::wstring item(static_cast<std::size_t>(SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0)), L'\0');
            SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item.data()));
            items.push_back(WideToUtf8(item));
          }
          return items;
        },
    .watchField =
        [] {
          const HWND field = GetDlgItem(FindWindowW(nullptr, kTitle), TemperatureField);
          fieldProcedure = reinterpret_cast<WNDPROC>(
              SetWindowLongPtrW(field, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WatchedField)));
        },
    .press = [](ContractKey key) { Press(VK_TAB, key == ContractKey::ShiftTab); },
    .activateOtherWindow =
        [] {
          otherWindow = CreateWindowExW(0, L"Static", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                        100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
          ASSERT_NE(otherWindow, nullptr);
          SetActiveWindow(otherWindow);
          ServeQueue();
        },
    .activateOurWindow =
        [] {
          SetActiveWindow(FindWindowW(nullptr, kTitle));
          ServeQueue();
        },
};
INSTANTIATE_TEST_SUITE_P(Win32, GuiContract, testing::Values(&kWin32Driver));

class GuiTest : public testing::Test {
 protected:
  void SetUp() override {
    changeEvents = 0;
    MakeMainWindow();
    if (HasFatalFailure()) return;
    window = FindWindowW(nullptr, kTitle);
    combo = GetDlgItem(window, PortCombo);
    field = GetDlgItem(window, TemperatureField);
    for (const char* name : {"COM1", "COM3", "COM10"}) GuiListAppend(PortCombo, name);
    GuiBindChange(PortCombo, CountChange);
  }

  void TearDown() override {
    GuiStopTextHandover();
    GuiDestroy();
  }

  HWND window = nullptr;
  HWND combo = nullptr;
  HWND field = nullptr;
};

}  // namespace

TEST_F(GuiTest, TextsAreUtf16InTheWindow) {
  EXPECT_EQ(Text(window), kTitle);
  EXPECT_EQ(Text(GetDlgItem(window, PortLabel)), L"\x041F\x043E\x0440\x0442:");
  GuiSetText(StatusLabel, "Ошибка CRC");
  EXPECT_EQ(Text(GetDlgItem(window, StatusLabel)), L"\x041E\x0448\x0438\x0431\x043A\x0430 CRC");
  GuiSetText(TemperatureField, "-25.1 °C");
  EXPECT_EQ(Text(field), L"-25.1 \x00B0" L"C");
  EXPECT_EQ(GuiGetText(TemperatureField), "-25.1 °C");
}

TEST_F(GuiTest, EachSelectionByTheUserRunsTheHandlerWithinTheWait) {
  GuiShowWindow();
  ServeQueue();
  SetFocus(combo);
  // Arrow keys in the closed list step through the names.
  Press(VK_DOWN);
  EXPECT_EQ(changeEvents, 1);
  EXPECT_EQ(GuiGetText(PortCombo), "COM1");
  Press(VK_DOWN);
  Press(VK_DOWN);
  EXPECT_EQ(changeEvents, 3);
  EXPECT_EQ(GuiGetText(PortCombo), "COM10");
}

TEST_F(GuiTest, CloseRequestBecomesTheCloseEventAndTheWindowStays) {
  GuiShowWindow();
  ServeQueue();
  for (const auto request : {+[](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); },
                             +[](HWND w) { PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); }}) {
    request(window);
    EXPECT_TRUE(ServeQueue());
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(IsWindowVisible(window));
  }
  // Other events are passed over as such.
  PostMessageW(window, WM_NULL, 0, 0);
  EXPECT_EQ(GuiWaitEvent(), GuiEvent::Other);
}

TEST_F(GuiTest, MinimisesAndRestoresToTheSameSizeAndFocus) {
  GuiShowWindow();
  ServeQueue();
  SetFocus(field);
  PostMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ServeQueue();
  EXPECT_TRUE(IsIconic(window));
  PostMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
  ServeQueue();
  EXPECT_FALSE(IsIconic(window));
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, kLayoutClientWidth);
  EXPECT_EQ(client.bottom, kLayoutClientHeight);
  EXPECT_EQ(GetFocus(), field);
}

TEST_F(GuiTest, ClassFontsAndList) {
  // The class: dialog face background, the arrow, the program's icon (at the
  // system's icon size, 32 x 32 at 96 pixels per inch).
  EXPECT_EQ(GetClassLongPtrW(window, GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);
  EXPECT_EQ(reinterpret_cast<HCURSOR>(GetClassLongPtrW(window, GCLP_HCURSOR)),
            LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)));
  const auto icon = reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICON));
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP mask{};
  GetObjectW(info.hbmMask, sizeof mask, &mask);
  EXPECT_EQ(mask.bmWidth, GetSystemMetrics(SM_CXICON));
  EXPECT_EQ(info.hbmColor != nullptr ? mask.bmHeight : mask.bmHeight / 2, GetSystemMetrics(SM_CYICON));
  DeleteObject(info.hbmMask);
  DeleteObject(info.hbmColor);

  const HGDIOBJ dialogFont = GetStockObject(DEFAULT_GUI_FONT);
  for (const int id : {PortLabel, PortCombo, StatusLabel}) {
    EXPECT_EQ(reinterpret_cast<HGDIOBJ>(SendMessageW(GetDlgItem(window, id), WM_GETFONT, 0, 0)), dialogFont) << id;
  }
  // The list drops below the box (Windows reports both as 350 pixels).
  RECT box;
  RECT list;
  GetWindowRect(combo, &box);
  SendMessageW(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&list));
  std::printf("closed box %ld pixels high, dropped rectangle %ld\n", box.bottom - box.top, list.bottom - list.top);
  EXPECT_GE(list.bottom - list.top, 100);

  LOGFONTW font{};
  ASSERT_EQ(GetObjectW(reinterpret_cast<HFONT>(SendMessageW(field, WM_GETFONT, 0, 0)), sizeof font, &font),
            static_cast<int>(sizeof font));
  const HDC screen = GetDC(nullptr);
  EXPECT_EQ(font.lfHeight, -MulDiv(22, GetDeviceCaps(screen, LOGPIXELSY), 72));
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(font.lfWeight, FW_BOLD);
  EXPECT_EQ(std::wstring(font.lfFaceName), L"Arial");
  EXPECT_FALSE(font.lfItalic || font.lfUnderline || font.lfStrikeOut);
  EXPECT_EQ(font.lfCharSet, DEFAULT_CHARSET);
  EXPECT_EQ(font.lfQuality, DEFAULT_QUALITY);
}

TEST_F(GuiTest, ControlsComeFromCommonControlsSix) {
  // The manifest in the resources asks for version 6, which lives in the
  // side-by-side store; without it the system folder's version 5 is used.
  const HMODULE common = GetModuleHandleW(L"comctl32.dll");
  ASSERT_NE(common, nullptr);
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(common, path, MAX_PATH);
  std::wstring lower(path);
  for (wchar_t& c : lower) c = static_cast<wchar_t>(towlower(c));
  EXPECT_NE(lower.find(L"\\winsxs\\x86_microsoft.windows.common-controls_6595b64144ccf1df_6."), std::wstring::npos)
      << lower;
}

TEST_F(GuiTest, FieldColoursComeFromTheStaticColourAnswer) {
  const HDC dc = GetDC(field);
  const auto brush = reinterpret_cast<HBRUSH>(
      SendMessageW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(field)));
  LOGBRUSH fill{};
  ASSERT_NE(brush, nullptr);
  ASSERT_EQ(GetObjectW(brush, sizeof fill, &fill), static_cast<int>(sizeof fill));
  EXPECT_EQ(fill.lbColor, RGB(249, 249, 249));
  EXPECT_EQ(GetBkColor(dc), RGB(249, 249, 249));
  EXPECT_EQ(GetTextColor(dc), RGB(0, 85, 170));
  // The labels keep the dialog colours.
  const HWND label = GetDlgItem(window, StatusLabel);
  const auto labelBrush = reinterpret_cast<HBRUSH>(
      SendMessageW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(label)));
  EXPECT_NE(labelBrush, brush);
  EXPECT_EQ(GetTextColor(dc), GetSysColor(COLOR_WINDOWTEXT));
  ReleaseDC(field, dc);
}

// Tab order and activation are cases of the shared contract; where the focus
// starts is Windows' own dialog rule.
TEST_F(GuiTest, TheShownWindowPutsTheFocusOnTheList) {
  GuiShowWindow();
  ServeQueue();
  EXPECT_EQ(GetFocus(), combo);
}
