// What every request to the maker's service shares: the time-outs, the device
// identity headers and the reading of a response into text.
//
// The device headers come from hwid.txt (created when missing), the registry
// and the environment, read again for every request; nothing is cached.
//
// Thread rules: any thread. The device identifier is made once: under a lock
// in this process, and as a file created only where none stands, read back
// after, across processes.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/common/result.h"
#include "native/common/url.h"
#include "native/platform/http.h"

namespace velmora {

inline constexpr std::chrono::milliseconds SUBSCRIPTION_HTTP_TIMEOUT{12000};
// The longest bodies read, far above real ones: a subscription of some
// thousand servers is below 2 MiB, a status answer a few KiB.
inline constexpr std::size_t SUBSCRIPTION_MAX_BODY = std::size_t{8} << 20;
inline constexpr std::size_t OVERVIEW_MAX_BODY = std::size_t{2} << 20;
inline constexpr std::string_view DEVICE_USER_AGENT = "Velmora-VPN/0.1.8";

// The device identifier: hwid.txt's trimmed text, or a new one (32 lower-case
// hex digits of a random UUID, no line end) when the file is missing,
// unreadable, not UTF-8 or blank. The new one replaces such a file only
// where no other process put its own first; the file's identifier is then
// taken. Never fails: a failed write is ignored and the new one returned.
std::string load_or_create_hwid();

// "Windows " + DisplayVersion, or "Windows".
std::string read_os_version_header();

// "Desktop/" + the board or product name, else + COMPUTERNAME, else "Desktop".
std::string read_device_model_header();

// Appends x-hwid, x-device-os, x-ver-os, x-device-model and user-agent.
void add_device_headers(std::vector<platform::HttpHeader>& headers);

// The subscription token of a link: the last segment of the parsed URL's
// path, percent-decoded and trimmed; "" when that is empty. A query or
// fragment is never part of it.
std::string url_path_token(const Url& url);

// "https://" + host + path + token, the token's bytes escaped as the one
// segment after `path` (which ends with "/"), so nothing in a token can leave
// that path. nullopt for a token that cannot stand as a segment ("", ".",
// "..").
std::optional<std::string> service_address(std::string_view host, std::string_view path,
                                           std::string_view token);

// "404 Not Found"; "199 <unknown status code>" for a code without a standard
// phrase.
std::string http_status_text(int status);

// The body as text for a 2xx status; otherwise "HTTP " + http_status_text;
// a body that could not be read gives "Не удалось прочитать тело ответа: " +
// the client's error.
[[nodiscard]] Result<std::string> read_response_text(platform::HttpResponse response);

}  // namespace velmora
