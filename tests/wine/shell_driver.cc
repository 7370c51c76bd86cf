// Test-only: acts on a running Velmora window under Wine the way the user
// and Windows would, and reads back what a test checks. One command a run;
// prints its answer (UTF-8) on standard output, exit code 1 when the window
// or dialog is not there.
//
//   wait-window SECONDS   waits for the main window to be shown (made hidden and
//                         shown just after); prints its state as state does
//   state                 "visible|hidden|minimized WxH" (the client area, in
//                         physical pixels)
//   shrink                tries to make the window 100x100, then as state
//   minimize              minimizes the window
//   close                 the window's close button (WM_CLOSE)
//   tray MESSAGE          the tray icon's callback with an event (0x0202 ...)
//   tray-icon             whether the notification area holds the icon
//   menu [ITEM]           opens the tray menu (a right click); with ITEM (1-based)
//                         chooses it with the keyboard, else closes the menu
//                         with Esc and says whether another opens ("menu closed")
//   key-menu [ITEM]       the same, the menu opened by Enter on the icon
//                         (reported twice)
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
//   geometry              the window against its monitor's work area: "outer
//                         WxH", "work WxH", "page WxH" (the outer size of a
//                         620x750 page at the window's dpi), "inside yes|no"
//                         (the window lies within the work area) and
//                         "client-bottom-visible yes|no" (the page's bottom
//                         is not under the taskbar)
//   maximize              maximises the window, then as geometry
//   restore               restores it from maximised
//   announce KIND         tells the window, as Windows does, that the work
//                         area (work-area) or the display (display) changed,
//                         then as geometry
//   hold-taskbar SECONDS  keeps Wine's taskbar up (an icon in the notification
//                         area) for SECONDS; prints "holding" once the icon is in
//   work                  the primary monitor's "work WxH" and "monitor WxH"
//   icons                 the widths of the window's small and big icons, as
//                         the stand-in page measures them: "icons S B"
//   page-fail KIND        makes the stand-in page fail: renderer (it reloads),
//                         browser (the shell creates the page again) or broken
//                         (the browser ends and no page can be made again)
//   hostile-post          posts the window's task message (WM_APP+1) with
//                         parameters that point nowhere, as any program could
//   copydata KIND         sends the single-instance window a WM_COPYDATA that
//                         is not a whole launch (KIND: not-utf8, cut-short,
//                         empty, too-long, foreign); prints "accepted" or "refused"
//   window-exe            the executable file of the window's process
//   taskbar DELAY SECONDS plays a notification area that is not ready at
//                         login: its window (Shell_TrayWnd, found before Wine's
//                         own) refuses every request for DELAY seconds, then
//                         takes them and announces itself ("TaskbarCreated",
//                         which Wine's explorer never sends); for SECONDS more
//                         it prints what icons ask of it ("add", "version N",
//                         "modify", "delete", "refused ..." before it is ready;
//                         it reads what Wine's shell32 sends) and, halfway,
//                         plays an Explorer restart: an empty notification area
//                         announced again ("restart")
//   old-program           plays a program that does not take the installer's
//                         quit request (an older version): a main window of
//                         the program's class and title, until it is ended
//   wizard TITLE SECONDS [next]
//                         waits for a visible dialog window of no owner whose
//                         title begins with TITLE (an installer's: the page
//                         adds to it),
//                         prints the texts of its visible controls, one a line
//                         (check boxes as "[x] TEXT" or "[ ] TEXT"), and with
//                         next presses its default button (Next, Finish)
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>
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

std::wstring size_text(const RECT& r) {
  return std::to_wstring(r.right - r.left) + L"x" + std::to_wstring(r.bottom - r.top);
}

// The outer size of a 620x750 page at `dpi` in `w`'s frame.
RECT page_rect(HWND w, UINT dpi) {
  RECT want{0, 0, MulDiv(620, static_cast<int>(dpi), 96), MulDiv(750, static_cast<int>(dpi), 96)};
  AdjustWindowRectExForDpi(&want, static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongW(w, GWL_EXSTYLE)), dpi);
  return want;
}

RECT work_area(HWND w) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &info);
  return info.rcWork;
}

void print_geometry(HWND w) {
  RECT outer{}, client{};
  GetWindowRect(w, &outer);
  GetClientRect(w, &client);
  MapWindowPoints(w, nullptr, reinterpret_cast<POINT*>(&client), 2);
  const RECT work = work_area(w);
  print(L"outer " + size_text(outer));
  print(L"work " + size_text(work));
  print(L"page " + size_text(page_rect(w, GetDpiForWindow(w))));
  const bool inside = outer.left >= work.left && outer.top >= work.top && outer.right <= work.right &&
                      outer.bottom <= work.bottom;
  print(std::wstring(L"inside ") + (inside ? L"yes" : L"no"));
  print(std::wstring(L"client-bottom-visible ") + (client.bottom <= work.bottom ? L"yes" : L"no"));
}


// Wine shows its taskbar only while some program has an icon in the
// notification area; Windows always does.
int hold_taskbar(double seconds) {
  HWND holder = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = holder;
  nid.uID = 1;
  nid.uFlags = NIF_ICON;
  nid.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  // A desktop that is just starting has no notification area yet.
  bool added = false;
  for (int i = 0; holder != nullptr && !added && i < 300; ++i) {
    added = Shell_NotifyIconW(NIM_ADD, &nid);
    if (!added) Sleep(100);
  }
  if (!added) {
    print(L"no notification area");
    return 1;
  }
  print(L"holding");
  std::fflush(stdout);
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  MSG msg;
  while (GetTickCount64() < end) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(100);
  }
  Shell_NotifyIconW(NIM_DELETE, &nid);
  return 0;
}

int old_program() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kWindowClass;
  RegisterClassW(&wc);
  if (CreateWindowExW(0, kWindowClass, L"Velmora", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200, nullptr, nullptr,
                      wc.hInstance, nullptr) == nullptr) {
    print(L"no window");
    return 1;
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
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

// The icon's callback as the notification area's version 4 sends it: the
// event and the icon in lParam, the anchor (here the pointer) in wParam.
void tray_event(HWND w, UINT event) {
  POINT at{};
  GetCursorPos(&at);
  PostMessageW(w, kTrayCallback, MAKEWPARAM(at.x, at.y), MAKELPARAM(event, kTrayId));
}

// Wine's shell32 hands the notification area this record (explorer's
// struct notify_data) in WM_COPYDATA, the message in dwData; only its start
// and the version are read.
struct WineNotifyData {
  LONG hwnd;
  UINT id;
  UINT flags;
  UINT callback_message;
  WCHAR tip[128];
  DWORD state;
  DWORD state_mask;
  WCHAR info[256];
  UINT version;
};

struct FakeTaskbar {
  bool ready = false;  // a notification area not ready yet refuses every request
  std::vector<std::pair<LONG, UINT>> icons;
};

LRESULT CALLBACK taskbar_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* bar = reinterpret_cast<FakeTaskbar*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg != WM_COPYDATA || bar == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
  if (cds->cbData < sizeof(WineNotifyData)) return FALSE;
  const auto* data = static_cast<const WineNotifyData*>(cds->lpData);
  const std::pair<LONG, UINT> icon{data->hwnd, data->id};
  auto known = std::find(bar->icons.begin(), bar->icons.end(), icon);
  BOOL taken = bar->ready && known != bar->icons.end();
  std::wstring said;
  switch (cds->dwData) {
    case NIM_ADD:
      said = L"add";
      taken = bar->ready && known == bar->icons.end();
      if (taken) bar->icons.push_back(icon);
      break;
    case NIM_MODIFY:
      said = L"modify";
      break;
    case NIM_DELETE:
      said = L"delete";
      if (taken) bar->icons.erase(known);
      break;
    case NIM_SETVERSION:
      said = L"version " + std::to_wstring(data->version);
      break;
    default:
      said = L"message " + std::to_wstring(cds->dwData);
  }
  print(bar->ready ? said : L"refused " + said);
  std::fflush(stdout);
  return taken;
}

// Runs the thread's messages for `seconds`.
void pump(double seconds) {
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  for (ULONGLONG now; (now = GetTickCount64()) < until;) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(until - now), QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
}

int taskbar(double delay, double seconds) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = taskbar_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"Shell_TrayWnd";
  RegisterClassW(&wc);
  const UINT created = RegisterWindowMessageW(L"TaskbarCreated");
  FakeTaskbar first, second;
  for (FakeTaskbar* bar : {&first, &second}) {
    // Topmost and newest: found before Wine's own.
    HWND tray = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0,
                                nullptr, nullptr, wc.hInstance, nullptr);
    SetWindowLongPtrW(tray, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(bar));
    if (bar == &first) {
      print(L"waiting");
      std::fflush(stdout);
      pump(delay);
    } else {
      print(L"restart");
    }
    bar->ready = true;
    std::fflush(stdout);
    SendNotifyMessageW(HWND_BROADCAST, created, 0, 0);
    pump(seconds / 2);
    DestroyWindow(tray);
  }
  return 0;
}

// `by_key`: Enter on the icon, which may be reported twice; else a right
// click. Without an item, Esc closes the menu and no second one opens.
int menu(HWND w, int choose, bool by_key) {
  if (by_key) {
    tray_event(w, NIN_KEYSELECT);
    tray_event(w, NIN_KEYSELECT);
  } else {
    tray_event(w, WM_RBUTTONDOWN);
    tray_event(w, WM_RBUTTONUP);
    tray_event(w, WM_CONTEXTMENU);
  }
  HWND popup = wait_for(L"#32768", nullptr, 10);
  if (popup == nullptr) {
    print(L"no menu");
    return 1;
  }
  Sleep(300);
  print(L"menu open");
  if (choose <= 0) {
    PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
    Sleep(300);
    for (int i = 0; i < 15; ++i) {
      HWND again = FindWindowW(L"#32768", nullptr);
      if (again != nullptr && IsWindowVisible(again)) {
        print(L"menu again");
        PostMessageW(again, WM_KEYDOWN, VK_ESCAPE, 0);
        return 1;
      }
      Sleep(100);
    }
    print(L"menu closed");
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

// The stand-in page's last line that starts with `prefix`.
std::wstring last_page_line(HWND w, const std::wstring& prefix) {
  std::wstring text;
  EnumChildWindows(w, collect_text, reinterpret_cast<LPARAM>(&text));
  std::wstring last;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(L"\r\n", at);
    if (end == std::wstring::npos) end = text.size();
    if (text.compare(at, prefix.size(), prefix) == 0) last = text.substr(at, end - at);
    at = end + 2;
  }
  return last;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  // Sizes as the program sees them, whatever the screen's scale.
  SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  const std::wstring cmd = argv[1];
  const wchar_t* arg = argc > 2 ? argv[2] : L"";
  if (cmd == L"resources") return resources(arg);
  if (cmd == L"old-program") return old_program();
  if (cmd == L"copydata") return copydata(arg);
  if (cmd == L"dpi-change") {
    HWND main = FindWindowW(kWindowClass, nullptr);
    HWND page = FindWindowExW(HWND_MESSAGE, nullptr, L"VelmoraStandinPage", nullptr);
    if (main == nullptr || page == nullptr) {
      print(L"no window");
      return 1;
    }
    const UINT dpi = static_cast<UINT>(_wtoi(arg));
    const RECT want = page_rect(main, dpi);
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
    print(L"work " + size_text(work_area(main)));
    return 0;
  }
  if (cmd == L"taskbar") return taskbar(_wtof(arg), argc > 3 ? _wtof(argv[3]) : 0);
  if (cmd == L"page-fail") {
    HWND page = FindWindowExW(HWND_MESSAGE, nullptr, L"VelmoraStandinPage", nullptr);
    if (page == nullptr) {
      print(L"no page");
      return 1;
    }
    const WPARAM kind = std::wcscmp(arg, L"browser") == 0 ? 1 : std::wcscmp(arg, L"broken") == 0 ? 2 : 0;
    PostMessageW(page, WM_APP + 10, kind, 0);
    print(L"failed");
    return 0;
  }
  if (cmd == L"hold-taskbar") return hold_taskbar(_wtof(arg));
  if (cmd == L"work") {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
    print(L"work " + size_text(info.rcWork));
    print(L"monitor " + size_text(info.rcMonitor));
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
  if (cmd == L"wait-window") {
    for (int i = 0; !IsWindowVisible(w) && i < _wtof(arg) * 10; ++i) Sleep(100);
    print_state(w);
  } else if (cmd == L"state") {
    print_state(w);
  } else if (cmd == L"shrink") {
    SetWindowPos(w, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
    print_state(w);
  } else if (cmd == L"geometry") {
    print_geometry(w);
  } else if (cmd == L"maximize" || cmd == L"restore") {
    ShowWindow(w, cmd == L"maximize" ? SW_MAXIMIZE : SW_RESTORE);
    Sleep(500);
    if (cmd == L"maximize") print_geometry(w);
  } else if (cmd == L"announce") {
    // What Windows sends every top-level window when the taskbar changes the
    // work area, or when the display changes.
    DWORD_PTR answer = 0;
    if (std::wcscmp(arg, L"display") == 0) {
      SendMessageTimeoutW(w, WM_DISPLAYCHANGE, 32,
                          MAKELPARAM(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)), SMTO_ABORTIFHUNG,
                          10000, &answer);
    } else {
      SendMessageTimeoutW(w, WM_SETTINGCHANGE, SPI_SETWORKAREA, 0, SMTO_ABORTIFHUNG, 10000, &answer);
    }
    Sleep(300);
    print_geometry(w);
  } else if (cmd == L"icons") {
    // Icons live in their process (under Wine): the stand-in page measures them.
    HWND page = FindWindowExW(HWND_MESSAGE, nullptr, L"VelmoraStandinPage", nullptr);
    if (page == nullptr) {
      print(L"no page");
      return 1;
    }
    PostMessageW(page, WM_APP + 12, 0, 0);
    Sleep(500);
    print(last_page_line(w, L"icons "));
  } else if (cmd == L"minimize") {
    SendMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else if (cmd == L"close") {
    SendMessageW(w, WM_CLOSE, 0, 0);
  } else if (cmd == L"tray") {
    // Posted: a right click's menu would hold a sent message until it closes.
    tray_event(w, static_cast<UINT>(wcstoul(arg, nullptr, 0)));
  } else if (cmd == L"tray-icon") {
    // The notification area answers whether it holds the icon it is asked to change.
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = w;
    nid.uID = kTrayId;
    print(Shell_NotifyIconW(NIM_MODIFY, &nid) ? L"present" : L"absent");
  } else if (cmd == L"menu" || cmd == L"key-menu") {
    return menu(w, argc > 2 ? _wtoi(arg) : 0, cmd == L"key-menu");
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
