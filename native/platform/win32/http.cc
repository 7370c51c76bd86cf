// WinHTTP implementation of the HTTP client (see native/platform/http.h).
#include "native/platform/http.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "native/platform/http_common.h"
#include "native/platform/os_error.h"
#include "native/platform/win32/wide.h"

namespace velmora::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct InternetHandleCloser {
  void operator()(HINTERNET h) const { ::WinHttpCloseHandle(h); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleCloser>;

Err last_error() { return Err(os_error_text(last_os_error())); }
Err timed_out() { return Err(os_error_text(ERROR_WINHTTP_TIMEOUT)); }

// A network call's failure; once the budget is spent it is the time-out,
// whatever code the phase that ran out reported.
Err exchange_error(Clock::time_point deadline) { return Clock::now() >= deadline ? timed_out() : last_error(); }

// WinHTTP takes headers as UTF-16 and sends them as UTF-8, so UTF-8 values
// go out as the caller's bytes.
std::wstring header_line(std::string_view name, std::string_view value) {
  std::string line(name);
  line += ": ";
  line += value;
  return win32::widen(line);
}

bool add_header(HINTERNET request, const std::wstring& line) {
  return ::WinHttpAddRequestHeaders(request, line.c_str(), static_cast<DWORD>(line.size()), WINHTTP_ADDREQ_FLAG_ADD);
}

// Every phase of the request may take at most what is left of the budget;
// false once nothing is left (the phases then get 1 ms, as 0 means forever).
bool limit_to(HINTERNET request, Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  const int ms = static_cast<int>(std::clamp<long long>(left, 1, INT_MAX));
  DWORD response_ms = static_cast<DWORD>(ms);
  const bool set = ::WinHttpSetTimeouts(request, ms, ms, ms, ms) &&
                   ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms,
                                      sizeof(response_ms));
  return set && left > 0;
}

// WinHTTP follows redirects inside one call, with its time-outs counted
// afresh for each hop; before each hop they are cut to what is left.
void CALLBACK on_redirect(HINTERNET request, DWORD_PTR context, DWORD, LPVOID, DWORD) {
  limit_to(request, *reinterpret_cast<const Clock::time_point*>(context));
}

Result<std::wstring> query_text(HINTERNET request, DWORD what) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return last_error();
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return last_error();
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

std::optional<DWORD> query_number(HINTERNET request, DWORD what) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (!::WinHttpQueryHeaders(request, what | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &value, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  return value;
}

// The body to its end, at most `max_body` bytes; a stream that ends before
// its Content-Length is a lost connection, not a shorter body.
Result<std::string> read_body(HINTERNET request, Clock::time_point deadline, std::size_t max_body) {
  const auto length = query_number(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (length && *length > max_body) return Err(http_body_limit_error(max_body));
  std::string body;
  char buf[16384];
  for (;;) {
    if (!limit_to(request, deadline)) return timed_out();
    DWORD n = 0;
    if (!::WinHttpReadData(request, buf, sizeof buf, &n)) return exchange_error(deadline);
    if (n == 0) break;
    if (n > max_body - body.size()) return Err(http_body_limit_error(max_body));
    body.append(buf, n);
  }
  if (length && body.size() < *length) {
    return Err(os_error_text(ERROR_WINHTTP_CONNECTION_ERROR));
  }
  return body;
}

}  // namespace

struct HttpClient::Impl {
  InternetHandle session;
  HttpClientOptions options;
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(const HttpClientOptions& options) {
  auto impl = std::make_unique<Impl>();
  // No user agent of our own and no proxy, whatever the system settings say.
  impl->session.reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0));
  if (!impl->session) return last_error();
  const HttpTestRouting routing = current_http_test_routing();
  impl->options = options;
  impl->options.timeout = routing.timeout.value_or(options.timeout);
  impl->options.https_only = options.https_only && !routing.plain_http;
  return HttpClient(std::move(impl));
}

Result<HttpResponse> HttpClient::get(std::string_view url, const std::vector<HttpHeader>& headers) {
  const HttpClientOptions& options = impl_->options;
  const Clock::time_point deadline = Clock::now() + options.timeout;
  Result<Url> target_url = request_url(url, options.https_only);
  if (!target_url) return target_url.err();
  for (const HttpHeader& h : headers) {
    if (Status st = check_header(h); !st) return st.err();
  }

  // Server, port and target are the parser's reading, handed over in parts:
  // WinHTTP parses no link. The fragment stays with the client.
  const bool secure = target_url->scheme == "https";
  const std::wstring host = win32::widen(*target_url->host);
  const INTERNET_PORT port = target_url->port.value_or(secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  const std::wstring target = win32::widen(target_url->pathname() +
                                           (target_url->query ? "?" + *target_url->query : std::string()));

  InternetHandle connection(::WinHttpConnect(impl_->session.get(), host.c_str(), port, 0));
  if (!connection) return last_error();
  InternetHandle request(::WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return last_error();
  HINTERNET r = request.get();

  DWORD policy = options.https_only ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                    : WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
  DWORD max_redirects = 10;
  // No cookies, and no connection kept for later: a body left unread at the
  // size limit ends with its connection.
  DWORD disable = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_KEEP_ALIVE;
  if (!::WinHttpSetOption(r, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy)) ||
      !::WinHttpSetOption(r, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &max_redirects, sizeof(max_redirects)) ||
      !::WinHttpSetOption(r, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable))) {
    return last_error();
  }
  const DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&deadline);
  if (!::WinHttpSetOption(r, WINHTTP_OPTION_CONTEXT_VALUE, const_cast<DWORD_PTR*>(&context), sizeof(context)) ||
      ::WinHttpSetStatusCallback(r, on_redirect, WINHTTP_CALLBACK_FLAG_REDIRECT, 0) ==
          WINHTTP_INVALID_STATUS_CALLBACK) {
    return last_error();
  }
  if (!add_header(r, L"Accept: */*")) return last_error();
  for (const HttpHeader& h : headers) {
    if (!add_header(r, header_line(h.name, h.value))) return last_error();
  }

  if (!limit_to(r, deadline)) return timed_out();
  if (!::WinHttpSendRequest(r, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return exchange_error(deadline);
  }
  if (!limit_to(r, deadline)) return timed_out();
  if (!::WinHttpReceiveResponse(r, nullptr)) return exchange_error(deadline);

  HttpResponse response;
  const auto status = query_number(r, WINHTTP_QUERY_STATUS_CODE);
  if (!status) return last_error();
  // Automatic redirects stop at the limit; a redirect left over is a failure.
  if (*status >= 300 && *status < 400 && query_text(r, WINHTTP_QUERY_LOCATION).ok()) {
    return Err(os_error_text(ERROR_WINHTTP_REDIRECT_FAILED));
  }
  response.status = static_cast<int>(*status);
  if (auto reason = query_text(r, WINHTTP_QUERY_STATUS_TEXT); reason.ok()) {
    response.reason = win32::narrow_lossy(*reason);
  }
  response.body = read_body(r, deadline, options.max_body);
  return response;
}

}  // namespace velmora::platform
