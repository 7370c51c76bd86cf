// Test-only: acts on a running Velmora window under Wine the way the user
// and Windows would, and reads back what a test checks. One command a run;
// prints its answer (UTF-8) on standard output, exit code 1 when the window
// or dialog is not there.
//
//   wait-window SECONDS   waits for the main window
//   state                 "visible|hidden|minimized WxH" (the client area)
//   shrink                tries to make the window 100x100, then as state
//   minimize              minimizes the window
//   close                 the window's close button (WM_CLOSE)
//   tray MESSAGE          the tray icon's callback with a mouse message (0x0202 ...)
//   tray-icon             whether the notification area holds the icon
//   menu [ITEM]           opens the tray menu (a right click); with ITEM (1-based)
//                         chooses it with the keyboard, else closes the menu
//   page-text             the stand-in page's text
//   dialog SECONDS        waits for a message box titled "Velmora", prints its
//                         text and presses its first button
//   resources FILE        the version record and the manifest of FILE
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kWindowClass[] = L"VelmoraMainWindow";
constexpr UINT kTrayCallback = WM_APP + 2;
constexpr UINT kTrayId = 1;

void print(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputc('\n', stdout);
}

std::wstring window_text(HWND w) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
  text.resize(GetWindowTextW(w, text.data(), static_cast<int>(text.size())));
  return text;
}

HWND wait_for(const wchar_t* cls, const wchar_t* title, double seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (HWND w = FindWindowW(cls, title)) return w;
    Sleep(100);
  }
  return nullptr;
}

void print_state(HWND w) {
  RECT rc{};
  GetClientRect(w, &rc);
  const wchar_t* shown = IsIconic(w) ? L"minimized" : IsWindowVisible(w) ? L"visible" : L"hidden";
  print(std::wstring(shown) + L" " + std::to_wstring(rc.right - rc.left) + L"x" + std::to_wstring(rc.bottom - rc.top));
}

BOOL CALLBACK collect_text(HWND child, LPARAM out) {
  wchar_t cls[32] = {};
  GetClassNameW(child, cls, 32);
  if (_wcsicmp(cls, L"Static") == 0) {
    std::wstring text = window_text(child);
    if (!text.empty()) *reinterpret_cast<std::wstring*>(out) += text;
  }
  return TRUE;
}

int menu(HWND w, int choose) {
  PostMessageW(w, kTrayCallback, kTrayId, WM_RBUTTONUP);
  HWND popup = wait_for(L"#32768", nullptr, 10);
  if (popup == nullptr) {
    print(L"no menu");
    return 1;
  }
  Sleep(300);
  print(L"menu open");
  if (choose <= 0) {
    PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
    return 0;
  }
  PostMessageW(popup, WM_KEYDOWN, VK_HOME, 0);
  for (int i = 1; i < choose; ++i) PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
  return 0;
}

int resources(const wchar_t* file) {
  DWORD size = GetFileVersionInfoSizeW(file, nullptr);
  std::vector<BYTE> data(size);
  if (size == 0 || !GetFileVersionInfoW(file, 0, size, data.data())) {
    print(L"no version record");
    return 1;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len);
  wchar_t line[64];
  swprintf(line, 64, L"fixed %u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
           HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
  print(line);
  for (const wchar_t* key : {L"CompanyName", L"FileDescription", L"ProductName", L"FileVersion", L"ProductVersion"}) {
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
    wchar_t* value = nullptr;
    if (VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &len)) {
      print(std::wstring(key) + L"=" + value);
    }
  }
  HMODULE module = LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  HRSRC icon = module ? FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON) : nullptr;
  print(std::wstring(L"icon ") + (icon ? L"1" : L"none"));
  HRSRC manifest = module ? FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST) : nullptr;
  if (manifest == nullptr) {
    print(L"no manifest");
    return 1;
  }
  const char* text = static_cast<const char*>(LockResource(LoadResource(module, manifest)));
  std::fwrite(text, 1, SizeofResource(module, manifest), stdout);
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring cmd = argv[1];
  const wchar_t* arg = argc > 2 ? argv[2] : L"";
  if (cmd == L"resources") return resources(arg);
  if (cmd == L"dialog") {
    HWND dialog = wait_for(L"#32770", L"Velmora", argc > 2 ? _wtof(arg) : 30);
    if (dialog == nullptr) {
      print(L"no dialog");
      return 1;
    }
    Sleep(300);
    std::wstring text;
    EnumChildWindows(dialog, collect_text, reinterpret_cast<LPARAM>(&text));
    print(text);
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    return 0;
  }
  HWND w = wait_for(kWindowClass, nullptr, cmd == L"wait-window" ? _wtof(arg) : 5);
  if (w == nullptr) {
    print(L"no window");
    return 1;
  }
  if (cmd == L"wait-window" || cmd == L"state") {
    print_state(w);
  } else if (cmd == L"shrink") {
    SetWindowPos(w, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
    print_state(w);
  } else if (cmd == L"minimize") {
    SendMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else if (cmd == L"close") {
    SendMessageW(w, WM_CLOSE, 0, 0);
  } else if (cmd == L"tray") {
    // Posted: a right click's menu would hold a sent message until it closes.
    PostMessageW(w, kTrayCallback, kTrayId, static_cast<LPARAM>(wcstoul(arg, nullptr, 0)));
  } else if (cmd == L"tray-icon") {
    // The notification area answers whether it holds the icon it is asked to change.
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = w;
    nid.uID = kTrayId;
    print(Shell_NotifyIconW(NIM_MODIFY, &nid) ? L"present" : L"absent");
  } else if (cmd == L"menu") {
    return menu(w, argc > 2 ? _wtoi(arg) : 0);
  } else if (cmd == L"page-text") {
    std::wstring text;
    EnumChildWindows(w, collect_text, reinterpret_cast<LPARAM>(&text));
    print(text);
  } else {
    return 2;
  }
  return 0;
}
