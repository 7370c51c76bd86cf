// The WinRT interfaces of the toast notification platform, declared by hand
// (mingw-w64 ships no headers for Windows.UI.Notifications or
// Windows.Data.Xml.Dom), and an owner of WinRT strings. Interface IDs and
// method order are those of the Windows metadata; a method the program never
// calls keeps its slot with placeholder parameter types.
//
// Thread rules: the interfaces are agile; an HString belongs to one owner.
#pragma once

#include <windows.h>

#include <eventtoken.h>
#include <inspectable.h>
#include <winstring.h>

#include <string_view>
#include <utility>

namespace velmora::win32::winrt {

// Windows.Data.Xml.Dom.XmlDocument's default interface: only passed on.
struct IXmlDocument : IInspectable {};

struct IXmlDocumentIO : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadXmlWithSettings(HSTRING xml, IInspectable* settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveToFileAsync(IInspectable* file, IInspectable** operation) = 0;
};

struct IToastNotification;

// TypedEventHandler<ToastNotification, IInspectable>: the Activated event.
struct IToastActivatedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender, IInspectable* args) = 0;
};

struct IToastNotification : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Content(IXmlDocument** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ExpirationTime(IInspectable* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ExpirationTime(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Dismissed(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Dismissed(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Activated(IToastActivatedHandler* handler,
                                                  EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Activated(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Failed(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Failed(EventRegistrationToken token) = 0;
};

struct IToastNotificationFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content,
                                                            IToastNotification** result) = 0;
};

struct IToastActivatedEventArgs : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Arguments(HSTRING* value) = 0;
};

struct IToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* notification) = 0;
  virtual HRESULT STDMETHODCALLTYPE Hide(IToastNotification* notification) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Setting(INT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddToSchedule(IInspectable* scheduled) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFromSchedule(IInspectable* scheduled) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScheduledToastNotifications(IInspectable** result) = 0;
};

struct IToastNotificationManagerStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING application_id,
                                                              IToastNotifier** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTemplateContent(INT32 type, IXmlDocument** result) = 0;
};

inline constexpr wchar_t kXmlDocumentClass[] = L"Windows.Data.Xml.Dom.XmlDocument";
inline constexpr wchar_t kToastNotificationClass[] = L"Windows.UI.Notifications.ToastNotification";
inline constexpr wchar_t kToastNotificationManagerClass[] =
    L"Windows.UI.Notifications.ToastNotificationManager";

// Owns one WinRT string (HSTRING); null is the empty string.
class HString {
 public:
  HString() = default;
  // Fails only when out of memory; the string is then empty.
  explicit HString(std::wstring_view text) {
    if (FAILED(::WindowsCreateString(text.data(), static_cast<UINT32>(text.size()), &h_))) h_ = nullptr;
  }
  HString(HString&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  HString& operator=(HString&& other) noexcept {
    std::swap(h_, other.h_);
    return *this;
  }
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  ~HString() { ::WindowsDeleteString(h_); }

  HSTRING get() const { return h_; }
  // For out-parameters: drops what is held and hands out the slot.
  HSTRING* put() {
    *this = HString();
    return &h_;
  }
  std::wstring_view view() const {
    UINT32 size = 0;
    const wchar_t* text = ::WindowsGetStringRawBuffer(h_, &size);
    return {text, size};
  }

 private:
  HSTRING h_ = nullptr;
};

}  // namespace velmora::win32::winrt

__CRT_UUID_DECL(velmora::win32::winrt::IXmlDocument, 0xf7f3a506, 0x1e87, 0x42d6, 0xbc, 0xfb, 0xb8, 0xc8, 0x09,
                0xfa, 0x54, 0x94)
__CRT_UUID_DECL(velmora::win32::winrt::IXmlDocumentIO, 0x6cd0e74e, 0xee65, 0x4489, 0x9e, 0xbf, 0xca, 0x43, 0xe8,
                0x7b, 0xa6, 0x37)
// A parameterized interface: the ID derives from its signature,
// "pinterface({9de1c534-...};rc(Windows.UI.Notifications.ToastNotification;{997e2675-...});cinterface(IInspectable))".
__CRT_UUID_DECL(velmora::win32::winrt::IToastActivatedHandler, 0xab54de2d, 0x97d9, 0x5528, 0xb6, 0xad, 0x10,
                0x5a, 0xfe, 0x15, 0x65, 0x30)
__CRT_UUID_DECL(velmora::win32::winrt::IToastNotification, 0x997e2675, 0x059e, 0x4e60, 0x8b, 0x06, 0x17, 0x60,
                0x91, 0x7c, 0x8b, 0x80)
__CRT_UUID_DECL(velmora::win32::winrt::IToastNotificationFactory, 0x04124b20, 0x82c6, 0x4229, 0xb1, 0x09, 0xfd,
                0x9e, 0xd4, 0x66, 0x2b, 0x53)
__CRT_UUID_DECL(velmora::win32::winrt::IToastActivatedEventArgs, 0xe3bf92f3, 0xc197, 0x436f, 0x82, 0x65, 0x06,
                0x25, 0x82, 0x4f, 0x8d, 0xac)
__CRT_UUID_DECL(velmora::win32::winrt::IToastNotifier, 0x75927b93, 0x03f3, 0x41ec, 0x91, 0xd3, 0x6e, 0x5b, 0xac,
                0x1b, 0x38, 0xe7)
__CRT_UUID_DECL(velmora::win32::winrt::IToastNotificationManagerStatics, 0x50ac103f, 0xd235, 0x4598, 0xbb, 0xef,
                0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4)
