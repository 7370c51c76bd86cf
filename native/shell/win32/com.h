// The few COM helpers the Windows shell needs: a counted interface reference,
// an owner of the texts COM methods allocate, and completion/event handlers
// made from callables.
//
// Thread rules: the references count atomically. Handlers are agile, like
// every WinRT delegate: the event source may call them on any thread, so the
// callable must be safe there.
#pragma once

#include <windows.h>

#include <objbase.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

namespace velmora::win32 {

// Holds one reference to a COM object.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  // Takes over a reference the caller already holds (an out-parameter's).
  static ComRef adopt(T* p) {
    ComRef r;
    r.p_ = p;
    return r;
  }
  // The object's `T` interface, or nothing when it has none (an older
  // runtime, say).
  template <typename From>
  static ComRef query(From* from) {
    ComRef r;
    if (from != nullptr && FAILED(from->QueryInterface(__uuidof(T), reinterpret_cast<void**>(&r.p_)))) r.p_ = nullptr;
    return r;
  }
  // Adds a reference of its own.
  static ComRef share(T* p) {
    if (p != nullptr) p->AddRef();
    return adopt(p);
  }
  ComRef(const ComRef& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComRef() {
    if (p_ != nullptr) p_->Release();
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: drops what is held and hands out the slot.
  T** put() {
    *this = ComRef();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

// A text that a COM method allocated with CoTaskMemAlloc.
class CoTaskText {
 public:
  CoTaskText() = default;
  CoTaskText(const CoTaskText&) = delete;
  CoTaskText& operator=(const CoTaskText&) = delete;
  ~CoTaskText() { ::CoTaskMemFree(p_); }
  LPWSTR* put() { return &p_; }
  std::wstring_view view() const { return p_ != nullptr ? std::wstring_view(p_) : std::wstring_view(); }

 private:
  LPWSTR p_ = nullptr;
};

namespace com_detail {

template <typename Interface, typename Invoke>
class Handler;

// One COM object per handler interface: Invoke goes to the callable.
template <typename Interface, typename... Args>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public Interface {
 public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid != __uuidof(IUnknown) && riid != __uuidof(IAgileObject) && riid != __uuidof(Interface)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(Args...)> fn_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace com_detail

// A handler object for `Interface` (a WebView2 *Handler or a WinRT delegate)
// whose Invoke calls `fn`.
template <typename Interface, typename Fn>
ComRef<Interface> make_handler(Fn fn) {
  using Impl = com_detail::Handler<Interface, decltype(&Interface::Invoke)>;
  return ComRef<Interface>::adopt(new Impl(std::move(fn)));
}

}  // namespace velmora::win32
