// Child processes: the engines (started hidden with a null standard input and
// two output pipes, never waited for) and the Windows programs "reg.exe",
// "taskkill.exe" and "cmd.exe" (started hidden with null standard streams).
//
// An engine ends with this program, however the program ends (a crash or a
// kill included): on Windows it is put into a job object that kills its
// processes when the program's handle to it closes, and only engines are put
// there (the installer and every other program started stay outside); on the
// host it gets the parent-death signal, SIGTERM (the same request to end as
// below, so mihomo takes its TUN routes down), which the kernel sends when
// the thread that started it ends, so engines are started from threads that
// live as long as the program (the bridge's command thread). An engine
// can be asked to end before it is terminated: it runs in a process group of
// its own (CREATE_NEW_PROCESS_GROUP) and gets CTRL_BREAK_EVENT there, SIGTERM
// on the host.
//
// Every child is started with CREATE_NO_WINDOW (0x08000000), inherits this
// program's working folder and environment, and gets no handle of ours but
// the ones named here: a pipe end that leaked into another child would keep
// that pipe open after the engine died and its reader would never see the
// end of the stream (Windows: PROC_THREAD_ATTRIBUTE_HANDLE_LIST; host: every
// descriptor from 3 up closed in the child).
//
// Arguments are UTF-8 texts, each one argument of the child: on Windows they
// are quoted into one command line by the rules that CommandLineToArgvW and
// the C runtime undo (backslashes doubled before a quote, quotes escaped,
// arguments with blanks or empty ones in quotes).
//
// Errors carry the system's error text alone (os_error.h); callers prepend
// their own prefix ("Не удалось запустить ядро: ").
//
// Thread rules: a ChildProcess or PipeReader is move-only and used by one
// thread at a time; a PipeReader may be moved to another thread (the engine's
// reader threads). The free functions may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/common/result.h"

namespace velmora::platform {

// The read end of a child's output pipe. Closing it (or dropping it) makes
// the child's further writes to that stream fail.
class PipeReader {
 public:
  PipeReader() = default;
  explicit PipeReader(std::intptr_t handle) : handle_(handle) {}
  PipeReader(PipeReader&& other) noexcept;
  PipeReader& operator=(PipeReader&& other) noexcept;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader();

  bool is_open() const { return handle_ != -1; }
  void close();

  // Blocks until at least one byte is there or the stream ends. Returns the
  // number of bytes read into `buffer`, 0 at the end of the stream (every
  // write end closed; Windows ERROR_BROKEN_PIPE counts as the end).
  [[nodiscard]] Result<std::size_t> read(char* buffer, std::size_t size);

 private:
  std::intptr_t handle_ = -1;  // Windows HANDLE, host file descriptor
};

// A started child process: on Windows the process handle and the handle of
// its main thread. Dropping it closes the handles and nothing else: the
// process goes on running. Ending it is always an explicit terminate().
class ChildProcess {
 public:
  struct Impl;  // per OS

  ChildProcess();
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ~ChildProcess();

  // The OS process id (for tests and diagnostics).
  std::uint32_t id() const;

  // Asks without waiting whether the process has ended: nullopt while it
  // runs, its exit code once it has ended (GetExitCodeProcess after a
  // zero-time WaitForSingleObject; STILL_ACTIVE is never mistaken for an
  // exit code). Asking again after the end gives the same code.
  [[nodiscard]] Result<std::optional<std::uint32_t>> try_wait();

  // Blocks until the process has ended and returns its exit code.
  [[nodiscard]] Result<std::uint32_t> wait();

  // Waits at most `timeout` for the end: nullopt when the process still runs
  // then, else its exit code.
  [[nodiscard]] Result<std::optional<std::uint32_t>> wait_for(std::chrono::milliseconds timeout);

  // Asks a process started by spawn_with_output_pipes to end (Windows: a
  // console break to its process group; host: SIGTERM) and returns at once.
  // A process that has already ended is no error.
  [[nodiscard]] Status request_end();

  // Ends the process at once (TerminateProcess) with `exit_code`. A process
  // that has already ended is no error. Does not wait for the end.
  [[nodiscard]] Status terminate(std::uint32_t exit_code);

 private:
  std::unique_ptr<Impl> impl_;
};

// A hidden child with a null standard input and its standard output and
// standard error each on a new pipe.
struct PipedChild {
  ChildProcess process;
  PipeReader stdout_pipe;
  PipeReader stderr_pipe;
};

// Starts the executable at `program` (a path; no search) with `args`, as an
// engine: it ends with this program and can be asked to end (see the top).
// Nothing is waited for. Fails with the system's text when the process cannot
// be created (missing file, a folder, not an executable, ...).
[[nodiscard]] Result<PipedChild> spawn_with_output_pipes(const std::filesystem::path& program,
                                                         const std::vector<std::string>& args);

// Starts the executable at `program` (a path; no search) hidden with null
// standard input, output and error; nothing is waited for.
[[nodiscard]] Result<ChildProcess> spawn_with_null_streams(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args);

// The Windows programs the system runs. On Windows they are taken from the
// system folder (GetSystemDirectoryW), never searched for in the program's or
// the working folder. On the host they are stand-ins built with the program
// (native/platform/host/tools) that keep the programs' observable contract:
//   reg.exe add KEY /v NAME [/t TYPE] [/d DATA] /f   exit 0, or 1 on failure
//   reg.exe delete KEY /v NAME /f                      exit 1 when the value is missing
//   taskkill.exe /F /IM NAME   ends every process of this user whose executable
//                              file name is NAME; exit 128 when there is none
//   cmd.exe /C start "" URL    opens URL with the desktop's default handler
// The host looks for them beside the running program, then in the build's
// top folder.
enum class SystemProgram { kReg, kTaskkill, kCmd };

// "reg.exe", "taskkill.exe", "cmd.exe".
std::string_view system_program_name(SystemProgram program);

// Runs the program hidden with null standard input, output and error, waits
// until it has ended and returns its exit code. Fails with the system's text
// when it cannot be started or waited for.
[[nodiscard]] Result<std::uint32_t> run_hidden_and_wait(SystemProgram program,
                                                        const std::vector<std::string>& args);

// The same start, not waited for (the process handles are closed at once).
[[nodiscard]] Status start_hidden(SystemProgram program, const std::vector<std::string>& args);

// Ids of the live processes (this one excepted; on the host only this
// user's) whose executable's file name is `image`, letter case ignored, as
// Windows names a process's image. Ended processes that nobody
// has reaped yet do not count.
std::vector<std::uint32_t> processes_with_image(std::string_view image);

}  // namespace velmora::platform
