// libcurl implementation of the HTTP client (see native/platform/http.h).
#include "native/platform/http.h"

#include <curl/curl.h>

#include <utility>

#include "native/platform/files.h"
#include "native/platform/host/curl_url.h"
#include "native/platform/http_common.h"

namespace velmora::platform {
namespace {

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) return false;
  list.release();
  list.reset(next);
  return true;
}

// What the header callback learns about the response being received.
struct Exchange {
  std::size_t max_body = 0;
  bool too_large = false;  // the body went over max_body and was cut off
  std::string body;
  int status = 0;
  std::string reason;
  bool headers_done = false;  // the blank line after the last status line arrived
  bool location = false;      // that response carries a Location (a redirect curl follows)
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  if (size * count > ex->max_body - ex->body.size()) {
    ex->too_large = true;
    return 0;  // curl ends the transfer with a write error
  }
  ex->body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    ex->headers_done = false;
    ex->location = false;
    ex->reason.clear();
    // "HTTP/1.1 404 Not Found"; HTTP/2 sends no phrase.
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      size_t sp2 = rest.find(' ');
      if (sp2 != std::string_view::npos) ex->reason = std::string(rest.substr(sp2 + 1));
    }
  } else if (line.empty()) {
    ex->headers_done = true;
  } else if (line.size() > 9 && curl_strnequal(line.data(), "location:", 9)) {
    ex->location = true;
  }
  return size * count;
}

std::string curl_error_text(CURLcode code, const char* buffer) {
  if (buffer[0] != '\0') return buffer;
  return curl_easy_strerror(code);
}

}  // namespace

struct HttpClient::Impl {
  CURL* curl = nullptr;
  HttpClientOptions options;
  HttpTestRouting routing;
  Slist connect_to;
  ~Impl() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(const HttpClientOptions& options) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return Err(curl_easy_strerror(global));
  auto impl = std::make_unique<Impl>();
  impl->curl = curl_easy_init();
  if (impl->curl == nullptr) return Err("curl_easy_init failed");
  impl->routing = current_http_test_routing();
  impl->options = options;
  impl->options.timeout = impl->routing.timeout.value_or(options.timeout);
  impl->options.https_only = options.https_only && !impl->routing.plain_http;
  if (!impl->routing.ca_file.empty()) {
    Result<std::optional<std::string>> ca = read_file(impl->routing.ca_file);
    if (!ca) return Err("cannot read CA file " + impl->routing.ca_file + ": " + ca.error());
    if (!*ca) return Err("CA file not found: " + impl->routing.ca_file);
  }
  for (const HttpConnectTo& c : impl->routing.connect_to) {
    if (!append(impl->connect_to, c.host + ":" + std::to_string(c.port) + ":" + c.to_host + ":" +
                                      std::to_string(c.to_port))) {
      return Err("out of memory");
    }
  }
  return HttpClient(std::move(impl));
}

Result<HttpResponse> HttpClient::get(std::string_view url, const std::vector<HttpHeader>& headers) {
  CURL* c = impl_->curl;
  const HttpClientOptions& options = impl_->options;
  Result<Url> target = request_url(url, options.https_only);
  if (!target) return target.err();
  Result<CurlUrl> curl_url = curl_url_of(*target);
  if (!curl_url) return curl_url.err();
  Slist header_list;
  for (const HttpHeader& h : headers) {
    if (Status st = check_header(h); !st) return st.err();
    // "name;" is curl's spelling of a header with an empty value.
    if (!append(header_list, h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) {
      return Err("out of memory");
    }
  }

  Exchange ex;
  ex.max_body = options.max_body;
  char error[CURL_ERROR_SIZE] = {0};
  const char* protocols = options.https_only ? "https" : "http,https";
  curl_easy_reset(c);
  curl_easy_setopt(c, CURLOPT_CURLU, curl_url->get());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // "" also overrides the proxy environment variables
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!impl_->routing.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, impl_->routing.ca_file.c_str());
  }
  if (impl_->connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, impl_->connect_to.get());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  const CURLcode code = curl_easy_perform(c);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(c, CURLOPT_CURLU, nullptr);

  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  const bool final_response = ex.headers_done && !(status >= 300 && status < 400 && ex.location);
  if (code != CURLE_OK && !final_response) return Err(curl_error_text(code, error));

  HttpResponse response;
  response.status = static_cast<int>(status);
  response.reason = std::move(ex.reason);
  if (ex.too_large) {
    response.body = Err(http_body_limit_error(options.max_body));
  } else if (code != CURLE_OK) {
    response.body = Err(curl_error_text(code, error));
  } else {
    response.body = std::move(ex.body);
  }
  return response;
}

}  // namespace velmora::platform
