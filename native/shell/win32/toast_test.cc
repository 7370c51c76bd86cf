#include "native/shell/win32/toast.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <msxml2.h>
#include <oleauto.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "native/platform/win32.h"

namespace velmora::win32 {
namespace {

using platform::win32::narrow_lossy;
using platform::win32::widen;

// What an XML parser reads back from the toast.
struct ParsedToast {
  std::string duration;
  std::vector<std::string> lines;
  std::string button;
  std::string argument;
  std::vector<std::string> actions;  // element names under <actions>
};

class Bstr {
 public:
  explicit Bstr(std::wstring_view s) : b_(::SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
  Bstr() = default;
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { ::SysFreeString(b_); }
  BSTR get() const { return b_; }
  BSTR* put() { return &b_; }
  std::string utf8() const { return narrow_lossy({b_, ::SysStringLen(b_)}); }

 private:
  BSTR b_ = nullptr;
};

std::string node_text(IXMLDOMNode* node) {
  Bstr text;
  EXPECT_EQ(node->get_text(text.put()), S_OK);
  return text.utf8();
}

std::vector<std::string> select_texts(IXMLDOMDocument* doc, const wchar_t* path) {
  ComRef<IXMLDOMNodeList> list;
  EXPECT_EQ(doc->selectNodes(Bstr(path).get(), list.put()), S_OK) << narrow_lossy(path);
  std::vector<std::string> texts;
  if (!list) return texts;
  for (ComRef<IXMLDOMNode> node; list->nextNode(node.put()) == S_OK && node;) {
    texts.push_back(node_text(node.get()));
  }
  return texts;
}

// MSXML 3.0's DOMDocument (mingw's import library lacks its class ID).
constexpr CLSID kDomDocument30 = {0xf5078f32, 0xc551, 0x11d3, {0x89, 0xb9, 0x00, 0x00, 0xf8, 0x1f, 0xe2, 0x21}};

// Parses with the system's XML parser (MSXML), blanks kept as they are.
std::optional<ParsedToast> parse_toast(const std::wstring& xml) {
  ComRef<IXMLDOMDocument> doc;
  if (FAILED(::CoCreateInstance(kDomDocument30, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                reinterpret_cast<void**>(doc.put())))) {
    ADD_FAILURE() << "no XML parser";
    return std::nullopt;
  }
  doc->put_preserveWhiteSpace(VARIANT_TRUE);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  if (doc->loadXML(Bstr(xml).get(), &loaded) != S_OK || loaded != VARIANT_TRUE) return std::nullopt;

  ParsedToast parsed;
  const auto one = [&](const wchar_t* path) {
    std::vector<std::string> texts = select_texts(doc.get(), path);
    EXPECT_EQ(texts.size(), 1u) << narrow_lossy(path);
    return texts.empty() ? std::string() : texts.front();
  };
  parsed.duration = one(L"/toast/@duration");
  parsed.lines = select_texts(doc.get(), L"/toast/visual/binding[@template='ToastGeneric']/text");
  parsed.button = one(L"/toast/actions/action/@content");
  parsed.argument = one(L"/toast/actions/action/@arguments");
  ComRef<IXMLDOMNodeList> actions;
  EXPECT_EQ(doc->selectNodes(Bstr(L"/toast/actions/*").get(), actions.put()), S_OK);
  for (ComRef<IXMLDOMNode> node; actions && actions->nextNode(node.put()) == S_OK && node;) {
    Bstr name;
    node->get_nodeName(name.put());
    parsed.actions.push_back(name.utf8());
  }
  return parsed;
}

// MSXML lives in an apartment of the test's thread.
class ToastXml : public ::testing::Test {
 protected:
  ToastXml() { initialized_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }
  ~ToastXml() override {
    if (initialized_) ::CoUninitialize();
  }

 private:
  bool initialized_ = false;
};

TEST_F(ToastXml, ThreeLinesOneButtonAndTheDuration) {
  const std::string exact =
      "<toast duration=\"long\"><visual><binding template=\"ToastGeneric\">"
      "<text>Подписка скоро закончится</text><text>Осталось 3 дня</text>"
      "<text>Нажмите, чтобы открыть личный кабинет</text></binding></visual>"
      "<actions><action content=\"Продлить подписку\" arguments=\"renew\"/></actions></toast>";
  EXPECT_EQ(narrow_lossy(toast_xml(build_subscription_toast("Подписка скоро закончится", "Осталось 3 дня",
                                                            "warning"))),
            exact);

  const std::pair<const char*, const char*> levels[] = {
      {"warning", "long"}, {"expired", "long"}, {"Warning", "short"}, {"EXPIRED", "short"},
      {"normal", "short"}, {"", "short"},       {" warning", "short"},
  };
  for (const auto& [level, duration] : levels) {
    std::optional<ParsedToast> parsed = parse_toast(toast_xml(build_subscription_toast("t", "b", level)));
    ASSERT_TRUE(parsed) << level;
    EXPECT_EQ(parsed->duration, duration) << level;
    EXPECT_THAT(parsed->lines,
                ::testing::ElementsAre("t", "b", "Нажмите, чтобы открыть личный кабинет"));
    EXPECT_EQ(parsed->button, "Продлить подписку");
    EXPECT_EQ(parsed->argument, "renew");
    EXPECT_THAT(parsed->actions, ::testing::ElementsAre("action"));
  }
}

// Whatever the interface sends, the parser reads back the same lines, and
// nothing in them becomes markup.
TEST_F(ToastXml, TextsArriveUnchanged) {
  const std::string texts[] = {
      "",
      "  Осталось 3 дня  ",
      "a < b && c > d",
      "\"quoted\" and 'single'",
      "</text></binding><text>injected</text>",
      "<![CDATA[x]]> &amp; &#60; <!-- c -->",
      "line one\nline two\tand a tab",
      "emoji \xF0\x9F\x98\x80 and \xE2\x82\xBD",
  };
  for (const std::string& text : texts) {
    std::optional<ParsedToast> parsed = parse_toast(toast_xml(build_subscription_toast(text, text, "normal")));
    ASSERT_TRUE(parsed) << text;
    EXPECT_THAT(parsed->lines, ::testing::ElementsAre(text, text, "Нажмите, чтобы открыть личный кабинет"))
        << text;
    EXPECT_THAT(parsed->actions, ::testing::ElementsAre("action")) << text;
  }
}

// Characters that XML cannot carry would make the platform refuse the whole
// toast: each becomes U+FFFD, and the rest stays.
TEST_F(ToastXml, UnrepresentableCharactersBecomeReplacementCharacters) {
  const std::pair<std::string, std::string> rows[] = {
      {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
      {"\x01\x1F", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"x\x1By", "x\xEF\xBF\xBDy"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // U+FFFE, U+FFFF
      {"bad \xFF utf-8", "bad \xEF\xBF\xBD utf-8"},
  };
  for (const auto& [text, shown] : rows) {
    std::optional<ParsedToast> parsed = parse_toast(toast_xml(build_subscription_toast(text, "b", "normal")));
    ASSERT_TRUE(parsed) << text;
    ASSERT_FALSE(parsed->lines.empty());
    EXPECT_EQ(parsed->lines.front(), shown);
  }
  // A carriage return is written as a reference, so the parser keeps it.
  EXPECT_THAT(narrow_lossy(toast_xml(build_subscription_toast("a\r\nb", "b", "normal"))),
              ::testing::HasSubstr("<text>a&#13;\nb</text>"));
}

// The real call: Wine has no notification platform, so the command fails
// with the platform's text, from any kind of thread, as often as it is made.
class ToastDesktop : public DesktopServices {
 public:
  ClipboardRead read_clipboard() override { return platform::read_clipboard_text(); }
  Status show_notification(const SubscriptionToast& toast) override { return show_windows_toast(toast); }
};

TEST(WindowsToast, FailsWithThePlatformsTextUnderWine) {
  ToastDesktop desktop;
  const std::string expected = "Windows toast error: " + platform::win32::hresult_text(REGDB_E_CLASSNOTREG);
  const auto show = [&] { return show_subscription_notification(desktop, "Подписка", "Осталось 3 дня", "warning"); };

  for (int i = 0; i < 2; ++i) {
    Status s = show();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), expected);
  }
  const std::pair<const char*, DWORD> threads[] = {
      {"no apartment", 0},
      {"single-threaded apartment", COINIT_APARTMENTTHREADED},
      {"multithreaded apartment", COINIT_MULTITHREADED},
  };
  for (const auto& [kind, apartment] : threads) {
    std::optional<std::string> error;
    std::thread([&, apartment = apartment] {
      const bool initialized = apartment != 0 && SUCCEEDED(::CoInitializeEx(nullptr, apartment));
      Status s = show();
      error = s ? "shown" : s.error();
      if (initialized) ::CoUninitialize();
    }).join();
    EXPECT_EQ(error, expected) << kind;
  }
}

// The platform's activation event arguments, with the argument of what was
// clicked.
class FakeActivatedArgs final : public winrt::IToastActivatedEventArgs {
 public:
  explicit FakeActivatedArgs(std::wstring argument) : argument_(std::move(argument)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid != __uuidof(IUnknown) && riid != __uuidof(IInspectable) &&
        riid != __uuidof(winrt::IToastActivatedEventArgs)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<winrt::IToastActivatedEventArgs*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Arguments(HSTRING* value) override {
    return ::WindowsCreateString(argument_.data(), static_cast<UINT32>(argument_.size()), value);
  }

 private:
  std::wstring argument_;
};

// Any other object that an activation might carry.
class OtherArgs final : public IInspectable {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    *out = nullptr;
    if (riid != __uuidof(IUnknown) && riid != __uuidof(IInspectable)) return E_NOINTERFACE;
    *out = static_cast<IInspectable*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }
};

TEST(ToastActivation, EveryClickReachesTheHandlerOnceWithItsArgument) {
  std::vector<std::optional<std::string>> seen;
  ComRef<winrt::IToastActivatedHandler> handler =
      make_toast_activation_handler([&](const std::optional<std::string>& argument) { seen.push_back(argument); });

  FakeActivatedArgs button(L"renew");
  FakeActivatedArgs body(L"");
  FakeActivatedArgs russian(L"продлить");
  OtherArgs other;
  const std::pair<IInspectable*, std::optional<std::string>> rows[] = {
      {&button, "renew"},
      {&body, std::nullopt},
      {&russian, "продлить"},
      {&other, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [args, argument] : rows) {
    seen.clear();
    EXPECT_EQ(handler->Invoke(nullptr, args), S_OK);
    EXPECT_THAT(seen, ::testing::ElementsAre(argument));
  }

  // The platform calls it from a thread of its own: it must say it is agile.
  for (const IID& iid : {__uuidof(IUnknown), __uuidof(IAgileObject), __uuidof(winrt::IToastActivatedHandler)}) {
    ComRef<IUnknown> unknown;
    EXPECT_EQ(handler->QueryInterface(iid, reinterpret_cast<void**>(unknown.put())), S_OK);
  }
  ComRef<IUnknown> not_offered;
  EXPECT_EQ(handler->QueryInterface(__uuidof(winrt::IToastNotification), reinterpret_cast<void**>(not_offered.put())),
            E_NOINTERFACE);
}

}  // namespace
}  // namespace velmora::win32
