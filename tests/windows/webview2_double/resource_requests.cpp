// Requests of the view as the runtime raises them: WebResourceRequested for
// every request whose address and kind match a filter, with the request's
// own resource context; the request waits for the handler, or for the
// deferral it took. Each answer is recorded as
//   resource <context name> <uri> <status> host|network
// after the response's own line (record_response).
#include "resource_requests.h"

#include <memory>
#include <sstream>
#include <utility>

#include "deferral.h"
#include "runtime.h"
#include "strictness.h"

namespace webview2_double {

namespace {

// Read both ways: context_name looks up the word for a context, raise_resource_event the context
// for a word.
constexpr struct {
  const char* name;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
} kContexts[] = {
    {"document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT}, {"stylesheet", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
    {"image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},       {"media", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA},
    {"font", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},         {"script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
    {"xhr", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST}, {"fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
    {"other", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER},
};

std::string context_name(COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  for (const auto& known : kContexts) {
    if (known.context == context) return known.name;
  }
  return std::to_string(context);
}

// The address as filters see it: no fragment; "scheme://host" ends in "/".
std::wstring normalised(std::wstring uri) {
  uri = uri.substr(0, uri.find(L'#'));
  const std::size_t authority = uri.find(L"://");
  if (authority != std::wstring::npos && uri.find_first_of(L"/?", authority + 3) == std::wstring::npos) uri += L'/';
  return uri;
}

struct Request : Object {
  std::wstring uri;
};

const ICoreWebView2WebResourceRequestVtbl kRequest = [] {
  auto vtbl = base_vtable<ICoreWebView2WebResourceRequestVtbl, ICoreWebView2WebResourceRequest>();
  vtbl.get_Uri = [](ICoreWebView2WebResourceRequest* self, LPWSTR* uri) {
    record("WebResourceRequest.get_Uri");
    if (!uri) return E_POINTER;
    *uri = co_string(static_cast<Request*>(reinterpret_cast<Object*>(self))->uri);
    return *uri ? S_OK : E_OUTOFMEMORY;
  };
  vtbl.get_Method = [](ICoreWebView2WebResourceRequest*, LPWSTR* method) {
    record("WebResourceRequest.get_Method");
    if (!method) return E_POINTER;
    *method = co_string(L"GET");
    return *method ? S_OK : E_OUTOFMEMORY;
  };
  return vtbl;
}();

// A request waiting for the host's answer: the handlers' return, then every
// deferral taken completed.
struct Pending {
  View* view = nullptr;
  std::wstring uri;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context{};
  IUnknown* response = nullptr;
  int deferrals = 0;  // taken, not yet completed
  bool raised = false;  // the handlers have returned
  std::function<void(View&, const ResourceAnswer&)> done;

  // Runs when the last holder lets go: request_resource, the event args, a deferral's callback or
  // a posted step. Until then the view and the response each have a reference held here.
  ~Pending() {
    release_interface(response);
    release_interface(as<ICoreWebView2>(view));
  }

  // Called after the handlers return and after each completed deferral; the first call to find
  // everything settled gives the answer. With two deferrals taken, the count is 2 when the
  // handlers return, so nothing happens; it drops to 1 and then 0, and the answer goes out. If
  // both complete before the posted steps run, the first step answers and the second finds `done`
  // empty.
  void finish_if_answered() {
    if (!raised || deferrals > 0 || !done) return;
    ResourceAnswer answer;
    answer.from_host = response != nullptr;
    if (response) {
      const RecordedResponse recorded = record_response(reinterpret_cast<ICoreWebView2WebResourceResponse*>(response));
      answer.status = recorded.status;
      answer.body = recorded.body;
    }
    record("resource " + context_name(context) + " " + utf8(uri.c_str()) + " " + std::to_string(answer.status) +
           (answer.from_host ? " host" : " network"));
    // Emptied before the call, so that the answer is given once even if `finished` leads back
    // here.
    auto finished = std::exchange(done, nullptr);
    finished(*view, answer);
  }
};

// Shares the Pending, so args that a handler keeps beyond the event still have a valid request
// state.
struct ResourceArgs : EventArgs {
  std::shared_ptr<Pending> pending;
};

ResourceArgs& resource_args_of(ICoreWebView2WebResourceRequestedEventArgs* self) {
  return static_cast<ResourceArgs&>(args_of(self));
}

const ICoreWebView2WebResourceRequestedEventArgsVtbl kResourceArgs = [] {
  auto vtbl =
      base_vtable<ICoreWebView2WebResourceRequestedEventArgsVtbl, ICoreWebView2WebResourceRequestedEventArgs>();
  vtbl.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2WebResourceRequest** out) {
    record("WebResourceRequestedEventArgs.get_Request");
    if (!out) return E_POINTER;
    *out = reinterpret_cast<ICoreWebView2WebResourceRequest*>(args_of(self).request);
    (*out)->lpVtbl->AddRef(*out);
    return S_OK;
  };
  // Gives null with S_OK while no response has been put; otherwise the caller gets a reference of
  // its own.
  vtbl.get_Response = [](ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2WebResourceResponse** out) {
    if (!out) return E_POINTER;
    *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(resource_args_of(self).pending->response);
    if (*out) (*out)->lpVtbl->AddRef(*out);
    return S_OK;
  };
  vtbl.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2WebResourceResponse* given) {
    record("WebResourceRequestedEventArgs.put_Response");
    Pending& pending = *resource_args_of(self).pending;
    // The new response gains its reference before the old one loses its own, so putting the same
    // object twice cannot free it in between. Null clears the response, and the request then
    // counts as answered by the network.
    if (given) given->lpVtbl->AddRef(given);
    release_interface(std::exchange(pending.response, reinterpret_cast<IUnknown*>(given)));
    return S_OK;
  };
  vtbl.GetDeferral = [](ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2Deferral** out) {
    record("WebResourceRequestedEventArgs.GetDeferral");
    if (!out) return E_POINTER;
    auto pending = resource_args_of(self).pending;
    // Counted at once, so that the check made when the handlers return sees it and waits.
    ++pending->deferrals;
    // The request goes on from the message loop, as the runtime's would.
    *out = make_deferral({"Deferral.Complete", "a deferral completed twice"},
                         [pending] {
                           --pending->deferrals;
                           post([pending] { pending->finish_if_answered(); });
                         });
    return S_OK;
  };
  vtbl.get_ResourceContext = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                                COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
    record("WebResourceRequestedEventArgs.get_ResourceContext");
    if (!context) return E_POINTER;
    *context = resource_args_of(self).pending->context;
    return S_OK;
  };
  return vtbl;
}();

bool matches_filter(const View& view, const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  for (const ResourceFilter& filter : view.filters) {
    const bool kind = filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context;
    if (kind && pattern_matches(filter.pattern, uri)) return true;
  }
  return false;
}

}  // namespace

bool pattern_matches(const std::wstring& pattern, const std::wstring& uri_given) {
  const std::wstring uri = normalised(uri_given);
  // Glob matching with backtracking to the last `*`.
  std::size_t p = 0, u = 0, star = std::wstring::npos, star_u = 0;
  while (u < uri.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      // The star first takes no characters; the place after it and the address position are kept
      // for later retries.
      star = ++p;
      star_u = u;
      continue;
    }
    if (p < pattern.size()) {
      // A backslash escapes only `*` and `?`; before anything else it is an ordinary character to
      // match.
      const bool escaped = pattern[p] == L'\\' && p + 1 < pattern.size() && (pattern[p + 1] == L'*' || pattern[p + 1] == L'?');
      const wchar_t wanted = escaped ? pattern[p + 1] : pattern[p];
      if ((!escaped && wanted == L'?') || wanted == uri[u]) {
        p += escaped ? 2 : 1;
        ++u;
        continue;
      }
    }
    // On a mismatch the last star takes one more character and matching resumes after it. For "*b"
    // against "bb", the first b uses up the pattern with one character left, so u goes back to 1
    // and the second b matches. Without a star there is nothing to retry.
    if (star == std::wstring::npos) return false;
    p = star;
    u = ++star_u;
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

void request_resource(View& view, const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                      std::function<void(View& view, const ResourceAnswer& answer)> done) {
  auto pending = std::make_shared<Pending>();
  pending->view = &view;
  // Paired with the release in ~Pending; `done` gets this view, perhaps long after this call has
  // returned.
  as<ICoreWebView2>(&view)->lpVtbl->AddRef(as<ICoreWebView2>(&view));
  pending->uri = normalised(uri);
  pending->context = context;
  pending->done = std::move(done);
  // Without a matching filter no event is raised, and `done` runs with a network answer before
  // this call returns.
  if (matches_filter(view, uri, context)) {
    auto* request = make_object<Request>(kRequest, "ICoreWebView2WebResourceRequest",
                                         {&IID_ICoreWebView2WebResourceRequest});
    request->uri = pending->uri;
    auto* args = make_object<ResourceArgs>(kResourceArgs, "ICoreWebView2WebResourceRequestedEventArgs",
                                           {&IID_ICoreWebView2WebResourceRequestedEventArgs});
    args->request = reinterpret_cast<IUnknown*>(request);
    args->pending = pending;
    record("event WebResourceRequested " + utf8(uri.c_str()) +
           (context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT ? "" : " " + context_name(context)));
    view.handlers.raise<ICoreWebView2WebResourceRequestedEventHandler>(
        "WebResourceRequested", as<ICoreWebView2>(&view), as<ICoreWebView2WebResourceRequestedEventArgs>(args));
    release_interface(as<ICoreWebView2WebResourceRequestedEventArgs>(args));
  }
  // Set only here, so a deferral completed while a handler pumps messages cannot finish the
  // request early. Without open deferrals the next line answers at once.
  pending->raised = true;
  pending->finish_if_answered();
}

bool raise_resource_event(View& view, const std::string& what, const std::string& argument) {
  if (what != "request") return false;
  std::istringstream words(argument);
  std::string kind, uri;
  words >> kind >> uri;
  auto context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
  for (const auto& known : kContexts) {
    if (kind == known.name) context = known.context;
  }
  // The callback does nothing but has to exist: finish_if_answered returns before recording when
  // `done` is empty.
  request_resource(view, wide(uri), context, [](View&, const ResourceAnswer&) {});
  return true;
}

}  // namespace webview2_double
