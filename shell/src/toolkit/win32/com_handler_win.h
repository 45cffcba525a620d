#pragma once
// WebView2 completion and event handlers as small COM objects calling a
// function object (mingw's wrl has no Callback template).
#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <utility>

namespace quelmar::toolkit {

// IUnknown plus Invoke, calling `body`.
template <class Interface, const IID& kIid, class... Args>
class ComHandler final : public Interface {
 public:
  explicit ComHandler(std::function<HRESULT(Args...)> body) : body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return body_(args...); }

 private:
  std::atomic<ULONG> references_{1};
  std::function<HRESULT(Args...)> body_;
};

// Made with one reference, which the returned pointer owns.
template <class H, class F>
Microsoft::WRL::ComPtr<H> make_com_handler(F body) {
  Microsoft::WRL::ComPtr<H> handler;
  handler.Attach(new H(std::move(body)));
  return handler;
}

}  // namespace quelmar::toolkit
