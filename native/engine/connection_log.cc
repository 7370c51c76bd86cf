#include "native/engine/connection_log.h"

#include <utility>

#include "native/common/text.h"

namespace velmora {

namespace {

constexpr char kEscape = '\x1b';

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

SharedLog make_shared_log() { return std::make_shared<Guarded<LogLines>>(); }

// Bytewise is enough: every byte that matters here is ASCII, and ASCII bytes
// never occur inside a multi-byte UTF-8 sequence.
std::string sanitize_log_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') continue;
    if (c != kEscape) {
      out.push_back(c);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '[') {
      size_t j = i + 2;
      while (j < text.size() && !is_ascii_letter(text[j])) ++j;
      i = j;  // the letter (or the end) is consumed with the sequence
    }
  }
  return out;
}

void append_log_str(const SharedLog& log, std::string_view line) {
  const std::string clean = sanitize_log_line(line);
  const std::string_view kept = trim(clean);
  if (kept.empty()) return;
  auto lines = log->lock();
  if (lines.broken()) return;
  lines->emplace_back(kept);
  while (lines->size() > MAX_LOG_LINES) lines->pop_front();
}

void append_log_line(const SharedLog& log, std::string line) { append_log_str(log, line); }

void read_core_output(SharedLog log, platform::PipeReader pipe) {
  std::string buffer(CORE_OUTPUT_BUFFER_SIZE, '\0');
  std::string line;
  bool ended = false;
  while (!ended) {
    auto n = pipe.read(buffer.data(), buffer.size());
    if (!n.ok()) return;
    ended = *n == 0;
    std::string_view chunk(buffer.data(), *n);
    // Complete lines, then (at the end of the stream) the unterminated rest.
    for (;;) {
      const size_t lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        line.append(chunk);
        break;
      }
      line.append(chunk.substr(0, lf));
      chunk.remove_prefix(lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!validate_utf8(line).ok()) return;
      append_log_line(log, std::move(line));
      line.clear();
    }
    if (ended && !line.empty()) {
      if (!validate_utf8(line).ok()) return;
      append_log_line(log, std::move(line));
    }
  }
}

}  // namespace velmora
