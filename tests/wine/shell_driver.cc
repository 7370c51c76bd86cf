// Test-only: acts on a running Velmora window under Wine the way the user
// and Windows would, and reads back what a test checks. One command a run;
// prints its answer (UTF-8) on standard output, exit code 1 when the window
// or dialog is not there.
//
//   wait-window SECONDS   waits for the main window
//   state                 "visible|hidden|minimized WxH" (the client area, in
//                         physical pixels)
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
//   question SECONDS N    waits for a task dialog, prints its title ("title: "),
//                         texts ("text: ") and buttons ("button: ") and presses
//                         its Nth button (1-based), or with 0 closes it
//   dpi-change DPI        plays a move to a monitor at DPI: Windows suggests the
//                         window's size for a 620x750 page there; prints "moved
//                         WxH", then after trying 100x100 "shrunk WxH", and the
//                         suggested "want WxH" (outer sizes)
//   page-fail KIND        makes the stand-in page fail: renderer (it reloads) or
//                         browser (the shell creates the page again)
//   hostile-post          posts the window's task message (WM_APP+1) with
//                         parameters that point nowhere, as any program could
//   copydata KIND         sends the single-instance window a WM_COPYDATA that
//                         is not a whole launch (KIND: not-utf8, cut-short,
//                         empty, too-long, foreign); prints "accepted" or "refused"
//   window-exe            the executable file of the window's process
//   wizard TITLE SECONDS [next]
//                         waits for a visible dialog window of no owner whose
//                         title begins with TITLE (an installer's: the page
//                         adds to it),
//                         prints the texts of its visible controls, one a line
//                         (check boxes as "[x] TEXT" or "[ ] TEXT"), and with
//                         next presses its default button (Next, Finish)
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

struct TitleSearch {
  std::wstring prefix;
  HWND found = nullptr;
};

BOOL CALLBACK match_title(HWND w, LPARAM search_param) {
  auto* search = reinterpret_cast<TitleSearch*>(search_param);
  wchar_t cls[32] = {};
  GetClassNameW(w, cls, 32);
  // (A message box over the installer has its title too, and an owner.)
  if (std::wcscmp(cls, L"#32770") != 0 || !IsWindowVisible(w) || GetWindow(w, GW_OWNER) != nullptr) return TRUE;
  if (window_text(w).rfind(search->prefix, 0) != 0) return TRUE;
  search->found = w;
  return FALSE;
}

HWND wait_for_dialog_titled(const wchar_t* prefix, double seconds) {
  TitleSearch search{prefix};
  for (int i = 0; i < seconds * 10; ++i) {
    EnumWindows(match_title, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    Sleep(100);
  }
  return nullptr;
}

BOOL CALLBACK collect_lines(HWND child, LPARAM out) {
  std::wstring text = window_text(child);
  if (!IsWindowVisible(child) || text.empty()) return TRUE;
  wchar_t cls[32] = {};
  GetClassNameW(child, cls, 32);
  const LONG type = GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK;
  if (_wcsicmp(cls, L"Button") == 0 && (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX)) {
    text = (SendMessageW(child, BM_GETCHECK, 0, 0) == BST_CHECKED ? L"[x] " : L"[ ] ") + text;
  }
  *reinterpret_cast<std::wstring*>(out) += text + L"\n";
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

struct DialogParts {
  std::vector<std::wstring> lines;
  std::vector<HWND> buttons;
};

BOOL CALLBACK collect_parts(HWND child, LPARAM out) {
  auto* parts = reinterpret_cast<DialogParts*>(out);
  wchar_t cls[32] = {};
  GetClassNameW(child, cls, 32);
  const std::wstring text = window_text(child);
  if (text.empty()) return TRUE;
  if (_wcsicmp(cls, L"Button") == 0) {
    parts->lines.push_back(L"button: " + text);
    parts->buttons.push_back(child);
  } else if (_wcsicmp(cls, L"Static") == 0) {
    parts->lines.push_back(L"text: " + text);
  }
  return TRUE;
}

int question(double seconds, int choose) {
  HWND dialog = wait_for(L"#32770", nullptr, seconds);
  if (dialog == nullptr) {
    print(L"no dialog");
    return 1;
  }
  Sleep(300);
  DialogParts parts;
  EnumChildWindows(dialog, collect_parts, reinterpret_cast<LPARAM>(&parts));
  print(L"title: " + window_text(dialog));
  for (const std::wstring& line : parts.lines) print(line);
  if (choose == 0) {  // its close button
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    return 0;
  }
  if (choose < 1 || choose > static_cast<int>(parts.buttons.size())) return 1;
  HWND button = parts.buttons[choose - 1];
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED), reinterpret_cast<LPARAM>(button));
  return 0;
}

// The first instance's single-instance window: message-only, its class
// "ru.velmora.vpn.<user SID>".
HWND instance_window() {
  for (HWND w = nullptr; (w = FindWindowExW(HWND_MESSAGE, w, nullptr, nullptr)) != nullptr;) {
    wchar_t cls[256] = {};
    GetClassNameW(w, cls, 256);
    if (std::wcsncmp(cls, L"ru.velmora.vpn.", 15) == 0) return w;
  }
  return nullptr;
}

// A second-launch message made by hand: the number of arguments, then the
// working folder and each argument, each its length and its bytes (numbers 4
// bytes, little-endian).
std::string launch_message(const std::string& working_dir, const std::vector<std::string>& args) {
  std::string out;
  auto number = [&out](std::size_t n) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  };
  auto text = [&](const std::string& t) {
    number(t.size());
    out += t;
  };
  number(args.size());
  text(working_dir);
  for (const std::string& arg : args) text(arg);
  return out;
}

int copydata(const std::wstring& kind) {
  HWND w = instance_window();
  if (w == nullptr) {
    print(L"no instance window");
    return 1;
  }
  constexpr ULONG_PTR kLaunch = 0x564C4D41;  // the program's mark
  std::string bytes;
  ULONG_PTR mark = kLaunch;
  if (kind == L"not-utf8") {
    bytes = launch_message("C:\\", {"Velmora.exe", "velmora://import?url=\xff\xfe"});
  } else if (kind == L"cut-short") {
    bytes = launch_message("C:\\", {"Velmora.exe", "velmora://import?url=x"});
    bytes.pop_back();
  } else if (kind == L"too-long") {
    bytes = launch_message("C:\\", {std::string(1 << 20, 'a')});
  } else if (kind == L"foreign") {
    bytes = launch_message("C:\\", {"Velmora.exe", "velmora://import?url=x"});
    mark = 1;
  } else if (kind != L"empty") {
    return 2;
  }
  COPYDATASTRUCT data{mark, static_cast<DWORD>(bytes.size()), bytes.empty() ? nullptr : bytes.data()};
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 10000, &answer)) {
    print(L"no answer");
    return 1;
  }
  print(answer == TRUE ? L"accepted" : L"refused");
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
  // Sizes as the program sees them, whatever the screen's scale.
  SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  const std::wstring cmd = argv[1];
  const wchar_t* arg = argc > 2 ? argv[2] : L"";
  if (cmd == L"resources") return resources(arg);
  if (cmd == L"copydata") return copydata(arg);
  if (cmd == L"dpi-change") {
    HWND main = FindWindowW(kWindowClass, nullptr);
    HWND page = FindWindowExW(HWND_MESSAGE, nullptr, L"VelmoraStandinPage", nullptr);
    if (main == nullptr || page == nullptr) {
      print(L"no window");
      return 1;
    }
    const UINT dpi = static_cast<UINT>(_wtoi(arg));
    RECT want{0, 0, MulDiv(620, static_cast<int>(dpi), 96), MulDiv(750, static_cast<int>(dpi), 96)};
    AdjustWindowRectExForDpi(&want, static_cast<DWORD>(GetWindowLongW(main, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongW(main, GWL_EXSTYLE)), dpi);
    const int width = want.right - want.left, height = want.bottom - want.top;
    auto outer = [main](const wchar_t* what) {
      RECT rc{};
      GetWindowRect(main, &rc);
      print(std::wstring(what) + L" " + std::to_wstring(rc.right - rc.left) + L"x" + std::to_wstring(rc.bottom - rc.top));
    };
    PostMessageW(page, WM_APP + 11, dpi, MAKELPARAM(width, height));
    Sleep(500);
    outer(L"moved");
    SetWindowPos(main, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
    Sleep(300);
    outer(L"shrunk");
    print(L"want " + std::to_wstring(width) + L"x" + std::to_wstring(height));
    return 0;
  }
  if (cmd == L"page-fail") {
    HWND page = FindWindowExW(HWND_MESSAGE, nullptr, L"VelmoraStandinPage", nullptr);
    if (page == nullptr) {
      print(L"no page");
      return 1;
    }
    PostMessageW(page, WM_APP + 10, std::wcscmp(arg, L"browser") == 0 ? 1 : 0, 0);
    print(L"failed");
    return 0;
  }
  if (cmd == L"question") return question(_wtof(arg), argc > 3 ? _wtoi(argv[3]) : -1);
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
  if (cmd == L"wizard") {
    HWND wizard = wait_for_dialog_titled(arg, argc > 3 ? _wtof(argv[3]) : 30);
    if (wizard == nullptr) {
      print(L"no window");
      return 1;
    }
    Sleep(500);
    std::wstring lines;
    EnumChildWindows(wizard, collect_lines, reinterpret_cast<LPARAM>(&lines));
    print(lines.empty() ? lines : lines.substr(0, lines.size() - 1));
    if (argc > 4 && std::wcscmp(argv[4], L"next") == 0) PostMessageW(wizard, WM_COMMAND, IDOK, 0);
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
  } else if (cmd == L"hostile-post") {
    for (LPARAM lp : {static_cast<LPARAM>(0x4141414141414141), static_cast<LPARAM>(1), static_cast<LPARAM>(-1)}) {
      PostMessageW(w, WM_APP + 1, static_cast<WPARAM>(lp), lp);
    }
    print(L"posted");
  } else if (cmd == L"window-exe") {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    const bool found = process != nullptr && QueryFullProcessImageNameW(process, 0, path, &size);
    if (process != nullptr) CloseHandle(process);
    print(found ? path : L"unknown");
    return found ? 0 : 1;
  } else if (cmd == L"page-text") {
    std::wstring text;
    EnumChildWindows(w, collect_text, reinterpret_cast<LPARAM>(&text));
    print(text);
  } else {
    return 2;
  }
  return 0;
}
