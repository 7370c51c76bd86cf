// The message in which a second launch hands its arguments and working
// folder to the running instance, the same for both desktop shells; each
// shell carries it its own way (a Unix socket, WM_COPYDATA), which is not
// this file's concern.
//
// The message: the number of arguments, then the working folder and each
// argument as a text; a number is 4 bytes, little-endian, and a text its
// length in bytes (a number) followed by its bytes. Texts travel byte for
// byte, NUL included. A message is at most kMaxLaunchMessage bytes, and is
// whole: a text that runs past its end, or a byte after its last text, makes
// it no message.
//
// Thread rules: pure functions.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "native/shell/app/shell.h"

namespace velmora {

// What both guards call, on the UI thread, for every launch handed over.
using LaunchHandler = std::function<void(const SecondLaunch&)>;

inline constexpr std::size_t kMaxLaunchMessage = std::size_t{1} << 20;

// What the texts of a message may hold: any bytes (arguments of a Unix
// program), or well-formed UTF-8 only (a Windows program's, which come from
// its UTF-16 command line).
enum class LaunchTexts { kBytes, kUtf8 };

std::string encode_launch(const SecondLaunch& launch);

// nullopt for anything but one whole message within the limit whose texts
// are what `texts` allows.
std::optional<SecondLaunch> decode_launch(std::string_view message, LaunchTexts texts);

}  // namespace velmora
