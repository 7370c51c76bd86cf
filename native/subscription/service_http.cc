#include "native/subscription/service_http.h"

#include <array>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "native/common/text.h"
#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "native/platform/random.h"
#include "native/platform/registry.h"

namespace velmora {
namespace {

std::filesystem::path hwid_file() {
  // A value that is not valid Unicode counts as unset.
  std::optional<std::filesystem::path> dir;
  if (platform::env_var("APPDATA")) dir = platform::env_path("APPDATA");
  return dir.value_or(platform::temp_dir()) / "Velmora" / "hwid.txt";
}

std::string new_hwid() {
  std::array<unsigned char, 16> b{};
  platform::fill_random(b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// hwid.txt's trimmed text as read; nullopt when the file is missing,
// unreadable, not UTF-8 or blank.
std::optional<std::string> usable_hwid(const Result<std::optional<std::string>>& bytes) {
  if (!bytes || !*bytes || !validate_utf8(**bytes)) return std::nullopt;
  std::string_view id = trim(**bytes);
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

// Takes away an hwid.txt that could not be used, so that a new one can be
// created in its place: moved aside under a name of its own, then deleted.
// What was moved is put back when another process had meanwhile created its
// identifier there.
void remove_unusable_hwid(const std::filesystem::path& path) {
  std::filesystem::path aside = path;
  aside += ".unusable-" + new_hwid();
  std::error_code ignored;
  std::filesystem::rename(path, aside, ignored);
  if (ignored) return;
  Result<std::optional<std::string>> moved = platform::read_file(aside);
  if (usable_hwid(moved)) (void)platform::create_file_if_absent(path, **moved);
  std::filesystem::remove(aside, ignored);
}

// A text value of HKEY_LOCAL_MACHINE\<key>; nullopt when anything is missing
// or not text.
std::optional<std::string> machine_text(const std::optional<platform::RegistryKey>& key,
                                        std::string_view name) {
  if (!key) return std::nullopt;
  Result<std::optional<platform::RegistryValue>> v = key->value(name);
  if (!v || !*v) return std::nullopt;
  return platform::registry_text(**v);
}

std::optional<platform::RegistryKey> open_machine_key(std::string_view path) {
  Result<platform::RegistryKey> root =
      platform::RegistryKey::open_root(platform::RegistryRoot::kLocalMachine, platform::RegistryView::kDefault);
  if (!root) return std::nullopt;
  Result<platform::RegistryKey> key = root->open(path);
  if (!key) return std::nullopt;
  return std::move(*key);
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace

std::string load_or_create_hwid() {
  // One creation at a time in this process; other processes are met by the
  // create-if-absent below.
  static std::mutex creating;
  std::lock_guard hold(creating);
  const std::filesystem::path path = hwid_file();
  const Result<std::optional<std::string>> bytes = platform::read_file(path);
  if (std::optional<std::string> id = usable_hwid(bytes)) return *std::move(id);
  if (!bytes || *bytes) remove_unusable_hwid(path);
  (void)platform::make_directories(path.parent_path());
  std::string id = new_hwid();
  (void)platform::create_file_if_absent(path, id);
  // Whoever created the file first, its identifier is everyone's.
  return usable_hwid(platform::read_file(path)).value_or(std::move(id));
}

std::string read_os_version_header() {
  std::optional<std::string> release =
      machine_text(open_machine_key("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"), "DisplayVersion");
  return release ? "Windows " + *release : "Windows";
}

std::string read_device_model_header() {
  const std::optional<platform::RegistryKey> bios = open_machine_key("HARDWARE\\DESCRIPTION\\System\\BIOS");
  for (std::string_view name : {"BaseBoardProduct", "SystemProductName"}) {
    if (std::optional<std::string> model = machine_text(bios, name)) {
      std::string_view trimmed = trim(*model);
      if (!trimmed.empty()) return "Desktop/" + std::string(trimmed);
    }
  }
  if (std::optional<std::string> computer = platform::env_var("COMPUTERNAME")) return "Desktop/" + *computer;
  return "Desktop";
}

void add_device_headers(std::vector<platform::HttpHeader>& headers) {
  std::string os_version = read_os_version_header();
  std::string hwid = load_or_create_hwid();
  headers.push_back({"x-hwid", std::move(hwid)});
  headers.push_back({"x-device-os", "Windows"});
  headers.push_back({"x-ver-os", std::move(os_version)});
  headers.push_back({"x-device-model", read_device_model_header()});
  headers.push_back({"user-agent", std::string(DEVICE_USER_AGENT)});
}

std::string url_path_token(const Url& url) {
  if (url.opaque_path || url.path.empty()) return "";
  const std::string segment = percent_decode(url.path.back());
  return std::string(trim(segment));
}

std::optional<std::string> service_address(std::string_view host, std::string_view path,
                                           std::string_view token) {
  if (token.empty()) return std::nullopt;
  std::optional<std::string> segment = percent_encode_path_segment(token);
  if (!segment) return std::nullopt;
  return "https://" + std::string(host) + std::string(path) + *segment;
}

std::string http_status_text(int status) {
  return std::to_string(status) + " " + std::string(reason_phrase(status));
}

Result<std::string> read_response_text(platform::HttpResponse response) {
  if (response.status < 200 || response.status > 299) {
    return Err("HTTP " + http_status_text(response.status));
  }
  if (!response.body) return Err("Не удалось прочитать тело ответа: " + response.body.error());
  return decode_utf8_lossy(*response.body);
}

}  // namespace velmora
