#include "native/shell/app/launch_message.h"

#include <cstdint>
#include <utility>

#include "native/common/text.h"

namespace velmora {
namespace {

constexpr std::size_t kNumberSize = 4;

void append_number(std::string& out, std::size_t n) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
}

void append_text(std::string& out, std::string_view text) {
  append_number(out, text.size());
  out.append(text);
}

// Reads a number off the front of `in`.
std::optional<std::uint32_t> take_number(std::string_view& in) {
  if (in.size() < kNumberSize) return std::nullopt;
  std::uint32_t n = 0;
  for (std::size_t i = 0; i < kNumberSize; ++i) n |= std::uint32_t{static_cast<unsigned char>(in[i])} << (8 * i);
  in.remove_prefix(kNumberSize);
  return n;
}

// Reads a text off the front of `in`.
std::optional<std::string> take_text(std::string_view& in, LaunchTexts texts) {
  const std::optional<std::uint32_t> size = take_number(in);
  if (!size || *size > in.size()) return std::nullopt;
  const std::string_view text = in.substr(0, *size);
  if (texts == LaunchTexts::kUtf8 && !validate_utf8(text)) return std::nullopt;
  in.remove_prefix(*size);
  return std::string(text);
}

}  // namespace

std::string encode_launch(const SecondLaunch& launch) {
  std::string out;
  append_number(out, launch.args.size());
  append_text(out, launch.working_dir);
  for (const std::string& arg : launch.args) append_text(out, arg);
  return out;
}

std::optional<SecondLaunch> decode_launch(std::string_view message, LaunchTexts texts) {
  if (message.size() > kMaxLaunchMessage) return std::nullopt;
  const std::optional<std::uint32_t> count = take_number(message);
  // Each argument takes at least its length.
  if (!count || *count > message.size() / kNumberSize) return std::nullopt;
  std::optional<std::string> dir = take_text(message, texts);
  if (!dir) return std::nullopt;
  SecondLaunch launch;
  launch.working_dir = std::move(*dir);
  launch.args.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    std::optional<std::string> arg = take_text(message, texts);
    if (!arg) return std::nullopt;
    launch.args.push_back(std::move(*arg));
  }
  if (!message.empty()) return std::nullopt;
  return launch;
}

}  // namespace velmora
