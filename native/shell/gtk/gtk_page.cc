#include "native/shell/gtk/gtk_page.h"

#include <string>
#include <utility>
#include <vector>

#include "native/shell/assets/embedded_assets.h"
#include "native/shell/bridge/page_host.h"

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
         js_string_literal(std::string(PAGE_ORIGIN) + "/") + ")) return;\n"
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

// The page in one view: lives as long as the view (its data) and is
// dropped with it, on the UI thread.
class GtkPage final : public PageHost {
 public:
  GtkPage(Bridge& bridge, WebKitWebView* view, WebKitWebContext* context, WebKitUserContentManager* content)
      : PageHost(bridge, std::string(PAGE_ORIGIN), &post_to_ui, &load_asset),
        view_(view),
        content_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))) {
    message_handler_ = g_signal_connect_data(
        content_, "script-message-received::velmora", G_CALLBACK(&GtkPage::on_script_message),
        new Ref(ref()), [](gpointer data, GClosure*) { delete static_cast<Ref*>(data); }, GConnectFlags{});
    webkit_web_context_register_uri_scheme(context, kScheme, &GtkPage::serve, new Ref(ref()),
                                           [](gpointer data) { delete static_cast<Ref*>(data); });
    add_bridge_script("t => window.postMessage(" + js_string_literal(kCallPrefix) + " + t, '*')");
  }
  ~GtkPage() override {
    g_signal_handler_disconnect(content_, message_handler_);
    g_object_unref(content_);
  }

  // The view's data that holds its page.
  static constexpr char kPageKey[] = "velmora-page";
  static GtkPage* of(WebKitWebView* view) { return static_cast<GtkPage*>(g_object_get_data(G_OBJECT(view), kPageKey)); }

  // Files of the "velmora-ui" scheme; the context may outlive the page.
  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    GtkPage* page = lock<GtkPage>(*static_cast<Ref*>(data));
    std::optional<AssetAnswer> answer;
    if (page != nullptr) answer = page->answer_request(webkit_uri_scheme_request_get_uri(request));
    if (!answer || answer->status != 200) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s",
                                  answer ? std::string(answer->reason).c_str() : "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* bytes = new std::string(std::move(answer->body));
    GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
    // The same type as a header, which the page's own requests read.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer->content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
  }

  // A document the main frame committed is a new one of the page's: the
  // answers to the calls of the one before are not its own.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    GtkPage* page = of(view);
    if (event == WEBKIT_LOAD_COMMITTED && page != nullptr) page->new_document();
  }

  // Navigation stays on the page's origin, in every frame; no new windows.
  static gboolean keep_on_page(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      GtkPage* page = of(view);
      if (uri != nullptr && page != nullptr && page->is_page_address(uri)) return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

 protected:
  void run_script(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  void add_start_script(const std::string& script, ScriptAdded added) override {
    add_script(content_, script, nullptr);
    added(Ok());
  }

 private:
  // The forwarder's messages: the top frame's calls, from whatever document
  // the view shows now.
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    GtkPage* page = lock<GtkPage>(*static_cast<Ref*>(data));
    if (page == nullptr) return;
    const gchar* uri = webkit_web_view_get_uri(page->view_);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (uri == nullptr || !jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    const std::string call(text);
    g_free(text);
    page->take_call(uri, call);
  }

  WebKitWebView* view_;  // owns this page
  WebKitUserContentManager* content_;
  gulong message_handler_ = 0;
};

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

bool is_page_uri(std::string_view uri) { return is_address_of(PAGE_ORIGIN, uri); }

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
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_in_world(content, kMessageHandler,
                                                                       kBridgeWorld);
  add_script(content, forwarder_script(), kBridgeWorld);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  auto* page = new GtkPage(bridge, view, context, content);
  g_object_set_data_full(G_OBJECT(view), GtkPage::kPageKey, page,
                         [](gpointer data) { delete static_cast<GtkPage*>(data); });
  if (options.log_console) add_script(content, kPageWatchScript, nullptr);
  g_object_unref(context);
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkPage::keep_on_page), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(&GtkPage::on_load_changed), nullptr);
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
  webkit_web_view_load_uri(view, GtkPage::of(view)->page_address(page_path).c_str());
}

void emit_to_page(WebKitWebView* view, std::string_view event, std::string_view payload_json) {
  GtkPage::of(view)->emit(event, payload_json);
}

}  // namespace velmora
