// Child processes with CreateProcessW (see native/platform/process.h).
#include "native/platform/process.h"

#include <windows.h>
// After windows.h.
#include <tlhelp32.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "native/platform/os_error.h"
#include "native/platform/win32/handle.h"
#include "native/platform/win32/wide.h"

namespace velmora::platform {

struct ChildProcess::Impl {
  win32::UniqueHandle process;
  win32::UniqueHandle thread;
  DWORD pid = 0;
};

namespace {

using win32::UniqueHandle;

Err last_error() { return Err(os_error_text(last_os_error())); }

// One argument quoted so that CommandLineToArgvW and the C runtime give it
// back unchanged: backslashes are literal unless they precede a quote.
void append_quoted(std::wstring& line, std::wstring_view arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // Before the closing quote they are doubled too.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

UniqueHandle open_null_device() {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  return UniqueHandle(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                    OPEN_EXISTING, 0, nullptr));
}

// The attribute list that limits inheritance to `handles`.
class HandleList {
 public:
  static Result<HandleList> create(std::vector<HANDLE> handles) {
    HandleList list;
    list.handles_ = std::move(handles);
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    list.storage_.resize(size);
    auto* attrs = list.get();
    if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return last_error();
    list.initialized_ = true;
    if (!::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list.handles_.data(),
                                     list.handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return last_error();
    }
    return list;
  }
  HandleList(HandleList&& other) noexcept
      : storage_(std::move(other.storage_)),
        handles_(std::move(other.handles_)),
        initialized_(std::exchange(other.initialized_, false)) {}
  HandleList& operator=(HandleList&&) = delete;
  ~HandleList() {
    if (initialized_) ::DeleteProcThreadAttributeList(get());
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

 private:
  HandleList() = default;
  std::vector<char> storage_;
  std::vector<HANDLE> handles_;  // the attribute points into this vector
  bool initialized_ = false;
};

// The job that holds the engines: its processes are killed when its last
// handle closes, which is this one, held until the program ends (a crash or
// a kill included). Made at the first engine start; null when it cannot be
// made, and the engines then run without it.
HANDLE engine_job() {
  static const HANDLE job = [] {
    HANDLE h = ::CreateJobObjectW(nullptr, nullptr);  // not inheritable
    if (h == nullptr) return h;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(h, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      ::CloseHandle(h);
      return HANDLE{nullptr};
    }
    return h;
  }();
  return job;
}

enum class ChildKind { kProgram, kEngine };

// Starts `program` hidden with the three standard handles (inheritable), and
// no other handle of ours. An engine starts suspended in a process group of
// its own and runs once it is in the engines' job.
Result<ChildProcess> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                           HANDLE in, HANDLE out, HANDLE err, ChildKind kind = ChildKind::kProgram) {
  std::wstring line;
  append_quoted(line, program.native());
  for (const std::string& a : args) append_quoted(line, win32::widen(a));

  std::vector<HANDLE> inherit{in};
  for (HANDLE h : {out, err}) {
    if (std::find(inherit.begin(), inherit.end(), h) == inherit.end()) inherit.push_back(h);
  }
  auto list = HandleList::create(std::move(inherit));
  if (!list) return list.err();

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  si.lpAttributeList = list->get();
  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  if (kind == ChildKind::kEngine) flags |= CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED;
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &si.StartupInfo, &pi)) {
    return last_error();
  }
  auto impl = std::make_unique<ChildProcess::Impl>();
  impl->process.reset(pi.hProcess);
  impl->thread.reset(pi.hThread);
  impl->pid = pi.dwProcessId;
  if (kind == ChildKind::kEngine) {
    // Outside the job (no job, or this program's own job refuses it) the
    // engine still runs; it then outlives a crash as before.
    if (HANDLE job = engine_job()) (void)::AssignProcessToJobObject(job, pi.hProcess);
    if (::ResumeThread(pi.hThread) == static_cast<DWORD>(-1)) {
      Err error = last_error();
      ::TerminateProcess(pi.hProcess, 1);
      return error;
    }
  }
  return ChildProcess(std::move(impl));
}

// A pipe whose write end the child inherits; the read end stays ours alone.
Status make_pipe(UniqueHandle& read, UniqueHandle& write) {
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!::CreatePipe(&r, &w, nullptr, 0)) return last_error();
  read.reset(r);
  write.reset(w);
  if (!::SetHandleInformation(w, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return last_error();
  return Ok();
}

Result<std::filesystem::path> system_program_path(SystemProgram program) {
  std::array<wchar_t, MAX_PATH> dir{};
  const UINT n = ::GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
  if (n == 0 || n >= dir.size()) return last_error();
  return std::filesystem::path(std::wstring(dir.data(), n)) / system_program_name(program);
}

Result<ChildProcess> start_with_null_streams(SystemProgram program, const std::vector<std::string>& args) {
  auto path = system_program_path(program);
  if (!path) return path.err();
  return spawn_with_null_streams(*path, args);
}

}  // namespace

Result<ChildProcess> spawn_with_null_streams(const std::filesystem::path& program,
                                             const std::vector<std::string>& args) {
  UniqueHandle null = open_null_device();
  if (!null) return last_error();
  return start(program, args, null.get(), null.get(), null.get());
}

ChildProcess::ChildProcess() = default;
ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

std::uint32_t ChildProcess::id() const { return impl_ ? impl_->pid : 0; }

Result<std::optional<std::uint32_t>> ChildProcess::try_wait() {
  switch (::WaitForSingleObject(impl_->process.get(), 0)) {
    case WAIT_TIMEOUT:
      return std::optional<std::uint32_t>();
    case WAIT_OBJECT_0: {
      DWORD code = 0;
      if (!::GetExitCodeProcess(impl_->process.get(), &code)) return last_error();
      return std::optional<std::uint32_t>(code);
    }
    default:
      return last_error();
  }
}

Result<std::uint32_t> ChildProcess::wait() {
  if (::WaitForSingleObject(impl_->process.get(), INFINITE) != WAIT_OBJECT_0) return last_error();
  DWORD code = 0;
  if (!::GetExitCodeProcess(impl_->process.get(), &code)) return last_error();
  return static_cast<std::uint32_t>(code);
}

Result<std::optional<std::uint32_t>> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  const DWORD ms = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1));
  switch (::WaitForSingleObject(impl_->process.get(), ms)) {
    case WAIT_TIMEOUT:
      return std::optional<std::uint32_t>();
    case WAIT_OBJECT_0:
      return try_wait();
    default:
      return last_error();
  }
}

Status ChildProcess::request_end() {
  if (::WaitForSingleObject(impl_->process.get(), 0) == WAIT_OBJECT_0) return Ok();
  // A console break reaches only processes that share the sender's console:
  // borrow the engine's own (hidden) one for the moment. A program has at
  // most one console, so a console program gives its own up meanwhile and
  // takes its parent's back afterwards. One caller at a time.
  static std::mutex console;
  std::lock_guard lock(console);
  bool had_console = false;
  if (!::AttachConsole(impl_->pid)) {
    if (::GetLastError() != ERROR_ACCESS_DENIED) return last_error();
    had_console = true;
    ::FreeConsole();
    if (!::AttachConsole(impl_->pid)) {
      Err error = last_error();
      ::AttachConsole(ATTACH_PARENT_PROCESS);
      return error;
    }
  }
  const bool sent = ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, impl_->pid);
  const int error = last_os_error();
  ::FreeConsole();
  if (had_console) ::AttachConsole(ATTACH_PARENT_PROCESS);
  if (!sent) return Err(os_error_text(error));
  return Ok();
}

Status ChildProcess::terminate(std::uint32_t exit_code) {
  if (::TerminateProcess(impl_->process.get(), exit_code)) return Ok();
  const int error = last_os_error();
  // Terminating a process that has ended fails with access denied.
  if (::WaitForSingleObject(impl_->process.get(), 0) == WAIT_OBJECT_0) return Ok();
  return Err(os_error_text(error));
}

void PipeReader::close() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

Result<std::size_t> PipeReader::read(char* buffer, std::size_t size) {
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, want, &n, nullptr)) {
    if (::GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
    return last_error();
  }
  return static_cast<std::size_t>(n);
}

Result<PipedChild> spawn_with_output_pipes(const std::filesystem::path& program,
                                           const std::vector<std::string>& args) {
  UniqueHandle null = open_null_device();
  if (!null) return last_error();
  UniqueHandle out_read, out_write, err_read, err_write;
  if (auto s = make_pipe(out_read, out_write); !s) return s.err();
  if (auto s = make_pipe(err_read, err_write); !s) return s.err();
  auto child = start(program, args, null.get(), out_write.get(), err_write.get(), ChildKind::kEngine);
  if (!child) return child.err();
  // Our copies of the write ends go now, so the reads end with the child.
  return PipedChild{std::move(*child), PipeReader(reinterpret_cast<std::intptr_t>(out_read.release())),
                    PipeReader(reinterpret_cast<std::intptr_t>(err_read.release()))};
}

Result<std::uint32_t> run_hidden_and_wait(SystemProgram program, const std::vector<std::string>& args) {
  auto child = start_with_null_streams(program, args);
  if (!child) return child.err();
  return child->wait();
}

Status start_hidden(SystemProgram program, const std::vector<std::string>& args) {
  auto child = start_with_null_streams(program, args);
  if (!child) return child.err();
  return Ok();
}

std::vector<std::uint32_t> processes_with_image(std::string_view image) {
  std::vector<std::uint32_t> found;
  UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return found;
  const std::wstring wanted = win32::widen(image);
  const DWORD self = ::GetCurrentProcessId();
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = ::Process32FirstW(snapshot.get(), &entry); ok; ok = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID != self && ::CompareStringOrdinal(entry.szExeFile, -1, wanted.c_str(),
                                                              static_cast<int>(wanted.size()), TRUE) == CSTR_EQUAL) {
      found.push_back(entry.th32ProcessID);
    }
  }
  return found;
}

}  // namespace velmora::platform
