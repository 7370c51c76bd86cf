#include "native/shell/win32/single_instance.h"

#include <sddl.h>

#include <optional>
#include <vector>

#include "native/platform/os_error.h"
#include "native/platform/win32.h"
#include "native/shell/app/launch_message.h"

namespace velmora::win32 {

using platform::os_err;
using platform::win32::UniqueHandle;
using platform::win32::widen;

namespace {

// Marks our WM_COPYDATA ('VLMA').
constexpr ULONG_PTR kLaunchMessage = 0x564C4D41;
// The first instance may still be starting up (its window comes with the
// mutex, but its loop runs after the configuration is built).
constexpr DWORD kHandOverTimeoutMs = 10000;
constexpr int kFindAttempts = 50;
constexpr DWORD kFindPauseMs = 100;

// The user of a process's token, as bytes of its SID.
Result<std::vector<BYTE>> token_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return os_err("the process's token cannot be read");
  UniqueHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, info.data(), size, &size)) {
    return os_err("the process's user cannot be read");
  }
  PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  const auto* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + ::GetLengthSid(sid));
}

Result<std::wstring> sid_text(std::vector<BYTE>& sid) {
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid.data(), &text)) return os_err("the user's id cannot be read");
  std::wstring out(text);
  ::LocalFree(text);
  return out;
}

}  // namespace

struct SingleInstanceGuard::State {
  UniqueHandle mutex;
  HWND window = nullptr;
  std::wstring class_name;
  LaunchHandler handler;

  // Runs inside the sender's SendMessage: the launch is copied out and
  // handed on, and the sender is answered before the handler's work runs.
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COPYDATA) {
      auto* state = reinterpret_cast<State*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
      if (state == nullptr || data == nullptr || data->dwData != kLaunchMessage || data->cbData > kMaxLaunchMessage ||
          (data->cbData != 0 && data->lpData == nullptr)) {
        return FALSE;
      }
      std::optional<SecondLaunch> launch = decode_launch(
          std::string_view(static_cast<const char*>(data->lpData), data->cbData), LaunchTexts::kUtf8);
      if (!launch) return FALSE;
      if (state->handler) state->handler(*launch);
      return TRUE;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
  }
};

SingleInstanceGuard::SingleInstanceGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}
SingleInstanceGuard::SingleInstanceGuard(SingleInstanceGuard&&) noexcept = default;
SingleInstanceGuard::~SingleInstanceGuard() {
  if (state_ && state_->window != nullptr) ::DestroyWindow(state_->window);
}

void SingleInstanceGuard::on_launch(LaunchHandler handler) { state_->handler = std::move(handler); }

namespace {

// Hands `launch` to the first instance's window, which must run as this user.
Status hand_over(const std::wstring& class_name, const std::vector<BYTE>& user, const SecondLaunch& launch) {
  HWND first = nullptr;
  for (int i = 0; i < kFindAttempts && first == nullptr; ++i) {
    first = ::FindWindowExW(HWND_MESSAGE, nullptr, class_name.c_str(), nullptr);
    if (first == nullptr) ::Sleep(kFindPauseMs);
  }
  if (first == nullptr) return Err("the running instance has no window to hand the launch to");

  DWORD pid = 0;
  ::GetWindowThreadProcessId(first, &pid);
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return os_err("the running instance cannot be checked");
  Result<std::vector<BYTE>> owner = token_user(process.get());
  if (!owner) return owner.err();
  if (*owner != user) return Err("the running instance belongs to another user");

  // The first instance may bring its window to the front.
  ::AllowSetForegroundWindow(pid);
  std::string message = encode_launch(launch);
  COPYDATASTRUCT data{kLaunchMessage, static_cast<DWORD>(message.size()), message.data()};
  DWORD_PTR accepted = FALSE;
  if (!::SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                             SMTO_ABORTIFHUNG | SMTO_BLOCK, kHandOverTimeoutMs, &accepted)) {
    return os_err("the running instance did not take the launch");
  }
  if (accepted != TRUE) return Err("the running instance refused the launch");
  return Ok();
}

}  // namespace

Result<Acquired> acquire_single_instance(std::string_view key, const SecondLaunch& launch) {
  Result<std::vector<BYTE>> user = token_user(::GetCurrentProcess());
  if (!user) return user.err();
  Result<std::wstring> sid = sid_text(*user);
  if (!sid) return sid.err();

  auto state = std::make_unique<SingleInstanceGuard::State>();
  state->class_name = widen(key) + L"." + *sid;
  const std::wstring mutex_name = L"Local\\" + state->class_name;
  state->mutex.reset(::CreateMutexW(nullptr, FALSE, mutex_name.c_str()));
  const DWORD created = platform::last_os_error();
  if (!state->mutex) return os_err("the single-instance mutex cannot be created");
  if (created == ERROR_ALREADY_EXISTS) {
    state->mutex.reset();
    if (Status s = hand_over(state->class_name, *user, launch); !s) return s.err();
    return Acquired(std::monostate{});
  }

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &SingleInstanceGuard::State::window_proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = state->class_name.c_str();
  if (!::RegisterClassExW(&wc)) return os_err("the single-instance window class cannot be registered");
  state->window = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    wc.hInstance, nullptr);
  if (state->window == nullptr) return os_err("the single-instance window cannot be created");
  // A first instance that runs elevated still hears launches of the user's
  // ordinary programs: this window, and this message only.
  ::ChangeWindowMessageFilterEx(state->window, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
  ::SetWindowLongPtrW(state->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state.get()));
  return Acquired(SingleInstanceGuard(std::move(state)));
}

}  // namespace velmora::win32
