/*
 * Keeps each pipe handle with one owner, a moved-from PipeReader being left at -1, and names the
 * system programs' files.
 */
#include "native/platform/process.h"

#include <utility>

namespace velmora::platform {

PipeReader::PipeReader(PipeReader&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    // The handle held until now is closed first, as overwriting it would leak it.
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

PipeReader::~PipeReader() { close(); }

std::string_view system_program_name(SystemProgram program) {
  switch (program) {
    case SystemProgram::kReg:
      return "reg.exe";
    case SystemProgram::kTaskkill:
      return "taskkill.exe";
    case SystemProgram::kCmd:
      return "cmd.exe";
  }
  return "";
}

}  // namespace velmora::platform
