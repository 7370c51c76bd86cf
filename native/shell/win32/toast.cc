#include "native/shell/win32/toast.h"

#include <windows.h>

#include <objbase.h>
#include <roapi.h>

#include <mutex>
#include <utility>

#include "native/platform/win32.h"

namespace velmora::win32 {
namespace {

using winrt::HString;

// XML character data or attribute value: markup characters become
// references, and characters XML cannot carry become U+FFFD.
void append_escaped(std::wstring& out, std::string_view utf8) {
  for (wchar_t c : platform::win32::widen(utf8)) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      case L'\'': out += L"&apos;"; break;
      // A parser would turn a bare carriage return into a line feed.
      case L'\r': out += L"&#13;"; break;
      default: {
        const bool unrepresentable = (c < 0x20 && c != L'\t' && c != L'\n') || c == 0xFFFE || c == 0xFFFF;
        out += unrepresentable ? wchar_t{0xFFFD} : c;
      }
    }
  }
}

void append_text_line(std::wstring& out, std::string_view text) {
  out += L"<text>";
  append_escaped(out, text);
  out += L"</text>";
}

template <typename T>
HRESULT query(IUnknown* from, ComRef<T>& to) {
  return from->QueryInterface(__uuidof(T), reinterpret_cast<void**>(to.put()));
}

template <typename T>
HRESULT activation_factory(const wchar_t* runtime_class, ComRef<T>& factory) {
  const HString name(runtime_class);
  return ::RoGetActivationFactory(name.get(), __uuidof(T), reinterpret_cast<void**>(factory.put()));
}

// The platform calls the activation handler back in this process's
// multithreaded apartment, long after the command returned: it is kept for
// the life of the process. A thread without an apartment joins it.
HRESULT keep_multithreaded_apartment() {
  static const HRESULT hr = [] {
    CO_MTA_USAGE_COOKIE cookie = nullptr;
    return ::CoIncrementMTAUsage(&cookie);
  }();
  return hr;
}

// Activated is raised on the toast object, so the latest toast is kept until
// the next one replaces it. Never destroyed: COM may be gone at exit.
void keep_latest(ComRef<winrt::IToastNotification> toast) {
  struct Latest {
    std::mutex mu;
    ComRef<winrt::IToastNotification> toast;
  };
  static Latest* const latest = new Latest;
  std::lock_guard lock(latest->mu);
  latest->toast = std::move(toast);
}

std::optional<std::string> activation_argument(IInspectable* args) {
  ComRef<winrt::IToastActivatedEventArgs> activated;
  if (args == nullptr || FAILED(query(args, activated))) return std::nullopt;
  HString text;
  if (FAILED(activated->get_Arguments(text.put())) || text.view().empty()) return std::nullopt;
  return platform::win32::narrow_lossy(text.view());
}

}  // namespace

std::wstring toast_xml(const SubscriptionToast& toast) {
  std::wstring xml = toast.long_duration ? L"<toast duration=\"long\">" : L"<toast duration=\"short\">";
  xml += L"<visual><binding template=\"ToastGeneric\">";
  append_text_line(xml, toast.title);
  append_text_line(xml, toast.body);
  append_text_line(xml, toast.hint);
  xml += L"</binding></visual><actions><action content=\"";
  append_escaped(xml, toast.button_text);
  xml += L"\" arguments=\"";
  append_escaped(xml, toast.button_argument);
  xml += L"\"/></actions></toast>";
  return xml;
}

ComRef<winrt::IToastActivatedHandler> make_toast_activation_handler(ToastActivated on_activated) {
  return make_handler<winrt::IToastActivatedHandler>(
      [on_activated = std::move(on_activated)](winrt::IToastNotification*, IInspectable* args) {
        on_activated(activation_argument(args));
        return S_OK;
      });
}

Status show_windows_toast(const SubscriptionToast& toast) {
  ComRef<winrt::IToastNotificationManagerStatics> manager;
  ComRef<IInspectable> document;
  ComRef<winrt::IXmlDocumentIO> document_io;
  ComRef<winrt::IXmlDocument> content;
  ComRef<winrt::IToastNotificationFactory> factory;
  ComRef<winrt::IToastNotification> notification;
  ComRef<winrt::IToastNotifier> notifier;
  EventRegistrationToken token{};

  HRESULT hr = keep_multithreaded_apartment();
  if (SUCCEEDED(hr)) hr = activation_factory(winrt::kToastNotificationManagerClass, manager);
  if (SUCCEEDED(hr)) hr = ::RoActivateInstance(HString(winrt::kXmlDocumentClass).get(), document.put());
  if (SUCCEEDED(hr)) hr = query(document.get(), document_io);
  if (SUCCEEDED(hr)) hr = document_io->LoadXml(HString(toast_xml(toast)).get());
  if (SUCCEEDED(hr)) hr = query(document.get(), content);
  if (SUCCEEDED(hr)) hr = activation_factory(winrt::kToastNotificationClass, factory);
  if (SUCCEEDED(hr)) hr = factory->CreateToastNotification(content.get(), notification.put());
  if (SUCCEEDED(hr)) {
    hr = notification->add_Activated(make_toast_activation_handler(on_toast_activated).get(), &token);
  }
  if (SUCCEEDED(hr)) hr = manager->CreateToastNotifierWithId(HString(TOAST_APP_ID).get(), notifier.put());
  if (SUCCEEDED(hr)) hr = notifier->Show(notification.get());
  if (FAILED(hr)) return Err(platform::win32::hresult_text(hr));
  keep_latest(std::move(notification));
  return Ok();
}

}  // namespace velmora::win32
