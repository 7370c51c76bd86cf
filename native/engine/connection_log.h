// The connection log: the newest 300 cleaned lines of what a start did and
// what the engine said, shared by the connection commands, the start pipeline
// and two reader threads per started engine.
//
// Thread rules: every append takes the log's mutex once, only for the append
// and the trimming to MAX_LOG_LINES; cleaning happens before. The connection
// lock may be held while taking the log's mutex, never the other way round.
// A log whose mutex is broken takes no more lines.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "native/common/lock.h"
#include "native/platform/process.h"

namespace velmora {

inline constexpr std::size_t MAX_LOG_LINES = 300;
inline constexpr std::size_t CORE_OUTPUT_BUFFER_SIZE = 8192;

using LogLines = std::deque<std::string>;
using SharedLog = std::shared_ptr<Guarded<LogLines>>;

SharedLog make_shared_log();

// Drops every carriage return and every escape: an escape and "[" take the
// rest of the control sequence with them, up to and including the first
// ASCII letter (or to the end when none follows).
std::string sanitize_log_line(std::string_view text);

// Cleans, trims and appends one line; a line that comes out empty is dropped.
// append_log_str is for fixed texts, append_log_line for composed ones.
void append_log_line(const SharedLog& log, std::string line);
void append_log_str(const SharedLog& log, std::string_view line);

// Reader thread body: the stream's lines into the log until it ends, fails
// or carries a line that is not UTF-8 (that line is not stored). The pipe is
// closed on return. The two names serve the engine's two streams.
void read_core_output(SharedLog log, platform::PipeReader pipe);
inline void read_core_stdout(SharedLog log, platform::PipeReader pipe) {
  read_core_output(std::move(log), std::move(pipe));
}
inline void read_core_stderr(SharedLog log, platform::PipeReader pipe) {
  read_core_output(std::move(log), std::move(pipe));
}

}  // namespace velmora
