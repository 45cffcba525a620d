#pragma once
// ICoreWebView2Deferral, one for every event that hands one out. Each
// Complete is recorded with the event's own line; the first goes on to what
// the runtime does for that event then, and a second on the same deferral
// is refused (ERROR_INVALID_STATE, and the event's fault when it names
// one). Like every object of the runtime's, it answers on its own thread
// only (strictness.h). It holds the objects it is given (the event's
// arguments) until its last reference goes.
#include <functional>
#include <initializer_list>

#include "com_object.h"

namespace webview2_double {

struct DeferralRules {
  const char* completed;  // recorded at each Complete
  const char* twice;      // the fault at a second Complete, or nullptr
};

// A new deferral, with one reference for the caller; `held` gain one each
// until it is released.
ICoreWebView2Deferral* make_deferral(const DeferralRules& rules, std::function<void()> complete,
                                     std::initializer_list<Object*> held = {});

}  // namespace webview2_double
