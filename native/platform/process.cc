#include "native/platform/process.h"

namespace velmora::platform {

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
