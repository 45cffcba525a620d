// The C view of COM first (com_object.h), before any header brings the C++ one.
#include "deferral.h"

#include <utility>
#include <vector>

#include "recorder.h"
#include "strictness.h"

namespace webview2_double {

namespace {

struct Deferral : Object {
  DeferralRules rules{};
  std::function<void()> complete;
  std::vector<IUnknown*> held;
  bool completed = false;
  ~Deferral() {
    for (IUnknown* object : held) release_interface(object);
  }
};

const ICoreWebView2DeferralVtbl kDeferral = [] {
  auto vtbl = base_vtable<ICoreWebView2DeferralVtbl, ICoreWebView2Deferral>();
  vtbl.Complete = [](ICoreWebView2Deferral* self) {
    auto& deferral = *static_cast<Deferral*>(reinterpret_cast<Object*>(self));
    record(deferral.rules.completed);
    if (std::exchange(deferral.completed, true)) {
      if (deferral.rules.twice) fault(deferral.rules.twice);
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    deferral.complete();
    return S_OK;
  };
  return vtbl;
}();

}  // namespace

ICoreWebView2Deferral* make_deferral(const DeferralRules& rules, std::function<void()> complete,
                                     std::initializer_list<Object*> held) {
  auto* deferral = make_object<Deferral>(strict(kDeferral, "ICoreWebView2Deferral"), "ICoreWebView2Deferral",
                                         {&IID_ICoreWebView2Deferral});
  deferral->rules = rules;
  deferral->complete = std::move(complete);
  for (Object* object : held) {
    ++object->references;
    deferral->held.push_back(as<IUnknown>(object));
  }
  return as<ICoreWebView2Deferral>(deferral);
}

}  // namespace webview2_double
