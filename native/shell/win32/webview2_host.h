// The WebView2 page host behind create_webview2_host (page_host.h): loads
// WebView2Loader.dll from the executable's folder, creates the environment
// with its user data in the per-user data folder (VelmoraVPN\WebView2 in
// LOCALAPPDATA), then the controller inside the main window, and opens the
// page (webview2_page.h). The steps are exposed for tests, which start them
// with a stand-in for the loader's entry point.
//
// Thread rules: the UI thread only, which must be (or becomes here) a COM
// single-threaded apartment; WebView2 answers on the same thread through its
// message loop.
#pragma once

#include <filesystem>
#include <string>

#include "native/common/result.h"
#include "native/shell/win32/page_view.h"
#include "native/shell/win32/webview2_com.h"

namespace velmora::win32 {

// The loader's CreateCoreWebView2EnvironmentWithOptions.
using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(LPCWSTR browser_folder, LPCWSTR user_data_folder,
                                                      ICoreWebView2EnvironmentOptions* options,
                                                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

inline constexpr wchar_t kLoaderFileName[] = L"WebView2Loader.dll";

// Loads kLoaderFileName from `folder` and nowhere else (its own imports come
// from that folder or the system's), however deep the folder lies; the module
// stays loaded.
[[nodiscard]] Result<CreateEnvironmentFn> load_webview2_loader(const std::filesystem::path& folder);

// Environment, controller and page, through `create`; `done` runs once on
// this thread, at once when a step fails before anything is pending;
// `failed` whenever the created page fails (webview2_page.h).
void start_webview2(CreateEnvironmentFn create, const std::filesystem::path& user_data_folder, HWND window,
                    Bridge& bridge, PostToUi post, PageViewDone done, PageFailed failed);

}  // namespace velmora::win32
