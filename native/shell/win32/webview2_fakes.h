// Test-only fakes of the WebView2 interfaces the host talks to, built on the
// generated E_NOTIMPL stubs: each records what the host asked of it and lets
// a test fire the handlers the host registered.
//
// Thread rules: the test thread only, like the UI thread they stand for.
#pragma once

#include <shlwapi.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "native/shell/app/fake_shell.h"
#include "native/shell/app/shell.h"
#include "native/shell/bridge/bridge.h"
#include "native/shell/win32/webview2_com.h"
#include "webview2_stubs.h"

namespace velmora::win32::testing {

// A CoTaskMemAlloc copy, as the web view hands out texts.
inline LPWSTR co_text(std::wstring_view text) {
  auto* p = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  text.copy(p, text.size());
  p[text.size()] = L'\0';
  return p;
}

// Keeps what the code under test set.
template <typename Slot, typename Value>
HRESULT record(Slot& slot, Value value) {
  slot = value;
  return S_OK;
}

// Hands out one more reference to an object the fake owns.
template <typename Interface, typename Object>
HRESULT hand_out(Object& object, Interface** out) {
  object.AddRef();
  *out = &object;
  return S_OK;
}

struct FakeResponse : ICoreWebView2WebResourceResponse_Stub {
  int status = 0;
  std::wstring reason;
  std::wstring headers;
  std::string body;
  bool has_body = false;
};

// A fake whose get_Uri answers `uri`.
template <typename Stub>
struct WithUri : Stub {
  explicit WithUri(std::wstring to = {}) : uri(std::move(to)) {}
  std::wstring uri;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_text(uri);
    return S_OK;
  }
};

using FakeRequest = WithUri<ICoreWebView2WebResourceRequest_Stub>;

struct FakeResourceArgs : ICoreWebView2WebResourceRequestedEventArgs_Stub {
  explicit FakeResourceArgs(std::wstring uri) : request(std::move(uri)) {}
  FakeRequest request;
  ICoreWebView2WebResourceResponse* response = nullptr;
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    return hand_out(request, out);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    return record(response, r);
  }
};

struct FakeMessageArgs : ICoreWebView2WebMessageReceivedEventArgs_Stub {
  FakeMessageArgs(std::wstring from, std::wstring text) : source(std::move(from)), message(std::move(text)) {}
  std::wstring source;
  std::wstring message;
  bool is_text = true;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = co_text(source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    if (!is_text) return E_INVALIDARG;  // what the view answers for a posted object
    *out = co_text(message);
    return S_OK;
  }
};

struct FakeNavigationArgs : WithUri<ICoreWebView2NavigationStartingEventArgs_Stub> {
  using WithUri::WithUri;
  BOOL cancel = FALSE;
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override { return record(cancel, value); }
};

struct FakeNewWindowArgs : WithUri<ICoreWebView2NewWindowRequestedEventArgs_Stub> {
  using WithUri::WithUri;
  BOOL handled = FALSE;
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { return record(handled, value); }
};

// Holds a handler the code under test registered, for the test to fire.
template <typename Handler>
HRESULT keep(ComRef<Handler>& slot, Handler* handler) {
  slot = ComRef<Handler>::share(handler);
  return S_OK;
}

// A runtime before the newer interfaces (the SDK's own 1.0.664) answers
// E_NOINTERFACE for them; `newer` false makes a fake answer so.
template <typename Newest, typename Oldest>
struct Versioned : Newest {
  bool newer = true;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!newer && riid != __uuidof(IUnknown) && riid != __uuidof(Oldest)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return Newest::QueryInterface(riid, out);
  }
};

struct FakeSettings : Versioned<ICoreWebView2Settings6_Stub, ICoreWebView2Settings> {
  // The newest ICoreWebView2SettingsN the runtime has (2 to 6): it answers
  // E_NOINTERFACE for the later ones and has every earlier one.
  int newest = 6;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    const IID* later[] = {&__uuidof(ICoreWebView2Settings3), &__uuidof(ICoreWebView2Settings4),
                          &__uuidof(ICoreWebView2Settings5), &__uuidof(ICoreWebView2Settings6)};
    for (int n = 3; n <= 6; ++n) {
      if (n > newest && riid == *later[n - 3]) {
        *out = nullptr;
        return E_NOINTERFACE;
      }
    }
    return Versioned::QueryInterface(riid, out);
  }
  std::optional<BOOL> dev_tools, status_bar, zoom, context_menus, browser_keys, autofill, password_saving, pinch_zoom,
      swipe_navigation;
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return record(dev_tools, v); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return record(status_bar, v); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return record(zoom, v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
    return record(context_menus, v);
  }
  HRESULT STDMETHODCALLTYPE SetAreBrowserAcceleratorKeysEnabled(BOOL v) override {
    return record(browser_keys, v);
  }
  HRESULT STDMETHODCALLTYPE SetIsGeneralAutofillEnabled(BOOL v) override { return record(autofill, v); }
  HRESULT STDMETHODCALLTYPE SetIsPasswordAutosaveEnabled(BOOL v) override { return record(password_saving, v); }
  HRESULT STDMETHODCALLTYPE SetIsPinchZoomEnabled(BOOL v) override { return record(pinch_zoom, v); }
  HRESULT STDMETHODCALLTYPE SetIsSwipeNavigationEnabled(BOOL v) override { return record(swipe_navigation, v); }
};

struct FakeMenuItem : ICoreWebView2ContextMenuItem_Stub {
  explicit FakeMenuItem(std::wstring n) : name(std::move(n)) {}
  std::wstring name;
  HRESULT STDMETHODCALLTYPE Name(LPWSTR* out) override {
    *out = co_text(name);
    return S_OK;
  }
};

struct FakeMenuItems : ICoreWebView2ContextMenuItemCollection_Stub {
  std::vector<std::unique_ptr<FakeMenuItem>> items;
  std::vector<std::unique_ptr<FakeMenuItem>> removed;
  HRESULT STDMETHODCALLTYPE Count(UINT32* out) override {
    *out = static_cast<UINT32>(items.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 i, ICoreWebView2ContextMenuItem** out) override {
    if (i >= items.size()) return E_INVALIDARG;
    return hand_out(*items[i], out);
  }
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 i) override {
    if (i >= items.size()) return E_INVALIDARG;
    removed.push_back(std::move(items[i]));  // the caller may still hold it
    items.erase(items.begin() + i);
    return S_OK;
  }
  std::vector<std::wstring> names() const {
    std::vector<std::wstring> out;
    for (const auto& item : items) out.push_back(item->name);
    return out;
  }
};

struct FakeMenuArgs : ICoreWebView2ContextMenuRequestedEventArgs_Stub {
  FakeMenuItems menu;
  BOOL handled = FALSE;
  HRESULT STDMETHODCALLTYPE MenuItems(ICoreWebView2ContextMenuItemCollection** out) override {
    return hand_out(menu, out);
  }
  HRESULT STDMETHODCALLTYPE SetHandled(BOOL value) override { return record(handled, value); }
};

struct FakeProcessFailedArgs : ICoreWebView2ProcessFailedEventArgs_Stub {
  explicit FakeProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND k) : kind(k) {}
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    *out = kind;
    return S_OK;
  }
};

struct FakeKeyArgs : ICoreWebView2AcceleratorKeyPressedEventArgs_Stub {
  FakeKeyArgs(COREWEBVIEW2_KEY_EVENT_KIND k, UINT v) : kind(k), key(v) {}
  COREWEBVIEW2_KEY_EVENT_KIND kind;
  UINT key;
  BOOL handled = FALSE;
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* out) override {
    *out = kind;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* out) override {
    *out = key;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { return record(handled, value); }
};

struct FakeView : Versioned<ICoreWebView2_11_Stub, ICoreWebView2> {
  FakeSettings settings;
  ComRef<ICoreWebView2ContextMenuRequestedEventHandler> on_context_menu;
  ComRef<ICoreWebView2ProcessFailedEventHandler> on_process_failed;
  int reloads = 0;
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken*) override {
    return keep(on_process_failed, h);
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    ++reloads;
    return S_OK;
  }
  std::wstring filter;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT filter_context{};
  ComRef<ICoreWebView2WebResourceRequestedEventHandler> on_request;
  ComRef<ICoreWebView2WebMessageReceivedEventHandler> on_message;
  ComRef<ICoreWebView2NavigationStartingEventHandler> on_navigation;
  ComRef<ICoreWebView2NavigationStartingEventHandler> on_frame_navigation;
  ComRef<ICoreWebView2NewWindowRequestedEventHandler> on_new_window;
  ComRef<ICoreWebView2NavigationCompletedEventHandler> on_navigation_completed;
  ComRef<ICoreWebView2ContentLoadingEventHandler> on_content_loading;
  std::vector<std::wstring> document_scripts;
  ComRef<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> script_added;
  std::vector<std::wstring> navigations;
  std::vector<std::wstring> executed;
  // Scripts must run on the thread that made the view (the UI thread), and
  // the view is held and released there only.
  DWORD ui_thread = ::GetCurrentThreadId();
  bool executed_elsewhere = false;
  std::atomic<bool> counted_elsewhere{false};
  ULONG STDMETHODCALLTYPE AddRef() override {
    if (::GetCurrentThreadId() != ui_thread) counted_elsewhere = true;
    return Versioned::AddRef();
  }
  ULONG STDMETHODCALLTYPE Release() override {
    if (::GetCurrentThreadId() != ui_thread) counted_elsewhere = true;
    return Versioned::Release();
  }

  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    filter = uri;
    filter_context = context;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken*) override {
    return keep(on_request, h);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken*) override {
    return keep(on_message, h);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken*) override {
    return keep(on_navigation, h);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                        EventRegistrationToken*) override {
    return keep(on_frame_navigation, h);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken*) override {
    return keep(on_new_window, h);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken*) override {
    return keep(on_navigation_completed, h);
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                               EventRegistrationToken*) override {
    return keep(on_content_loading, h);
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) override {
    document_scripts.emplace_back(script);
    return keep(script_added, h);
  }
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    return hand_out(settings, out);
  }
  HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* h,
                                                     EventRegistrationToken*) override {
    return keep(on_context_menu, h);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    navigations.emplace_back(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler*) override {
    if (::GetCurrentThreadId() != ui_thread) executed_elsewhere = true;
    executed.emplace_back(script);
    return S_OK;
  }
};

struct FakeController : Versioned<ICoreWebView2Controller2_Stub, ICoreWebView2Controller> {
  FakeView view;
  ComRef<ICoreWebView2AcceleratorKeyPressedEventHandler> on_key;
  std::optional<COREWEBVIEW2_COLOR> background;
  std::vector<COREWEBVIEW2_MOVE_FOCUS_REASON> focus_moves;
  int closed = 0;
  HRESULT STDMETHODCALLTYPE Close() override {
    ++closed;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    focus_moves.push_back(reason);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetDefaultBackgroundColor(COREWEBVIEW2_COLOR value) override {
    return record(background, value);
  }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* h,
                                                      EventRegistrationToken*) override {
    return keep(on_key, h);
  }
  RECT bounds{-1, -1, -1, -1};
  BOOL visible = TRUE;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    return hand_out(view, out);
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override { return record(bounds, value); }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override { return record(visible, value); }
};

struct FakeEnvironment : ICoreWebView2Environment_Stub {
  FakeResponse response;
  FakeController controller;
  HWND controller_parent = nullptr;
  ComRef<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> controller_created;

  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                      LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    response.status = status;
    response.reason = reason;
    response.headers = headers;
    response.body.clear();
    response.has_body = content != nullptr;
    if (content != nullptr) {
      char buffer[4096];
      ULONG got = 0;
      while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got != 0) response.body.append(buffer, got);
    }
    return hand_out(response, out);
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) override {
    controller_parent = parent;
    return keep(controller_created, h);
  }
};

}  // namespace velmora::win32::testing
