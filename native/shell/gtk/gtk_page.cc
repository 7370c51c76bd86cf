#include "native/shell/gtk/gtk_page.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "native/shell/assets/embedded_assets.h"

namespace velmora {
namespace {

constexpr char kScheme[] = "velmora-ui";
constexpr char kMessageHandler[] = "velmora";
// The script world of the message handler; page scripts never run in it.
constexpr char kBridgeWorld[] = "velmora-bridge";
// Marks the page's calls among the window's messages.
constexpr std::string_view kCallPrefix = "velmora-call:";

// Diagnosis: the page's first painted frame and its visibility changes,
// written to the console. The second animation frame after the page is
// built comes once the first frame showing it has been drawn; a hidden page
// gets no frames.
constexpr char kPageWatchScript[] =
    "addEventListener('DOMContentLoaded', () => requestAnimationFrame(() => "
    "requestAnimationFrame(() => console.info('velmora: page painted'))));"
    "document.addEventListener('visibilitychange', () => "
    "console.info('velmora: page ' + document.visibilityState));";

// Runs in the bridge's world of the top frame only: forwards the calls that
// this very window posted, never a frame's.
std::string forwarder_script() {
  return "(() => {\n"
         "  if (window.top !== window || !location.href.startsWith(" +
         js_string_literal(PAGE_ORIGIN) + ")) return;\n"
         "  const handler = window.webkit.messageHandlers." + kMessageHandler + ";\n"
         "  const prefix = " + js_string_literal(kCallPrefix) + ";\n"
         "  window.addEventListener('message', (e) => {\n"
         "    if (e.source !== window || typeof e.data !== 'string' || !e.data.startsWith(prefix)) return;\n"
         "    handler.postMessage(e.data.slice(prefix.length));\n"
         "  });\n"
         "})();\n";
}

void add_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  Result<std::optional<LoadedAsset>> asset =
      load_asset(webkit_uri_scheme_request_get_path(request));
  if (!asset || !*asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s",
                                asset ? "not found" : asset.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes = new std::string(std::move((*asset)->bytes));
  GBytes* data = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); },
                                            bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(data)),
                                   (*asset)->mime.c_str());
  g_object_unref(stream);
  g_bytes_unref(data);
}

struct PageContext {
  Bridge* bridge;
  WebKitWebView* view;
};

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* page = static_cast<PageContext*>(data);
  const gchar* uri = webkit_web_view_get_uri(page->view);
  if (uri == nullptr || !is_page_uri(uri)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  const std::string call(text);
  g_free(text);
  // The view may be gone by the time the answer comes: hold a reference.
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref(page->view));
  auto release = std::shared_ptr<WebKitWebView>(view, [](WebKitWebView* v) { g_object_unref(v); });
  page->bridge->handle(call, [release](std::optional<std::int64_t> id, CommandAnswer answer) {
    if (!id) {
      std::fprintf(stderr, "velmora: unanswerable bridge call: %s\n",
                   answer ? "" : answer.error().c_str());
      return;
    }
    post_to_ui([release, script = resolve_script(*id, answer)] {
      webkit_web_view_evaluate_javascript(release.get(), script.c_str(), -1, nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    });
  });
}

bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return true;
    default:
      return false;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return keep_editing_items(menu) ? FALSE : TRUE;  // TRUE: no menu
}

// Navigation stays on the page's origin, in every frame; no new windows.
gboolean keep_on_page(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && is_page_uri(uri)) return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void post_to_ui(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool is_page_uri(std::string_view uri) { return uri.starts_with(PAGE_ORIGIN); }

bool keep_editing_items(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> dropped;
  for (GList* at = webkit_context_menu_get_items(menu); at != nullptr; at = at->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(at->data);
    if (webkit_context_menu_item_is_separator(item) ||
        !is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
      dropped.push_back(item);
    }
  }
  for (WebKitContextMenuItem* item : dropped) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) > 0;
}

WebKitWebView* create_page_view(Bridge& bridge, const PageViewOptions& options) {
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, &serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* page = new PageContext{&bridge, nullptr};
  g_signal_connect_data(content, "script-message-received::velmora",
                        G_CALLBACK(&on_script_message), page,
                        [](gpointer data, GClosure*) { delete static_cast<PageContext*>(data); },
                        GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_in_world(content, kMessageHandler,
                                                                       kBridgeWorld);
  add_script(content, forwarder_script(), kBridgeWorld);
  add_script(content,
             bootstrap_script("t => window.postMessage(" + js_string_literal(kCallPrefix) +
                              " + t, '*')"),
             nullptr);
  if (options.log_console) add_script(content, kPageWatchScript, nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  page->view = view;
  g_object_unref(context);
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&keep_on_page), nullptr);
  // No browser chrome: no inspector, a context menu for editing only.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), FALSE);
  g_signal_connect(view, "context-menu", G_CALLBACK(&on_context_menu), nullptr);
  if (options.log_console) {
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view),
                                                                TRUE);
  }
  return view;
}

void load_page(WebKitWebView* view, std::string_view page_path) {
  std::string_view relative = page_path;
  if (relative.starts_with('/')) relative.remove_prefix(1);
  const std::string page = std::string(PAGE_ORIGIN) + std::string(relative);
  webkit_web_view_load_uri(view, page.c_str());
}

}  // namespace velmora
