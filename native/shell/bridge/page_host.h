// The page host: what every view of the interface's page does with it,
// written once for the web views (WebKitGTK, WebView2) and velmora-devserver's
// page in a browser. It owns the page's origin and its addresses, the path of
// a call (the sending document checked against the origin, the bridge, the
// answer back to the page), events, the bridge's start script and the answers
// to requests for the page's files. A backend derives from it and provides the
// few things only its view can do: run a script in the page and add a script
// that runs before the page's own; it hands the constructor its way of posting
// to the UI thread, and answers a file request and refuses a navigation as
// this host decides. It tells the host when its view commits a new document
// of the page (new_document): each document numbers its calls from 1, so
// the answers to an earlier document's calls, which may still be running
// when a failed renderer's page is reloaded, are dropped, never run in the
// new one.
//
// Thread rules: a host is made, used and dropped on its UI thread; only the
// answers of the bridge arrive on other threads, and they reach the page
// through the posted task, which finds a dropped host gone and does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "native/shell/assets/embedded_assets.h"
#include "native/shell/bridge/bridge.h"

namespace velmora {

// Runs a task on the UI thread soon; callable from any thread.
using PostToUi = std::function<void(std::function<void()>)>;

// True for an address of the page at `origin` (its scheme and host): the
// origin followed by "/".
bool is_address_of(std::string_view origin, std::string_view address);

// The Content-Type of a file of the page: texts (and SVG, a text) are UTF-8.
std::string asset_content_type(std::string_view mime);

// The answer to a request for a file of the page: 200 with the file, 404
// (no such file: no body) or 500 (the stored file is damaged).
struct AssetAnswer {
  int status = 200;
  std::string_view reason;  // "OK", "Not Found", "Internal Server Error"
  std::string content_type;  // empty without a body
  std::string body;
};

// Where a file of the page comes from: the file at a path ("/" is
// "/index.html"), nullopt when there is none; an error when it cannot be
// read.
using AssetSource = std::function<Result<std::optional<LoadedAsset>>(std::string_view path)>;

// The answer for a file as a source found it (or not, or failed to read it).
AssetAnswer answer_asset(Result<std::optional<LoadedAsset>> asset);

class PageHost {
 public:
  // `origin` is the page's scheme and host ("https://velmora.invalid");
  // `bridge` must outlive the host; `post` may be called from any thread at
  // any time, also after the host is gone; the page's files come from
  // `assets` (the web views: load_asset, the embedded interface).
  PageHost(Bridge& bridge, std::string origin, PostToUi post, AssetSource assets);
  virtual ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  const std::string& origin() const { return origin_; }

  // True for an address of the page: the origin followed by "/". Navigation
  // goes only there; the backend refuses everything else (in the main frame,
  // in frames, and every new window).
  bool is_page_address(std::string_view address) const { return is_address_of(origin_, address); }

  // The address of the page's file at `path` ("/index.html" or
  // "index.html").
  std::string page_address(std::string_view path) const;

  // The answer to a request for `address`; nullopt when it is not an
  // address of the page (the backend leaves it alone). Query and fragment
  // do not count.
  std::optional<AssetAnswer> answer_request(std::string_view address) const;

  // A call text from the document at `source`: dropped unless that is the
  // page, else handed to the bridge; the answer reaches the page as a script
  // (resolve_script) run on the UI thread, as long as this host lives and
  // its view shows the document that made the call.
  void take_call(std::string_view source, std::string_view text);

  // Sends an event to the page (emit_script).
  void emit(std::string_view event, std::string_view payload_json) { run_script(emit_script(event, payload_json)); }

 protected:
  // What the view's callbacks hold, as they may outlive the host: empty once
  // it is gone. Locked on the UI thread only.
  using Ref = std::weak_ptr<PageHost*>;
  Ref ref() const { return self_; }
  // The host behind `ref`, or nullptr.
  template <typename Host>
  static Host* lock(const Ref& ref) {
    std::shared_ptr<PageHost*> alive = ref.lock();
    return alive ? static_cast<Host*>(*alive) : nullptr;
  }

  // Told once a start script is in place (Ok), or why it could not be
  // added; a view that adds it at once tells at once.
  using ScriptAdded = std::function<void(Status)>;

  // Adds the bridge's script (bootstrap_script) to run before any of the
  // page's own in every document of the page; `post_function` is the
  // view's way to send a call text (a JavaScript function expression). A
  // view loads the page only once `added` has been told Ok.
  void add_bridge_script(std::string_view post_function, ScriptAdded added = [](Status) {}) {
    add_start_script(bootstrap_script(post_function), std::move(added));
  }

  // The view has committed a new document (the page loaded or reloaded):
  // calls taken from now on are its own, and the answers to those taken
  // before are dropped. Called before the document's first script runs.
  void new_document() { ++document_; }

  // Primitives of the backend, called on the UI thread.
  virtual void run_script(const std::string& script) = 0;
  virtual void add_start_script(const std::string& script, ScriptAdded added) = 0;

 private:
  Bridge& bridge_;
  std::string origin_;
  PostToUi post_;
  AssetSource assets_;
  // The answers' way back: they hold it weakly, and only the UI thread
  // locks it, so a host is never used or dropped elsewhere.
  std::shared_ptr<PageHost*> self_;
  // The document the view shows, counted from the first (UI thread only).
  std::uint64_t document_ = 0;
};

}  // namespace velmora
