// A stand-in for the system's uiautomationcore.dll, which Wine's lacks the
// notification event of: the Wine tests put it beside quelmar.exe, where the
// shell looks first. It gives each window a host provider and records every
// notification raised on one, as a line of webview2-double.log beside the
// executable (the runtime double's record, so one file says in what order
// things happened):
//   UiaRaiseNotificationEvent <window class> <kind> <processing> <activity> | <text>
// A provider that is not one of its own is recorded as a fault, as the
// runtime double records what the real thing would refuse.
#include <windows.h>
#include <oleauto.h>
#include <uiautomationcore.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  if (!text) return "(null)";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

void record(const std::string& line) {
  wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
  std::wstring file(path, length);
  file = file.substr(0, file.find_last_of(L"\\/") + 1) + L"webview2-double.log";
  if (FILE* log = _wfopen(file.c_str(), L"ab")) {
    std::fprintf(log, "%s\n", line.c_str());
    std::fclose(log);
  }
}

class HostProvider : public IRawElementProviderSimple {
 public:
  explicit HostProvider(HWND window) : window_(window) {}
  HWND window() const { return window_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IRawElementProviderSimple)) {
      *object = static_cast<IRawElementProviderSimple*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* options) override {
    *options = ProviderOptions_ServerSideProvider;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID, IUnknown** provider) override {
    *provider = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID, VARIANT* value) override {
    VariantInit(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** provider) override {
    *provider = nullptr;
    return S_OK;
  }

 private:
  HWND window_;
  std::atomic<ULONG> references_{1};
};

}  // namespace

extern "C" __declspec(dllexport) HRESULT WINAPI UiaHostProviderFromHwnd(HWND window,
                                                                         IRawElementProviderSimple** provider) {
  if (!provider) return E_INVALIDARG;
  *provider = nullptr;
  if (!IsWindow(window)) return E_INVALIDARG;
  *provider = new HostProvider(window);
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT WINAPI UiaRaiseNotificationEvent(IRawElementProviderSimple* provider,
                                                                           int kind, int processing, BSTR text,
                                                                           BSTR activity) {
  auto* own = dynamic_cast<HostProvider*>(provider);
  if (!own) {
    record("fault: UiaRaiseNotificationEvent on a provider not made by UiaHostProviderFromHwnd");
    return E_INVALIDARG;
  }
  wchar_t window_class[256] = L"";
  GetClassNameW(own->window(), window_class, 256);
  record("UiaRaiseNotificationEvent " + utf8(window_class) + " " + std::to_string(kind) + " " +
         std::to_string(processing) + " " + utf8(activity) + " | " + utf8(text));
  return S_OK;
}
