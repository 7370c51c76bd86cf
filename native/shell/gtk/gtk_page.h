// The interface's page in a WebKitGTK view: the backend of the page host
// (native/shell/bridge/page_host.h) that serves the embedded files through the
// "velmora-ui" scheme, carries the bridge's calls and answers, and keeps the
// view on that origin.
//
// The view has no browser chrome: no inspector, and a context menu that
// keeps only what edits text (WebKitGTK binds no reload, print or zoom keys
// of its own).
//
// Calls reach the bridge only from the main frame of the page's origin: the
// message handler lives in a script world of its own, which only the top
// frame's bridge script joins, and that script forwards only the messages
// its own window posted. Every navigation away from the origin (main frame,
// frames, new windows) is refused.
//
// Thread rules: UI (main) thread only, except post_to_ui (any thread); bridge
// answers are posted back to the UI thread.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

#include "native/shell/bridge/bridge.h"

namespace velmora {

// The origin the embedded page lives on; its addresses are the origin
// followed by "/".
inline constexpr std::string_view PAGE_ORIGIN = "velmora-ui://localhost";

// Runs `task` on the UI thread later; callable from any thread.
void post_to_ui(std::function<void()> task);

// True for an address on the page's origin.
bool is_page_uri(std::string_view uri);

// Leaves in `menu` only the items that edit text (cut, copy, paste, paste
// as plain text, delete, select all); false when none is left and no menu
// should open.
bool keep_editing_items(WebKitContextMenu* menu);

struct PageViewOptions {
  // Diagnosis: the page's console (with its first painted frame and its
  // visibility changes) on standard output.
  bool log_console = false;
};

// A new view wired to `bridge` (which must outlive it); nothing is loaded
// yet. The caller owns the floating reference, as with any new widget; the
// page host goes with the view.
WebKitWebView* create_page_view(Bridge& bridge, const PageViewOptions& options);

// Loads the embedded page into a view made by create_page_view.
void load_page(WebKitWebView* view, std::string_view page_path);

// Sends an event to the page of a view made by create_page_view.
void emit_to_page(WebKitWebView* view, std::string_view event, std::string_view payload_json);

}  // namespace velmora
