// A page's permission requests, as the runtime raises them: PermissionRequested
// with the requesting content's origin, its kind and whether a gesture
// started it. The runtime acts on the answer once the handler has returned
// or, when it took the deferral, once the deferral is completed: State left
// at DEFAULT shows the runtime's own prompt; ALLOW or DENY is the page's
// answer, and is saved in the profile unless SavesInProfile was set FALSE.
// A state saved in the profile answers later requests of that origin and
// kind without raising the event (the runtime's heuristics may do so); the
// profile outlives the program (webview2-double-profile.txt beside it).
// Set after the runtime has acted, an answer changes nothing: a fault.
// The profile's SetPermissionState saves a state for an origin (DEFAULT
// erases it), its completion coming later.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <utility>

#include "deferral.h"
#include "runtime.h"
#include "strictness.h"

namespace webview2_double {

namespace {

constexpr wchar_t kProfileFile[] = L"webview2-double-profile.txt";

// (origin, kind) -> the state saved.
using Profile = std::map<std::pair<std::wstring, int>, int>;

Profile& profile() {
  static Profile saved = [] {
    Profile read;
    if (FILE* file = _wfopen(beside_executable(kProfileFile).c_str(), L"rb")) {
      char origin[2048];
      int kind = 0, state = 0;
      while (std::fscanf(file, "%2047s %d %d", origin, &kind, &state) == 3) read[{wide(origin), kind}] = state;
      std::fclose(file);
    }
    return read;
  }();
  return saved;
}

// Saves `state` for the origin and kind (none for kind -1), and the profile with it.
void save(const std::wstring& origin, int kind, int state) {
  if (kind >= 0) profile()[{origin, kind}] = state;
  if (FILE* file = _wfopen(beside_executable(kProfileFile).c_str(), L"wb")) {
    for (const auto& [key, saved] : profile()) std::fprintf(file, "%s %d %d\n", utf8(key.first.c_str()).c_str(), key.second, saved);
    std::fclose(file);
  }
}

struct PermissionArgs : Object {
  std::wstring origin;
  int kind = 0;
  BOOL user = FALSE;
  int state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  BOOL handled = FALSE;
  BOOL saves = TRUE;
  bool deferred = false;
  bool answered = false;
};

template <class T, class Interface>
T& object_of(Interface* self) {
  return *static_cast<T*>(reinterpret_cast<Object*>(self));
}

// What the runtime does with the answer, once.
void act_on(PermissionArgs& args) {
  args.answered = true;
  if (args.state == COREWEBVIEW2_PERMISSION_STATE_DEFAULT) {
    record("permission prompt shown");
    return;
  }
  if (args.saves) save(args.origin, args.kind, args.state);
  record("permission state " + std::to_string(args.state) + (args.saves ? " saved" : " this request only"));
}

// Refused once the runtime has acted on the answer.
bool settable(PermissionArgs& args, const char* what) {
  if (!args.answered) return true;
  fault(std::string(what) + " after the permission request was answered");
  return false;
}

// One vtable answers the arguments' three versions, each the start of the next.
const ICoreWebView2PermissionRequestedEventArgs3Vtbl kArgs = [] {
  auto vtbl =
      base_vtable<ICoreWebView2PermissionRequestedEventArgs3Vtbl, ICoreWebView2PermissionRequestedEventArgs3>();
  vtbl.get_Uri = [](auto* self, LPWSTR* uri) {
    if (!uri) return E_POINTER;
    *uri = co_string(object_of<PermissionArgs>(self).origin);
    return *uri ? S_OK : E_OUTOFMEMORY;
  };
  vtbl.get_PermissionKind = [](auto* self, COREWEBVIEW2_PERMISSION_KIND* kind) {
    if (!kind) return E_POINTER;
    *kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(object_of<PermissionArgs>(self).kind);
    return S_OK;
  };
  vtbl.get_IsUserInitiated = [](auto* self, BOOL* user) {
    if (!user) return E_POINTER;
    *user = object_of<PermissionArgs>(self).user;
    return S_OK;
  };
  vtbl.put_State = [](auto* self, COREWEBVIEW2_PERMISSION_STATE state) {
    record("PermissionRequestedEventArgs.put_State " + std::to_string(state));
    if (state < COREWEBVIEW2_PERMISSION_STATE_DEFAULT || state > COREWEBVIEW2_PERMISSION_STATE_DENY) {
      return E_INVALIDARG;
    }
    auto& args = object_of<PermissionArgs>(self);
    if (settable(args, "put_State")) args.state = state;
    return S_OK;
  };
  vtbl.get_State = [](auto* self, COREWEBVIEW2_PERMISSION_STATE* state) {
    if (!state) return E_POINTER;
    *state = static_cast<COREWEBVIEW2_PERMISSION_STATE>(object_of<PermissionArgs>(self).state);
    return S_OK;
  };
  vtbl.GetDeferral = [](auto* self, ICoreWebView2Deferral** out) {
    record("PermissionRequestedEventArgs.GetDeferral");
    if (!out) return E_POINTER;
    auto& args = object_of<PermissionArgs>(self);
    if (!settable(args, "GetDeferral")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    args.deferred = true;
    *out = make_deferral(
        {"PermissionRequested Deferral.Complete", "a permission request's deferral was completed twice"},
        [&args] { act_on(args); }, {&args});
    return S_OK;
  };
  vtbl.put_Handled = [](auto* self, BOOL value) {
    record("PermissionRequestedEventArgs.put_Handled " + std::to_string(value));
    auto& args = object_of<PermissionArgs>(self);
    if (settable(args, "put_Handled")) args.handled = value;
    return S_OK;
  };
  vtbl.get_Handled = [](auto* self, BOOL* value) {
    if (!value) return E_POINTER;
    *value = object_of<PermissionArgs>(self).handled;
    return S_OK;
  };
  vtbl.put_SavesInProfile = [](auto* self, BOOL value) {
    record("PermissionRequestedEventArgs.put_SavesInProfile " + std::to_string(value));
    auto& args = object_of<PermissionArgs>(self);
    if (settable(args, "put_SavesInProfile")) args.saves = value;
    return S_OK;
  };
  vtbl.get_SavesInProfile = [](auto* self, BOOL* value) {
    if (!value) return E_POINTER;
    *value = object_of<PermissionArgs>(self).saves;
    return S_OK;
  };
  return vtbl;
}();

struct ProfileObject : Object {};

// One vtable answers ICoreWebView2Profile to ICoreWebView2Profile4, each the
// start of the next.
const ICoreWebView2Profile4Vtbl kProfile = [] {
  auto vtbl = base_vtable<ICoreWebView2Profile4Vtbl, ICoreWebView2Profile4>();
  vtbl.SetPermissionState = [](ICoreWebView2Profile4*, COREWEBVIEW2_PERMISSION_KIND kind, LPCWSTR origin,
                               COREWEBVIEW2_PERMISSION_STATE state,
                               ICoreWebView2SetPermissionStateCompletedHandler* handler) {
    record("Profile.SetPermissionState " + std::to_string(kind) + " " + utf8(origin) + " " + std::to_string(state));
    const std::wstring given = origin ? origin : L"";
    if (given.find(L"://") == std::wstring::npos || given.find(L"://") + 3 >= given.size() ||
        state < COREWEBVIEW2_PERMISSION_STATE_DEFAULT || state > COREWEBVIEW2_PERMISSION_STATE_DENY) {
      return E_INVALIDARG;
    }
    const std::wstring key = origin_of(given);
    if (state == COREWEBVIEW2_PERMISSION_STATE_DEFAULT) {
      profile().erase({key, kind});
      save(L"", -1, 0);  // writes the profile without the state erased
    } else {
      save(key, kind, state);
    }
    if (handler) {
      handler->lpVtbl->AddRef(handler);
      post([handler] {
        handler->lpVtbl->Invoke(handler, S_OK);
        release_interface(handler);
      });
    }
    return S_OK;
  };
  return vtbl;
}();

}  // namespace

HRESULT get_profile(ICoreWebView2Profile** out) {
  if (!out) return E_POINTER;
  auto* made = make_object<ProfileObject>(strict(kProfile, "ICoreWebView2Profile"), "ICoreWebView2Profile",
                                          {&IID_ICoreWebView2Profile, &IID_ICoreWebView2Profile2,
                                           &IID_ICoreWebView2Profile3, &IID_ICoreWebView2Profile4});
  *out = as<ICoreWebView2Profile>(made);
  return S_OK;
}

std::wstring origin_of(const std::wstring& uri) {
  const auto scheme = uri.find(L"://");
  if (scheme == std::wstring::npos) return uri;
  const auto path = uri.find_first_of(L"/?#", scheme + 3);
  return uri.substr(0, path) + L"/";
}

bool permission_saved(const std::wstring& origin, int kind, int state) {
  auto found = profile().find({origin, kind});
  return found != profile().end() && found->second == state;
}

// "permission <kind> [user|script] [<origin>]": the page shown (or a frame
// of that origin) asks; a script's request unless "user".
bool raise_permission_event(View& view, const std::string& what, const std::string& argument) {
  if (what != "permission") return false;
  std::istringstream words(argument);
  int kind = 0;
  std::string gesture, origin;
  words >> kind >> gesture >> origin;
  auto* args = make_object<PermissionArgs>(
      strict(kArgs, "ICoreWebView2PermissionRequestedEventArgs"), "ICoreWebView2PermissionRequestedEventArgs",
      {&IID_ICoreWebView2PermissionRequestedEventArgs, &IID_ICoreWebView2PermissionRequestedEventArgs2,
       &IID_ICoreWebView2PermissionRequestedEventArgs3});
  args->origin = origin.empty() ? origin_of(view.source) : wide(origin);
  args->kind = kind;
  args->user = gesture == "user";
  if (auto saved = profile().find({args->origin, kind}); saved != profile().end()) {
    record("permission state " + std::to_string(saved->second) + " from the profile");
  } else {
    record("event PermissionRequested " + std::to_string(kind) + " " + utf8(args->origin.c_str()));
    view.handlers.raise<ICoreWebView2PermissionRequestedEventHandler>(
        "PermissionRequested", as<ICoreWebView2>(&view), as<ICoreWebView2PermissionRequestedEventArgs>(args));
    if (!args->deferred) act_on(*args);
  }
  release_interface(as<ICoreWebView2PermissionRequestedEventArgs>(args));
  return true;
}

}  // namespace webview2_double
