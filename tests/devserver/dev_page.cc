#include "tests/devserver/dev_page.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "native/platform/files.h"

namespace velmora::devserver {
namespace {

// The bridge's way to the devserver: one POST per call text, each sent once
// the one before has arrived, so the calls reach the bridge in order.
constexpr char kPostFunction[] =
    "(() => { let last = Promise.resolve(); return (t) => { last = last.then(() => "
    "fetch('/__page/call', { method: 'POST', body: t })).catch(() => undefined); }; })()";

// Fetches the scripts after the `next`-th and runs them in order, for ever.
std::string pump_script(size_t next) {
  return "(() => {\n"
         "  let next = " + std::to_string(next) + ";\n"
         "  const pump = async () => {\n"
         "    for (;;) {\n"
         "      try {\n"
         "        const batch = await (await fetch(`/__page/scripts?after=${next}`)).json();\n"
         "        for (const script of batch.scripts) {\n"
         "          try { (0, eval)(script); } catch (e) { console.error(e); }\n"
         "        }\n"
         "        next = batch.next;\n"
         "      } catch {\n"
         "        await new Promise((resolve) => setTimeout(resolve, 500));\n"
         "      }\n"
         "    }\n"
         "  };\n"
         "  void pump();\n"
         "})();\n";
}

std::string_view mime_of(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

// Only plain file names below the folder: no "..", no empty or dot segments.
std::optional<std::filesystem::path> file_below(const std::filesystem::path& dir, std::string_view url_path) {
  std::filesystem::path out = dir;
  size_t start = 1;
  while (start <= url_path.size()) {
    size_t end = url_path.find('/', start);
    if (end == std::string_view::npos) end = url_path.size();
    const std::string_view part = url_path.substr(start, end - start);
    if (part.empty() || part.front() == '.' || part.find('\\') != std::string_view::npos ||
        part.find('%') != std::string_view::npos) {
      return std::nullopt;
    }
    out /= std::string(part);
    start = end + 1;
  }
  return out;
}

// The page's files in `dir`; "/" is "/index.html", and a path that is not
// plain names is no file.
AssetSource files_in(std::filesystem::path dir) {
  return [dir = std::move(dir)](std::string_view path) -> Result<std::optional<LoadedAsset>> {
    std::optional<std::filesystem::path> target = file_below(dir, path == "/" ? "/index.html" : path);
    if (!target) return std::optional<LoadedAsset>();
    Result<std::optional<std::string>> bytes = platform::read_file(*target);
    if (!bytes) return bytes.err();
    if (!*bytes) return std::optional<LoadedAsset>();
    return std::optional<LoadedAsset>(LoadedAsset{std::string(mime_of(*target)), std::move(**bytes)});
  };
}

// The document that sent a request: its Origin (the page's address is the
// origin followed by "/"), else its Referer; empty when it names none.
std::string source_of(const HttpRequest& request) {
  if (auto origin = request.headers.find("origin"); origin != request.headers.end()) return origin->second + "/";
  if (auto referer = request.headers.find("referer"); referer != request.headers.end()) return referer->second;
  return "";
}

size_t after_of(const std::string& query) {
  constexpr std::string_view key = "after=";
  const size_t at = query.find(key);
  if (at == std::string::npos) return 0;
  return std::strtoull(query.c_str() + at + key.size(), nullptr, 10);
}

}  // namespace

void ScriptLog::push(std::string script) {
  {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
  }
  wake_.notify_all();
}

size_t ScriptLog::size() const {
  std::lock_guard lock(mutex_);
  return scripts_.size();
}

Json ScriptLog::after(size_t seen) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, std::chrono::seconds(20), [&] { return scripts_.size() > seen; });
  Json list = Json::array();
  for (size_t i = seen; i < scripts_.size(); ++i) list.push_back(scripts_[i]);
  return Json{{"next", std::max(seen, scripts_.size())}, {"scripts", std::move(list)}};
}

DevPage::DevPage(Bridge& bridge, std::string origin, TaskQueue& ui, std::filesystem::path ui_dir)
    : PageHost(bridge, std::move(origin), [&ui](std::function<void()> task) { ui.push(std::move(task)); },
               files_in(ui_dir)),
      ui_(ui),
      ui_dir_(std::move(ui_dir)) {
  add_bridge_script(kPostFunction);
}

std::optional<HttpReply> DevPage::handle(const HttpRequest& request) {
  const std::string& path = request.path;
  if (request.method == "POST" && path == "/__page/call") {
    // Queued before the answer, so the calls reach the bridge in the order
    // they arrived.
    ui_.push([this, source = source_of(request), text = request.body] { take_call(source, text); });
    return json_reply(nullptr);
  }
  if (request.method != "GET") return std::nullopt;
  if (path == "/__page/scripts") return json_reply(scripts_.after(after_of(request.query)));
  if (path == "/" || path == "/index.html") return run_on(ui_, [this] { return page(); });
  if (path.starts_with("/__")) return std::nullopt;
  if (!file_below(ui_dir_, path)) return error_reply(403, "forbidden path");
  return run_on(ui_, [this, &path] { return file(path); });
}

HttpReply DevPage::file(const std::string& path) const {
  AssetAnswer answer = *answer_request(page_address(path));
  if (answer.status != 200) return error_reply(answer.status, answer.reason);
  return HttpReply{answer.status, std::move(answer.content_type), std::move(answer.body)};
}

// On the UI thread, so that the pump starts after the last script queued
// before the page was served. Each page served is a new document.
HttpReply DevPage::page() {
  AssetAnswer answer = *answer_request(page_address("index.html"));
  if (answer.status != 200) return error_reply(answer.status, std::string(answer.reason) + " (build ui/ first)");
  std::string& html = answer.body;
  const size_t head = html.find("<head>");
  if (head == std::string::npos) return error_reply(500, "index.html has no <head>");
  std::string scripts;
  for (const std::string& script : start_scripts_) scripts += "<script>" + script + "</script>";
  scripts += "<script>" + pump_script(scripts_.size()) + "</script>";
  html.insert(head + 6, scripts);
  new_document();
  return HttpReply{200, std::move(answer.content_type), std::move(html)};
}

}  // namespace velmora::devserver
