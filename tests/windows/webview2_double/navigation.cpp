// Navigations of the double's view as the runtime runs them, each stage a
// message of its own (a redirect starts again at NavigationStarting with the
// same id; a scheme the view does not show ends in LaunchingExternalUriScheme
// and a completion with CONNECTION_ABORTED):
//   NavigationStarting (a cancelled one ends there: it completes as
//   OPERATION_CANCELED and leaves the page and any navigation in progress as
//   they were; one that goes on replaces the navigation in progress, which
//   completes as OPERATION_CANCELED after this NavigationStarting);
//   WebResourceRequested for addresses matching a filter (resource_requests.cpp;
//   the response is read back); the response, as late as the test says; then
//   the document:
//   SourceChanged (a new address), ContentLoading (then the zoom the view
//   has for the new document, zoom.cpp), HistoryChanged;
//   DOMContentLoaded (its elements exist); NavigationCompleted.
// An address the test calls unreachable gets the runtime's error document
// and completes with CANNOT_CONNECT; an error status (4xx, 5xx) shows the
// answer's own page and completes without success. One answered with a
// file becomes a download (DownloadStarting) and completes as cancelled,
// the page shown staying.
//
// Scripts (ExecuteScript) run in the document current when they run; one
// asked for in or after a navigation's NavigationStarting runs in the
// document that navigation makes, as it starts loading, before its elements exist. A
// script whose document is replaced before it ran is lost: it never runs and
// its handler gets "null". A hung renderer runs none: they wait until it
// answers again, and are lost should it end first. Without a script engine,
// the double tells a script's outcome from its text alone (run_in below).
// A navigation the test calls unfinished ("navigation unfinished <uri>":
// an image that never ends loading) gets its document and DOMContentLoaded
// but never completes.
#include "navigation.h"

#include <cstdlib>
#include <functional>
#include <utility>

#include "runtime.h"

namespace webview2_double {

struct Navigation {
  UINT64 id = 0;
  std::wstring uri;
  COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
  BOOL user = FALSE;
  bool committed = false;  // its document is the one shown
  bool redirected = false;
  bool leave_asked = false;  // the page shown was asked whether it may be left
  std::vector<std::wstring> document_scripts;  // those in effect as it started
  std::string body;
  int status = 200;        // the response's
};

namespace {

using NavigationPtr = std::shared_ptr<Navigation>;

// Failed: unreachable, the runtime's error page; HttpError: the server's
// answer was an error status (4xx, 5xx), its own page shown.
// External: a scheme the runtime hands to another program; the page stays.
enum class Outcome { Success, Failed, HttpError, Cancelled, Replaced, External };

constexpr int kHeld = -1;
constexpr int kSlowMilliseconds = 3000;

template <class Interface>
HRESULT STDMETHODCALLTYPE get_uri(Interface* self, LPWSTR* uri) {
  if (!uri) return E_POINTER;
  *uri = co_string(args_of(self).uri);
  return *uri ? S_OK : E_OUTOFMEMORY;
}

template <class Interface>
HRESULT STDMETHODCALLTYPE get_navigation_id(Interface* self, UINT64* id) {
  if (!id) return E_POINTER;
  *id = args_of(self).navigation_id;
  return S_OK;
}

template <class Interface>
HRESULT STDMETHODCALLTYPE get_flag(Interface* self, BOOL* value) {
  if (!value) return E_POINTER;
  *value = args_of(self).flag;
  return S_OK;
}

const ICoreWebView2NavigationStartingEventArgs3Vtbl kStartingArgs = [] {
  auto vtbl = base_vtable<ICoreWebView2NavigationStartingEventArgs3Vtbl, ICoreWebView2NavigationStartingEventArgs3>();
  vtbl.get_Uri = &get_uri<ICoreWebView2NavigationStartingEventArgs3>;
  vtbl.get_IsUserInitiated = [](auto* self, BOOL* user) {
    if (!user) return E_POINTER;
    *user = args_of(self).user;
    return S_OK;
  };
  vtbl.get_Cancel = [](auto* self, BOOL* cancel) {
    record("NavigationStartingEventArgs.get_Cancel");
    if (!cancel) return E_POINTER;
    *cancel = args_of(self).flag;
    return S_OK;
  };
  vtbl.put_Cancel = [](auto* self, BOOL cancel) {
    record("NavigationStartingEventArgs.put_Cancel " + std::to_string(cancel));
    args_of(self).flag = cancel;
    return S_OK;
  };
  vtbl.get_IsRedirected = [](auto* self, BOOL* redirected) {
    if (!redirected) return E_POINTER;
    *redirected = args_of(self).handled;
    return S_OK;
  };
  vtbl.get_NavigationId = &get_navigation_id<ICoreWebView2NavigationStartingEventArgs3>;
  vtbl.get_NavigationKind = [](auto* self, COREWEBVIEW2_NAVIGATION_KIND* kind) {
    if (!kind) return E_POINTER;
    *kind = static_cast<COREWEBVIEW2_NAVIGATION_KIND>(args_of(self).kind);
    return S_OK;
  };
  return vtbl;
}();

const ICoreWebView2NavigationCompletedEventArgsVtbl kCompletedArgs = [] {
  auto vtbl = base_vtable<ICoreWebView2NavigationCompletedEventArgsVtbl, ICoreWebView2NavigationCompletedEventArgs>();
  vtbl.get_IsSuccess = [](ICoreWebView2NavigationCompletedEventArgs* self, BOOL* success) {
    record("NavigationCompletedEventArgs.get_IsSuccess");
    return get_flag(self, success);
  };
  vtbl.get_WebErrorStatus = [](ICoreWebView2NavigationCompletedEventArgs* self,
                               COREWEBVIEW2_WEB_ERROR_STATUS* status) {
    record("NavigationCompletedEventArgs.get_WebErrorStatus");
    if (!status) return E_POINTER;
    *status = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(args_of(self).number);
    return S_OK;
  };
  vtbl.get_NavigationId = &get_navigation_id<ICoreWebView2NavigationCompletedEventArgs>;
  return vtbl;
}();

const ICoreWebView2ContentLoadingEventArgsVtbl kContentLoadingArgs = [] {
  auto vtbl = base_vtable<ICoreWebView2ContentLoadingEventArgsVtbl, ICoreWebView2ContentLoadingEventArgs>();
  vtbl.get_IsErrorPage = &get_flag<ICoreWebView2ContentLoadingEventArgs>;
  vtbl.get_NavigationId = &get_navigation_id<ICoreWebView2ContentLoadingEventArgs>;
  return vtbl;
}();

const ICoreWebView2DOMContentLoadedEventArgsVtbl kDomContentLoadedArgs = [] {
  auto vtbl = base_vtable<ICoreWebView2DOMContentLoadedEventArgsVtbl, ICoreWebView2DOMContentLoadedEventArgs>();
  vtbl.get_NavigationId = &get_navigation_id<ICoreWebView2DOMContentLoadedEventArgs>;
  return vtbl;
}();

const ICoreWebView2SourceChangedEventArgsVtbl kSourceChangedArgs = [] {
  auto vtbl = base_vtable<ICoreWebView2SourceChangedEventArgsVtbl, ICoreWebView2SourceChangedEventArgs>();
  vtbl.get_IsNewDocument = &get_flag<ICoreWebView2SourceChangedEventArgs>;
  return vtbl;
}();

View& view_of(ICoreWebView2* self) { return *static_cast<View*>(reinterpret_cast<Object*>(self)); }

// Runs `body` `milliseconds` later from the message loop (0: the next
// turn), holding the view meanwhile.
void later(View& view, UINT milliseconds, std::function<void(View&)> body) {
  auto* self = as<ICoreWebView2>(&view);
  self->lpVtbl->AddRef(self);
  auto task = [self, body = std::move(body)] {
    body(view_of(self));
    release_interface(self);
  };
  if (milliseconds > 0) {
    post_later(milliseconds, std::move(task));
  } else {
    post(std::move(task));
  }
}

int response_delay(const std::wstring& uri) {
  const auto& delays = settings().navigation_delays;
  if (auto found = delays.find(uri); found != delays.end()) return found->second;
  return settings().slow_navigations.count(uri) > 0 ? kSlowMilliseconds : 0;
}

bool fails(const Navigation& navigation) { return settings().failing_navigations.count(navigation.uri) > 0; }

// --- scripts ---------------------------------------------------------------

bool scripts_released = false;

bool scripts_held() { return settings().scripts_held && !scripts_released; }

// Tells the script's handler its result, as the runtime does: later,
// through the message loop.
void answer(const Script& script, const std::wstring& result) {
  if (!script.handler) return;
  auto* handler = script.handler;
  post([handler, result] {
    handler->lpVtbl->Invoke(handler, S_OK, result.c_str());
    release_interface(handler);
  });
}

void lose(const Script& script) {
  record("script lost: the document it was meant for was replaced");
  answer(script, L"null");
}

bool has_element(const Document& document, const std::string& id) {
  if (!document.parsed) return false;
  for (const std::string& form : {"id=\"" + id + "\"", "id='" + id + "'", "id=" + id + ">", "id=" + id + " "}) {
    if (document.body.find(form) != std::string::npos) return true;
  }
  return false;
}

// A script that reaches for an element (getElementById) the document does
// not have, or not yet, throws: its result is null. One that is a string
// literal, or ends in an assignment of one, has that literal as its value;
// any other, none (null).
std::wstring run_in(const Document& document, const std::wstring& text) {
  const std::string script = utf8(text.c_str());
  const std::string where = utf8(document.uri.c_str());
  for (const std::string lookup : {"getElementById('", "getElementById(\""}) {
    for (std::size_t at = script.find(lookup); at != std::string::npos; at = script.find(lookup, at + 1)) {
      const std::size_t start = at + lookup.size();
      const std::size_t end = script.find(lookup.back(), start);
      if (end == std::string::npos) continue;
      const std::string id = script.substr(start, end - start);
      if (!has_element(document, id)) {
        record("script threw in " + where + ": no element " + id);
        return L"null";
      }
    }
  }
  std::string value = "null";
  const std::size_t last = script.find_last_not_of(" \t\r\n;");
  const std::size_t assigned = script.find(" = \"");
  if (last != std::string::npos && script[last] == '"' && assigned != std::string::npos && assigned + 3 < last) {
    value = script.substr(assigned + 3, last - assigned - 2);
  }
  if (last != std::string::npos && last > 0 && script.front() == '"' && script[last] == '"' &&
      script.find('"', 1) == last) {
    value = script.substr(0, last + 1);
  }
  record("script ran in " + where + ": " + value);
  return wide(value);
}

void run_or_lose(View& view, const Script& script) {
  const Document& document = view.navigations.document;
  if (script.document != document.navigation) {
    lose(script);
  } else if (renderer_hung()) {
    view.navigations.waiting_scripts.push_back(script);
  } else {
    answer(script, run_in(document, script.text));
  }
}

// Scripts meant for the document of a navigation that was replaced never run.
void lose_scripts_for(Navigations& navigations, UINT64 navigation) {
  std::vector<Script> kept;
  for (const Script& script : navigations.waiting_scripts) {
    if (script.document == navigation) {
      lose(script);
    } else {
      kept.push_back(script);
    }
  }
  navigations.waiting_scripts = std::move(kept);
}

// --- the stages of a navigation ----------------------------------------------

void complete(View& view, const Navigation& navigation, Outcome outcome) {
  auto* args = make_args(kCompletedArgs, "ICoreWebView2NavigationCompletedEventArgs",
                         {&IID_ICoreWebView2NavigationCompletedEventArgs}, navigation.uri);
  args->flag = outcome == Outcome::Success ? TRUE : FALSE;
  args->number = outcome == Outcome::Success || outcome == Outcome::HttpError ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                 : outcome == Outcome::Failed   ? COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT
                 : outcome == Outcome::External ? COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED
                                                : COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED;
  args->navigation_id = navigation.id;
  record("event NavigationCompleted " + utf8(navigation.uri.c_str()) + " success " +
         (outcome == Outcome::Success ? "1" : "0") +
         (outcome == Outcome::Cancelled   ? " cancelled"
          : outcome == Outcome::Replaced  ? " replaced"
          : outcome == Outcome::External  ? " connection aborted"
          : outcome == Outcome::HttpError ? " status " + std::to_string(navigation.status)
                                          : ""));
  if (!view.closed) {
    view.handlers.raise<ICoreWebView2NavigationCompletedEventHandler>(
        "NavigationCompleted", as<ICoreWebView2>(&view), as<ICoreWebView2NavigationCompletedEventArgs>(args));
  }
  release_interface(as<ICoreWebView2NavigationCompletedEventArgs>(args));
}

void start(View& view, const NavigationPtr& navigation);

void finish(View& view, const NavigationPtr& navigation) {
  Navigations& navigations = view.navigations;
  if (view.closed || navigations.current != navigation) return;
  navigations.current.reset();
  complete(view, *navigation,
           fails(*navigation)            ? Outcome::Failed
           : navigation->status >= 400   ? Outcome::HttpError
                                         : Outcome::Success);
  for (const NavigationPtr& next : std::exchange(navigations.not_started, {})) {
    later(view, 0, [next](View& view) { start(view, next); });
  }
}

void parse(View& view, const NavigationPtr& navigation) {
  if (view.closed || view.navigations.current != navigation) return;
  view.navigations.document.parsed = true;
  auto* args = make_args(kDomContentLoadedArgs, "ICoreWebView2DOMContentLoadedEventArgs",
                         {&IID_ICoreWebView2DOMContentLoadedEventArgs});
  args->navigation_id = navigation->id;
  record("event DOMContentLoaded " + utf8(navigation->uri.c_str()));
  view.handlers.raise<ICoreWebView2DOMContentLoadedEventHandler>(
      "DOMContentLoaded", as<ICoreWebView2>(&view), as<ICoreWebView2DOMContentLoadedEventArgs>(args));
  release_interface(as<ICoreWebView2DOMContentLoadedEventArgs>(args));
  if (settings().unfinished_navigations.count(navigation->uri) > 0) {
    record("navigation goes on loading " + utf8(navigation->uri.c_str()));
    return;
  }
  later(view, 0, [navigation](View& view) { finish(view, navigation); });
}

// The response has come: the navigation's document (the runtime's error
// document for an unreachable address) replaces the one shown.
void respond(View& view, const NavigationPtr& navigation) {
  Navigations& navigations = view.navigations;
  if (view.closed || navigations.current != navigation) return;
  const bool error_page = fails(*navigation);
  const bool new_source = view.source != navigation->uri;
  navigations.document = Document{navigation->id, navigation->uri, error_page ? std::string() : navigation->body,
                                  error_page, false};
  navigation->committed = true;
  view.source = navigation->uri;
  view.unresponsive = false;  // a new renderer
  auto* self = as<ICoreWebView2>(&view);
  const std::string uri = utf8(navigation->uri.c_str());
  if (new_source) {
    auto* args = make_args(kSourceChangedArgs, "ICoreWebView2SourceChangedEventArgs",
                           {&IID_ICoreWebView2SourceChangedEventArgs});
    args->flag = TRUE;
    record("event SourceChanged " + uri);
    view.handlers.raise<ICoreWebView2SourceChangedEventHandler>(
        "SourceChanged", self, as<ICoreWebView2SourceChangedEventArgs>(args));
    release_interface(as<ICoreWebView2SourceChangedEventArgs>(args));
  }
  auto* loading = make_args(kContentLoadingArgs, "ICoreWebView2ContentLoadingEventArgs",
                            {&IID_ICoreWebView2ContentLoadingEventArgs});
  loading->flag = error_page ? TRUE : FALSE;
  loading->navigation_id = navigation->id;
  record("event ContentLoading " + uri + (error_page ? " error page" : ""));
  view.handlers.raise<ICoreWebView2ContentLoadingEventHandler>("ContentLoading", self,
                                                               as<ICoreWebView2ContentLoadingEventArgs>(loading));
  release_interface(as<ICoreWebView2ContentLoadingEventArgs>(loading));
  if (view.controller && !view.closed) zoom_new_document(*view.controller);
  for (const std::wstring& id : navigation->document_scripts) {
    record("document-created script " + utf8(id.c_str()) + " ran in " + uri);
  }
  // Scripts meant for this document run now, before its elements exist;
  // those meant for the document it replaced are lost.
  for (const Script& script : std::exchange(navigations.waiting_scripts, {})) {
    if (script.document != navigation->id) {
      lose(script);
    } else if (scripts_held()) {
      navigations.waiting_scripts.push_back(script);
    } else {
      answer(script, run_in(navigations.document, script.text));
    }
  }
  record("event HistoryChanged");
  view.handlers.raise<ICoreWebView2HistoryChangedEventHandler>("HistoryChanged", self,
                                                               static_cast<IUnknown*>(nullptr));
  later(view, 0, [navigation](View& view) { parse(view, navigation); });
}

// NavigationStarting for the navigation (again, with the same id, for a
// redirect); whether the host cancelled it.
bool raise_starting(View& view, const NavigationPtr& navigation) {
  Navigations& navigations = view.navigations;
  const std::string uri = utf8(navigation->uri.c_str());
  auto* args = make_args(kStartingArgs, "ICoreWebView2NavigationStartingEventArgs",
                         {&IID_ICoreWebView2NavigationStartingEventArgs,
                          &IID_ICoreWebView2NavigationStartingEventArgs2,
                          &IID_ICoreWebView2NavigationStartingEventArgs3},
                         navigation->uri);
  args->navigation_id = navigation->id;
  args->kind = navigation->kind;
  args->user = navigation->user;
  args->handled = navigation->redirected ? TRUE : FALSE;  // IsRedirected
  record("event NavigationStarting " + uri +
         (navigation->redirected                                             ? " redirect"
          : navigation->kind == COREWEBVIEW2_NAVIGATION_KIND_RELOAD            ? " reload"
          : navigation->kind == COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD ? " back-or-forward"
                                                                             : ""));
  // Settings changed since the last navigation apply from this one.
  SettingsState& settings = settings_state(view);
  if (settings.browser_keys != settings.asked_browser_keys) {
    settings.browser_keys = settings.asked_browser_keys;
    record("settings applied " + std::string(settings.browser_keys ? "browser keys on" : "browser keys off"));
  }
  if (settings.web_messages != settings.asked_web_messages) {
    settings.web_messages = settings.asked_web_messages;
    record("settings applied " + std::string(settings.web_messages ? "web messages on" : "web messages off"));
  }
  navigations.starting = navigation;
  view.handlers.raise<ICoreWebView2NavigationStartingEventHandler>(
      "NavigationStarting", as<ICoreWebView2>(&view), as<ICoreWebView2NavigationStartingEventArgs>(args));
  navigations.starting.reset();
  const bool cancelled = args->flag;
  release_interface(as<ICoreWebView2NavigationStartingEventArgs3>(args));
  return cancelled;
}

// Addresses the view shows itself; any other scheme goes to another program.
bool shown_in_view(const std::wstring& uri) {
  for (const wchar_t* scheme : {L"http:", L"https:", L"file:", L"data:", L"about:", L"blob:"}) {
    if (uri.starts_with(scheme)) return true;
  }
  return false;
}

// The navigation ends without a document of its own; the page stays.
void end_without_document(View& view, const NavigationPtr& navigation, Outcome outcome) {
  Navigations& navigations = view.navigations;
  lose_scripts_for(navigations, navigation->id);
  later(view, 0, [navigation, outcome](View& view) { complete(view, *navigation, outcome); });
  if (navigations.current != navigation) return;
  navigations.current.reset();
  for (const NavigationPtr& next : std::exchange(navigations.not_started, {})) {
    later(view, 0, [next](View& view) { start(view, next); });
  }
}

// The document is asked for (WebResourceRequested, when a filter matches);
// its response comes once the host has answered, as late as the test says.
// A redirect starts the navigation again under the same id; a scheme the
// view does not show is launched (LaunchingExternalUriScheme) and the
// navigation completes with CONNECTION_ABORTED.
void request(View& view, const NavigationPtr& navigation) {
  if (view.closed || view.navigations.current != navigation) return;
  if (!shown_in_view(navigation->uri)) {
    launch_external_scheme(view, navigation->uri, navigation->user);
    end_without_document(view, navigation, Outcome::External);
    return;
  }
  const auto& redirects = settings().redirects;
  if (auto to = redirects.find(navigation->uri); to != redirects.end() && !navigation->redirected) {
    navigation->redirected = true;
    navigation->uri = to->second;
    if (raise_starting(view, navigation)) {
      end_without_document(view, navigation, Outcome::Cancelled);
    } else {
      later(view, 0, [navigation](View& view) { request(view, navigation); });
    }
    return;
  }
  // A file for an answer, as late as the test says: the download starts
  // and the page stays.
  if (auto file = settings().download_navigations.find(navigation->uri);
      file != settings().download_navigations.end()) {
    const auto answer = [navigation, file = file->second](View& view) {
      if (view.closed || view.navigations.current != navigation) return;
      record("navigation became a download " + utf8(navigation->uri.c_str()));
      start_download(view, navigation->uri, file.name, file.slow);
      end_without_document(view, navigation, Outcome::Cancelled);
    };
    const int delay = response_delay(navigation->uri);
    if (delay > 0) {
      later(view, static_cast<UINT>(delay), answer);
    } else {
      answer(view);
    }
    return;
  }
  request_resource(view, navigation->uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
                   [navigation](View& view, const ResourceAnswer& answer) {
                     if (view.closed || view.navigations.current != navigation) return;
                     navigation->body = answer.body;
                     navigation->status = answer.status;
                     const int delay = response_delay(navigation->uri);
                     if (delay == kHeld || renderer_hung()) {
                       record("navigation held " + utf8(navigation->uri.c_str()));
                       view.navigations.held.push_back(navigation);
                       return;
                     }
                     later(view, static_cast<UINT>(delay), [navigation](View& view) { respond(view, navigation); });
                   });
}

void start(View& view, const NavigationPtr& navigation) {
  Navigations& navigations = view.navigations;
  const std::string uri = utf8(navigation->uri.c_str());
  if (view.closed) return;
  if (navigations.current && settings().late_starts.count(navigation->uri) > 0) {
    record("navigation waits to start " + uri);
    navigations.not_started.push_back(navigation);
    return;
  }
  // Before anything of the navigation starts, the page shown is asked
  // whether it may be left, and the navigation in progress gives way to
  // this one. Kept by the user, the navigation never starts: no event tells
  // of it. A hung renderer does not answer. The page is asked once: a
  // navigation asked for while its question is up replaces the one waiting
  // for the answer, silently, and the answer is the newest one's.
  if (!navigation->leave_asked && !navigations.document.error_page &&
      settings().leave_questions.count(navigations.document.uri) > 0) {
    navigation->leave_asked = true;
    if (renderer_hung()) {
      record("navigation waits for the hung page's leave question " + uri);
      return;
    }
    if (NavigationPtr waiting = std::exchange(navigations.asking, navigation)) {
      record("navigation takes the leave question's answer from " + utf8(waiting->uri.c_str()) + ": " + uri);
      return;
    }
    if (NavigationPtr replaced = std::exchange(navigations.current, nullptr)) {
      lose_scripts_for(navigations, replaced->id);
      later(view, 0, [replaced](View& view) { complete(view, *replaced, Outcome::Replaced); });
      for (const NavigationPtr& next : std::exchange(navigations.not_started, {})) {
        later(view, 0, [next](View& view) { start(view, next); });
      }
    }
    ask_before_unload(view, [](View& view, bool leave) {
      NavigationPtr asked = std::exchange(view.navigations.asking, nullptr);
      if (!asked) return;
      if (!leave) {
        record("navigation kept from starting by the page " + utf8(asked->uri.c_str()));
        return;
      }
      later(view, 0, [asked](View& view) { start(view, asked); });
    });
    return;
  }
  navigation->document_scripts = view.document_scripts;
  const bool cancelled = raise_starting(view, navigation);
  if (cancelled) {
    lose_scripts_for(navigations, navigation->id);
    later(view, 0, [navigation](View& view) { complete(view, *navigation, Outcome::Cancelled); });
    return;
  }
  if (NavigationPtr replaced = std::exchange(navigations.current, navigation)) {
    lose_scripts_for(navigations, replaced->id);
    later(view, 0, [replaced](View& view) { complete(view, *replaced, Outcome::Replaced); });
  }
  later(view, 0, [navigation](View& view) { request(view, navigation); });
}

}  // namespace

void navigate(View& view, std::wstring uri, COREWEBVIEW2_NAVIGATION_KIND kind, BOOL user) {
  auto navigation = std::make_shared<Navigation>();
  navigation->id = view.navigations.next_id++;
  navigation->uri = std::move(uri);
  navigation->kind = kind;
  navigation->user = user;
  // Asked for while the page's leave question is up, it takes the answer
  // there and then.
  if (NavigationPtr waiting = view.navigations.asking) {
    navigation->leave_asked = true;
    view.navigations.asking = navigation;
    record("navigation takes the leave question's answer from " + utf8(waiting->uri.c_str()) + ": " +
           utf8(navigation->uri.c_str()));
    return;
  }
  later(view, 0, [navigation](View& view) { start(view, navigation); });
}

HRESULT execute_script(View& view, LPCWSTR text, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  record("ExecuteScript " + utf8(text));
  if (!text) return E_INVALIDARG;
  if (handler) handler->lpVtbl->AddRef(handler);
  Navigations& navigations = view.navigations;
  Script script{text, handler, navigations.document.navigation};
  // Asked for inside NavigationStarting, or once a navigation started, a
  // script is meant for the document that navigation makes.
  if (navigations.starting) {
    script.document = navigations.starting->id;
  } else if (navigations.current && !navigations.current->committed) {
    script.document = navigations.current->id;
  }
  if (scripts_held() || renderer_hung() || script.document != navigations.document.navigation) {
    navigations.waiting_scripts.push_back(std::move(script));
  } else {
    later(view, 0, [script](View& view) { run_or_lose(view, script); });
  }
  return S_OK;
}

// Scripts that waited for the current document run now; those for another
// wait on.
void run_waiting_scripts(View& view) {
  Navigations& navigations = view.navigations;
  std::vector<Script> waiting;
  for (const Script& script : std::exchange(navigations.waiting_scripts, {})) {
    if (script.document == navigations.document.navigation) {
      later(view, 0, [script](View& view) { run_or_lose(view, script); });
    } else {
      waiting.push_back(script);
    }
  }
  navigations.waiting_scripts = std::move(waiting);
}

void renderer_answers_again(View& view) {
  if (renderer_hung() || scripts_held()) return;
  run_waiting_scripts(view);
}

void renderer_gone(View& view) { lose_scripts_for(view.navigations, view.navigations.document.navigation); }

bool raise_navigation_event(View& view, const std::string& what, const std::string& argument) {
  Navigations& navigations = view.navigations;
  if (what == "respond") {  // <uri>: held navigations to it respond now
    std::vector<NavigationPtr> still_held;
    for (const NavigationPtr& navigation : std::exchange(navigations.held, {})) {
      if (utf8(navigation->uri.c_str()) == argument) {
        later(view, 0, [navigation](View& view) { respond(view, navigation); });
      } else {
        still_held.push_back(navigation);
      }
    }
    navigations.held = std::move(still_held);
  } else if (what == "run-scripts") {  // held scripts run, and scripts are no longer held
    scripts_released = true;
    run_waiting_scripts(view);
  } else {
    return false;
  }
  return true;
}

}  // namespace webview2_double
