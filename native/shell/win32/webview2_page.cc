#include "native/shell/win32/webview2_page.h"

#include <shlwapi.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "native/platform/win32.h"
#include "native/shell/assets/embedded_assets.h"
#include "native/shell/bridge/page_host.h"
#include "native/shell/services/app_config.h"

namespace velmora::win32 {
namespace {

using platform::win32::narrow;
using platform::win32::widen;

Status check(HRESULT hr, std::string_view what) {
  if (SUCCEEDED(hr)) return Ok();
  return Err(std::string(what) + ": " + platform::win32::hresult_text(hr));
}

// A desktop program's page has no browser keys: reload, print, find, save,
// open, history, downloads, developer tools, caret browsing, Back and
// Forward. Editing keys (Ctrl+C, Ctrl+V, Ctrl+X, Ctrl+A, Ctrl+Z...) and
// AltGr (Ctrl+Alt) characters pass.
bool refuse_browser_key(UINT key, bool ctrl, bool shift, bool alt) {
  switch (key) {
    case VK_F3:
    case VK_F5:
    case VK_F7:
    case VK_F12:
    case VK_BROWSER_BACK:
    case VK_BROWSER_FORWARD:
    case VK_BROWSER_REFRESH:
    case VK_BROWSER_STOP:
    case VK_BROWSER_SEARCH:
    case VK_BROWSER_FAVORITES:
    case VK_BROWSER_HOME:
      return true;
    case VK_LEFT:
    case VK_RIGHT:
      return alt && !ctrl;
    case 'F':
    case 'G':
    case 'H':
    case 'J':
    case 'O':
    case 'P':
    case 'R':
    case 'S':
    case 'U':
      return ctrl && !alt;
    case 'C':
    case 'I':
      return ctrl && shift && !alt;
  }
  return false;
}

// The context menu items that edit text, by their names.
bool is_editing_menu_item(std::wstring_view name) {
  for (std::wstring_view kept : {L"undo", L"redo", L"cut", L"copy", L"paste", L"pasteAsPlainText", L"selectAll"}) {
    if (name == kept) return true;
  }
  return false;
}

// The browser's keys are refused. Alt+Space, which the view keeps from the
// window, opens the window's menu as it does anywhere else: asked of the
// window by a posted message, as the handler blocks the browser until it
// returns.
HRESULT take_keys(HWND window, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  COREWEBVIEW2_KEY_EVENT_KIND kind{};
  UINT key = 0;
  if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return S_OK;
  if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN) return S_OK;
  const bool ctrl = ::GetKeyState(VK_CONTROL) < 0, alt = ::GetKeyState(VK_MENU) < 0;
  if (kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN && key == VK_SPACE && alt && !ctrl) {
    ::PostMessageW(window, WM_SYSCOMMAND, SC_KEYMENU, ' ');
    return args->put_Handled(TRUE);
  }
  if (!refuse_browser_key(key, ctrl, ::GetKeyState(VK_SHIFT) < 0, alt)) return S_OK;
  return args->put_Handled(TRUE);
}

// The menu keeps what edits text (a subscription link is pasted with the
// mouse); with nothing left, no menu opens.
HRESULT keep_editing_items(ICoreWebView2ContextMenuRequestedEventArgs* args) {
  ComRef<ICoreWebView2ContextMenuItemCollection> items;
  UINT32 count = 0;
  if (FAILED(args->MenuItems(items.put())) || !items || FAILED(items->Count(&count))) return args->SetHandled(TRUE);
  for (UINT32 i = count; i-- > 0;) {
    ComRef<ICoreWebView2ContextMenuItem> item;
    CoTaskText name;
    if (FAILED(items->GetValueAtIndex(i, item.put())) || !item || FAILED(item->Name(name.put())) ||
        !is_editing_menu_item(name.view())) {
      if (FAILED(items->RemoveValueAtIndex(i))) return args->SetHandled(TRUE);
    }
  }
  if (FAILED(items->Count(&count)) || count == 0) return args->SetHandled(TRUE);
  return S_OK;
}

// Turns off what a runtime that has `Settings` offers there; an older
// runtime goes without.
template <typename Settings>
Status turn_off(ICoreWebView2Settings* settings,
                std::initializer_list<std::pair<HRESULT (STDMETHODCALLTYPE Settings::*)(BOOL), const char*>> puts) {
  auto newer = ComRef<Settings>::query(settings);
  if (!newer) return Ok();
  for (const auto& [put, what] : puts) {
    if (Status s = check((newer.get()->*put)(FALSE), std::string("WebView2 settings, ") + what); !s) return s;
  }
  return Ok();
}

// No browser chrome: no developer tools, status bar, zoom (pinch zoom
// included), swipe navigation, autofill or saved passwords; the browser's
// keys refused; the context menu reduced to editing, or none on a runtime
// too old to say what its items are.
Status remove_browser_chrome(ICoreWebView2* view, ICoreWebView2Controller* controller, HWND window) {
  ComRef<ICoreWebView2Settings> settings;
  Status s = check(view->get_Settings(settings.put()), "WebView2 settings");
  if (!s) return s;
  auto menus = ComRef<ICoreWebView2_11>::query(view);
  for (const auto& [put, what] : {
           std::pair{&ICoreWebView2Settings::put_AreDevToolsEnabled, "developer tools"},
           std::pair{&ICoreWebView2Settings::put_IsStatusBarEnabled, "status bar"},
           std::pair{&ICoreWebView2Settings::put_IsZoomControlEnabled, "zoom"},
       }) {
    if (s = check((settings.get()->*put)(FALSE), std::string("WebView2 settings, ") + what); !s) return s;
  }
  s = check(settings->put_AreDefaultContextMenusEnabled(menus ? TRUE : FALSE), "WebView2 settings, context menu");
  if (!s) return s;
  s = turn_off<ICoreWebView2Settings3>(settings.get(),
                                       {{&ICoreWebView2Settings3::SetAreBrowserAcceleratorKeysEnabled, "browser keys"}});
  if (s) {
    s = turn_off<ICoreWebView2Settings4>(
        settings.get(), {{&ICoreWebView2Settings4::SetIsGeneralAutofillEnabled, "autofill"},
                         {&ICoreWebView2Settings4::SetIsPasswordAutosaveEnabled, "password saving"}});
  }
  if (s) {
    s = turn_off<ICoreWebView2Settings5>(settings.get(),
                                         {{&ICoreWebView2Settings5::SetIsPinchZoomEnabled, "pinch zoom"}});
  }
  if (s) {
    s = turn_off<ICoreWebView2Settings6>(
        settings.get(), {{&ICoreWebView2Settings6::SetIsSwipeNavigationEnabled, "swipe navigation"}});
  }
  if (!s) return s;
  EventRegistrationToken token{};
  s = check(controller->add_AcceleratorKeyPressed(
                make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
                    [window](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                      return take_keys(window, args);
                    })
                    .get(),
                &token),
            "WebView2 keys");
  if (!s || !menus) return s;
  return check(menus->add_ContextMenuRequested(
                   make_handler<ICoreWebView2ContextMenuRequestedEventHandler>(
                       [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
                         return keep_editing_items(args);
                       })
                       .get(),
                   &token),
               "WebView2 context menu");
}

// The page in one WebView2 controller: the page host's backend. The view's
// handlers hold it weakly, so a dropped page leaves them doing nothing.
class WebView2Page final : public PageHost, public PageView {
 public:
  WebView2Page(Bridge& bridge, PostToUi post, ComRef<ICoreWebView2Controller> controller, ComRef<ICoreWebView2> view)
      : PageHost(bridge, narrow(kPageOrigin).value_or(""), std::move(post), &load_asset),
        controller_(std::move(controller)),
        view_(std::move(view)) {}
  WebView2Page(const WebView2Page&) = delete;
  WebView2Page& operator=(const WebView2Page&) = delete;
  ~WebView2Page() override {
    if (shown_) static_cast<void>(controller_->Close());
  }

  // The handlers of the view: files, calls, navigation, new windows, failures.
  Status wire(ICoreWebView2Environment* environment, const PageFailed& failed);
  // Adds the bridge's script, then loads the page and hands it to `done`.
  static void load(std::shared_ptr<std::unique_ptr<WebView2Page>> page, PageViewDone done);

  void resize(const RECT& client) override { static_cast<void>(controller_->put_Bounds(client)); }
  void set_visible(bool visible) override {
    static_cast<void>(controller_->put_IsVisible(visible ? TRUE : FALSE));
  }
  void focus() override {
    static_cast<void>(controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC));
  }
  void emit(std::string_view event, std::string_view payload_json) override { PageHost::emit(event, payload_json); }

 protected:
  void run_script(const std::string& script) override {
    static_cast<void>(view_->ExecuteScript(widen(script).c_str(), nullptr));
  }
  void add_start_script(const std::string& script, ScriptAdded added) override;

 private:
  bool is_page(std::wstring_view uri) const {
    std::optional<std::string> text = narrow(uri);
    return text && is_page_address(*text);
  }
  HRESULT serve(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT receive(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT process_failed(ICoreWebView2ProcessFailedEventArgs* args, const PageFailed& failed);

  ComRef<ICoreWebView2Controller> controller_;
  ComRef<ICoreWebView2> view_;
  bool shown_ = false;  // handed to the shell, which drops it to close the controller
  // The renderer was reported unresponsive and has not answered since.
  bool hung_ = false;
};

// The page's processes: a renderer that ended or hangs is replaced by
// reloading; without its browser process the view is dead. Other processes
// (a frame's, the GPU's, utilities) the runtime restarts by itself. A hung
// renderer is reported every few seconds until it answers again: one hang
// is one failure, until the page has loaded or posted since.
HRESULT WebView2Page::process_failed(ICoreWebView2ProcessFailedEventArgs* args, const PageFailed& failed) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      if (std::exchange(hung_, true)) return S_OK;
      static_cast<void>(view_->Reload());
      failed(PageFailure::kReloaded, "the page's WebView2 renderer stopped responding");
      return S_OK;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      hung_ = false;
      static_cast<void>(view_->Reload());
      failed(PageFailure::kReloaded, "the page's WebView2 renderer ended");
      return S_OK;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      failed(PageFailure::kLost, "the WebView2 browser process ended");
      return S_OK;
  }
  return S_OK;
}

// Answers a request on the page's origin from the embedded files; others
// are left to the view.
HRESULT WebView2Page::serve(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComRef<ICoreWebView2WebResourceRequest> request;
  CoTaskText uri;
  if (HRESULT hr = args->get_Request(request.put()); FAILED(hr)) return hr;
  if (HRESULT hr = request->get_Uri(uri.put()); FAILED(hr)) return hr;
  std::optional<std::string> address = narrow(uri.view());
  std::optional<AssetAnswer> answer = address ? answer_request(*address) : std::nullopt;
  if (!answer) return S_OK;  // not ours

  ComRef<IStream> body;
  std::wstring headers;
  if (answer->status == 200) {
    const std::string& bytes = answer->body;
    body = ComRef<IStream>::adopt(::SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()),
                                                      static_cast<UINT>(bytes.size())));
    if (!body) return E_OUTOFMEMORY;
    headers = L"Content-Type: " + widen(answer->content_type);
  }
  ComRef<ICoreWebView2WebResourceResponse> response;
  if (HRESULT hr = environment->CreateWebResourceResponse(body.get(), answer->status, widen(answer->reason).c_str(),
                                                          headers.c_str(), response.put());
      FAILED(hr)) {
    return hr;
  }
  return args->put_Response(response.get());
}

// Only the top document posts here; the page host checks that it is the
// page, whatever the view shows by now.
HRESULT WebView2Page::receive(ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoTaskText source;
  if (FAILED(args->get_Source(source.put()))) return S_OK;
  CoTaskText message;
  if (FAILED(args->TryGetWebMessageAsString(message.put()))) return S_OK;  // not a text
  hung_ = false;  // the renderer answers
  std::optional<std::string> from = narrow(source.view());
  std::optional<std::string> call = narrow(message.view());
  if (from && call) take_call(*from, *call);
  return S_OK;
}

Status WebView2Page::wire(ICoreWebView2Environment* environment, const PageFailed& failed) {
  ICoreWebView2* view = view_.get();
  EventRegistrationToken token{};

  Status s = check(view->add_ProcessFailed(
                       make_handler<ICoreWebView2ProcessFailedEventHandler>(
                           [failed, page = ref()](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                             WebView2Page* self = lock<WebView2Page>(page);
                             return self ? self->process_failed(args, failed) : S_OK;
                           })
                           .get(),
                       &token),
                   "WebView2 process failures");
  if (!s) return s;
  // A page that loaded (after a reload, say) has a renderer that answers.
  s = check(view->add_NavigationCompleted(
                make_handler<ICoreWebView2NavigationCompletedEventHandler>(
                    [page = ref()](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
                      if (WebView2Page* self = lock<WebView2Page>(page)) self->hung_ = false;
                      return S_OK;
                    })
                    .get(),
                &token),
            "WebView2 navigation completed");
  if (!s) return s;

  const std::wstring filter = std::wstring(kPageOrigin) + L"/*";
  s = check(view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                   "WebView2 request filter");
  if (!s) return s;
  auto env = ComRef<ICoreWebView2Environment>::share(environment);
  s = check(view->add_WebResourceRequested(
                make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
                    [env, page = ref()](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                      WebView2Page* self = lock<WebView2Page>(page);
                      return self ? self->serve(env.get(), args) : S_OK;
                    })
                    .get(),
                &token),
            "WebView2 requests");
  if (!s) return s;

  s = check(view->add_WebMessageReceived(
                make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
                    [page = ref()](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                      WebView2Page* self = lock<WebView2Page>(page);
                      return self ? self->receive(args) : S_OK;
                    })
                    .get(),
                &token),
            "WebView2 messages");
  if (!s) return s;

  // Each document the view commits numbers its calls anew (the page is
  // reloaded after a renderer failure while its calls may still run).
  s = check(view->add_ContentLoading(make_handler<ICoreWebView2ContentLoadingEventHandler>(
                                         [page = ref()](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                                           if (WebView2Page* self = lock<WebView2Page>(page)) self->new_document();
                                           return S_OK;
                                         })
                                         .get(),
                                     &token),
            "WebView2 documents");
  if (!s) return s;

  // The view and its frames stay on the page's origin; links leave only
  // through open_external_url.
  auto stay = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      [page = ref()](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        WebView2Page* self = lock<WebView2Page>(page);
        CoTaskText uri;
        if (self == nullptr || FAILED(args->get_Uri(uri.put())) || !self->is_page(uri.view())) {
          return args->put_Cancel(TRUE);
        }
        return S_OK;
      });
  s = check(view->add_NavigationStarting(stay.get(), &token), "WebView2 navigation");
  if (!s) return s;
  s = check(view->add_FrameNavigationStarting(stay.get(), &token), "WebView2 frame navigation");
  if (!s) return s;
  // No window besides the main one: every new-window request is handled by
  // dropping it.
  return check(view->add_NewWindowRequested(
                   make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
                       [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                         return args->put_Handled(TRUE);
                       })
                       .get(),
                   &token),
               "WebView2 new windows");
}

// The page is loaded only once the bridge's script is in place, so the
// script runs before any of the page's own.
void WebView2Page::load(std::shared_ptr<std::unique_ptr<WebView2Page>> page, PageViewDone done) {
  // `page` keeps it alive until it is handed on, also when adding fails at
  // once.
  WebView2Page& self = **page;
  self.add_bridge_script("t => window.chrome.webview.postMessage(t)", [page, done](Status added) {
    if (!*page) return;  // told already
    std::unique_ptr<WebView2Page> loaded = std::move(*page);
    if (!added) return done(added.err());
    const std::wstring address = widen(loaded->page_address(app::MAIN_WINDOW_PAGE));
    if (Status loading = check(loaded->view_->Navigate(address.c_str()), "WebView2 page"); !loading) {
      return done(loading.err());
    }
    loaded->shown_ = true;
    done(std::unique_ptr<PageView>(std::move(loaded)));
  });
}

void WebView2Page::add_start_script(const std::string& script, ScriptAdded added) {
  auto completed = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [added](HRESULT hr, LPCWSTR) {
        added(check(hr, "WebView2 bridge script"));
        return S_OK;
      });
  if (Status s = check(view_->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), completed.get()),
                       "WebView2 bridge script");
      !s) {
    added(s);
  }
}

}  // namespace

void open_page(ICoreWebView2Environment* environment, ICoreWebView2Controller* controller, HWND window,
               Bridge& bridge, PostToUi post, PageViewDone done, PageFailed failed) {
  // Before anything loads, the view shows the page's background, not white
  // (a runtime without the setting keeps white).
  if (auto colored = ComRef<ICoreWebView2Controller2>::query(controller)) {
    static_cast<void>(colored->SetDefaultBackgroundColor(
        {255, app::PAGE_BACKGROUND_RED, app::PAGE_BACKGROUND_GREEN, app::PAGE_BACKGROUND_BLUE}));
  }
  ComRef<ICoreWebView2> view;
  if (Status s = check(controller->get_CoreWebView2(view.put()), "WebView2 view"); !s) return done(s.err());
  auto page = std::make_shared<std::unique_ptr<WebView2Page>>(std::make_unique<WebView2Page>(
      bridge, std::move(post), ComRef<ICoreWebView2Controller>::share(controller), view));
  Status s = remove_browser_chrome(view.get(), controller, window);
  if (s) s = (*page)->wire(environment, failed);
  if (!s) return done(s.err());

  RECT client{};
  ::GetClientRect(window, &client);
  static_cast<void>(controller->put_Bounds(client));
  WebView2Page::load(std::move(page), std::move(done));
}

}  // namespace velmora::win32
