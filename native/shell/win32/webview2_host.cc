#include "native/shell/win32/webview2_host.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "native/platform/environment.h"
#include "native/platform/os_error.h"
#include "native/platform/win32.h"
#include "native/shell/win32/webview2_page.h"

namespace velmora::win32 {
namespace {

using platform::win32::hresult_text;
using platform::win32::narrow_lossy;

// What the loader answers when no WebView2 Runtime is installed (also when
// it went between the environment and the view).
constexpr HRESULT kNoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// `what`: "environment" or "view".
Err creation_error(std::string_view what, HRESULT hr) {
  if (hr == kNoRuntime) return Err(std::string(kNoWebView2Runtime) + ": " + hresult_text(hr));
  return Err("the WebView2 " + std::string(what) + " cannot be created: " + hresult_text(hr));
}

// `done` for callers that may fail on more than one path: only the first
// outcome is handed on.
PageViewDone once(PageViewDone done) {
  auto pending = std::make_shared<PageViewDone>(std::move(done));
  return [pending](Result<std::unique_ptr<PageView>> outcome) {
    if (!*pending) return;
    PageViewDone run = std::exchange(*pending, nullptr);
    run(std::move(outcome));
  };
}

// `path` as the library loader takes it: a path of MAX_PATH characters or
// more only in the \\?\ form, which Windows takes as it is (the path must be
// absolute, without "." or "..", as the executable's own path is).
std::wstring loadable_path(const std::wstring& path) {
  constexpr std::wstring_view kExtended = L"\\\\?\\";
  constexpr std::wstring_view kUnc = L"\\\\";
  if (path.size() < MAX_PATH || path.starts_with(kExtended)) return path;
  if (path.starts_with(kUnc)) return L"\\\\?\\UNC\\" + path.substr(kUnc.size());
  return std::wstring(kExtended) + path;
}

}  // namespace

Result<CreateEnvironmentFn> load_webview2_loader(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / kLoaderFileName;
  const std::string shown = narrow_lossy(path.native());
  HMODULE loader = ::LoadLibraryExW(loadable_path(path.native()).c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (loader == nullptr) {
    return Err("the WebView2 loader " + shown + " cannot be loaded: " +
               platform::os_error_text(platform::last_os_error()));
  }
  auto create = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr) {
    const std::string error = platform::os_error_text(platform::last_os_error());
    ::FreeLibrary(loader);
    return Err("the WebView2 loader " + shown + " has no CreateCoreWebView2EnvironmentWithOptions: " + error);
  }
  return create;
}

void start_webview2(CreateEnvironmentFn create, const std::filesystem::path& user_data_folder, HWND window,
                    Bridge& bridge, PostToUi post, PageViewDone done, PageFailed failed) {
  done = once(std::move(done));
  auto on_environment = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [window, &bridge, post, done, failed](HRESULT hr, ICoreWebView2Environment* created) {
        if (FAILED(hr) || created == nullptr) {
          done(creation_error("environment", FAILED(hr) ? hr : E_POINTER));
          return S_OK;
        }
        auto environment = ComRef<ICoreWebView2Environment>::share(created);
        auto on_controller = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            [environment, window, &bridge, post, done, failed](HRESULT hr, ICoreWebView2Controller* controller) {
              if (FAILED(hr) || controller == nullptr) {
                done(creation_error("view", FAILED(hr) ? hr : E_POINTER));
                return S_OK;
              }
              open_page(environment.get(), controller, window, bridge, post, done, failed);
              return S_OK;
            });
        if (HRESULT started = created->CreateCoreWebView2Controller(window, on_controller.get()); FAILED(started)) {
          done(creation_error("view", started));
        }
        return S_OK;
      });
  if (HRESULT hr = create(nullptr, user_data_folder.c_str(), nullptr, on_environment.get()); FAILED(hr)) {
    done(creation_error("environment", hr));
  }
}

void create_webview2_host(HWND window, Bridge& bridge, PostToUi post, PageViewDone done, PageFailed failed) {
  // WebView2 lives in a single-threaded apartment: the window's thread.
  if (HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr)) {
    return done(Err("the window's thread cannot host WebView2: " + hresult_text(hr)));
  }
  Result<std::filesystem::path> exe = platform::current_exe();
  if (!exe) return done(exe.err());
  Result<CreateEnvironmentFn> create = load_webview2_loader(exe->parent_path());
  if (!create) return done(create.err());
  Result<std::filesystem::path> data = platform::app_data_dir();
  if (!data) return done(data.err());
  start_webview2(*create, *data / "WebView2", window, bridge, std::move(post), std::move(done), std::move(failed));
}

}  // namespace velmora::win32
