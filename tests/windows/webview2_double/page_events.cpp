// What pages and people do in the double's view, beyond loading pages: new
// windows, navigations of their own (links, reload, history, dropped files),
// frames, external schemes, downloads, authentication and certificates, the
// context menu, keys (keys.cpp), zoom and fullscreen. Each is raised as the runtime
// raises it, and what the runtime would then do with the shell's answer is
// recorded (a dialog shown, a scheme launched...). Whatever a user does
// comes with input the system sees, as a real click or key press would.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "keys.h"
#include "runtime.h"

namespace webview2_double {

namespace {

// Shared by the tables below for whatever they call the address (get_Uri, or get_RequestUri). The
// caller gets a string made by co_string, and a null result from it is reported as E_OUTOFMEMORY.
template <class Interface>
HRESULT STDMETHODCALLTYPE get_uri(Interface* self, LPWSTR* uri) {
  if (!uri) return E_POINTER;
  *uri = co_string(args_of(self).uri);
  return *uri ? S_OK : E_OUTOFMEMORY;
}

// The text field has a different meaning in each table that uses this getter: the initiating
// origin for an external scheme, the challenge for basic authentication, the host for a client
// certificate.
template <class Interface>
HRESULT STDMETHODCALLTYPE get_text(Interface* self, LPWSTR* text) {
  if (!text) return E_POINTER;
  *text = co_string(args_of(self).text);
  return *text ? S_OK : E_OUTOFMEMORY;
}

// Answers IsUserInitiated from the value the raising function stored before it called the
// handlers. Handlers have no setter for it.
template <class Interface>
HRESULT STDMETHODCALLTYPE get_user(Interface* self, BOOL* user) {
  if (!user) return E_POINTER;
  *user = args_of(self).user;
  return S_OK;
}

// Reads the field that DOUBLE_PUT_FLAG writes as `flag`. It stands for Cancel in some tables and
// Handled in others, so code that reads args->flag after an event must know which table the
// arguments were made with.
template <class Interface>
HRESULT STDMETHODCALLTYPE get_flag(Interface* self, BOOL* value) {
  if (!value) return E_POINTER;
  *value = args_of(self).flag;
  return S_OK;
}

// The second answer, needed where one event has both Cancel and Handled. The client certificate
// table keeps Cancel in `flag` and Handled here, so that neither overwrites the other.
template <class Interface>
HRESULT STDMETHODCALLTYPE get_handled(Interface* self, BOOL* value) {
  if (!value) return E_POINTER;
  *value = args_of(self).handled;
  return S_OK;
}

// put_Cancel / put_Handled, recorded under the interface's short name.
#define DOUBLE_PUT_FLAG(vtbl, method, field, name)                                         \
  vtbl.method = [](auto* self, BOOL value) {                                               \
    record(std::string(name "." #method " ") + std::to_string(value));                     \
    args_of(self).field = value;                                                           \
    return S_OK;                                                                           \
  };

// Arguments for NewWindowRequested. Here `flag` is Handled, which finish_new_window looks at only
// when no NewWindow was given; the deferral and both NewWindow methods come from
// add_new_window_answers.
const ICoreWebView2NewWindowRequestedEventArgsVtbl kNewWindowArgs = [] {
  auto vtbl = base_vtable<ICoreWebView2NewWindowRequestedEventArgsVtbl, ICoreWebView2NewWindowRequestedEventArgs>();
  vtbl.get_Uri = &get_uri<ICoreWebView2NewWindowRequestedEventArgs>;
  vtbl.get_IsUserInitiated = &get_user<ICoreWebView2NewWindowRequestedEventArgs>;
  vtbl.get_Handled = &get_flag<ICoreWebView2NewWindowRequestedEventArgs>;
  DOUBLE_PUT_FLAG(vtbl, put_Handled, flag, "NewWindowRequestedEventArgs")
  add_new_window_answers(vtbl);
  return vtbl;
}();

// Built on the third version of the interface. COM interface versions extend one another, so this
// table begins with the methods of the first version, and the object can be handed to handlers as
// plain ICoreWebView2NavigationStartingEventArgs.
const ICoreWebView2NavigationStartingEventArgs3Vtbl kFrameStartingArgs = [] {
  auto vtbl = base_vtable<ICoreWebView2NavigationStartingEventArgs3Vtbl, ICoreWebView2NavigationStartingEventArgs3>();
  vtbl.get_Uri = &get_uri<ICoreWebView2NavigationStartingEventArgs3>;
  vtbl.get_IsUserInitiated = &get_user<ICoreWebView2NavigationStartingEventArgs3>;
  vtbl.get_Cancel = &get_flag<ICoreWebView2NavigationStartingEventArgs3>;
  // The recorded name says Frame, although the interface is the one used for NavigationStarting,
  // so the log shows that a frame's navigation was answered.
  DOUBLE_PUT_FLAG(vtbl, put_Cancel, flag, "FrameNavigationStartingEventArgs")
  vtbl.get_NavigationKind = [](auto* self, COREWEBVIEW2_NAVIGATION_KIND* kind) {
    if (!kind) return E_POINTER;
    *kind = static_cast<COREWEBVIEW2_NAVIGATION_KIND>(args_of(self).kind);
    return S_OK;
  };
  return vtbl;
}();

// Here `flag` is Cancel and the text is the initiating origin; launch_external_scheme reads the
// flag once the handlers have returned.
const ICoreWebView2LaunchingExternalUriSchemeEventArgsVtbl kExternalArgs = [] {
  auto vtbl = base_vtable<ICoreWebView2LaunchingExternalUriSchemeEventArgsVtbl,
                          ICoreWebView2LaunchingExternalUriSchemeEventArgs>();
  vtbl.get_Uri = &get_uri<ICoreWebView2LaunchingExternalUriSchemeEventArgs>;
  vtbl.get_InitiatingOrigin = &get_text<ICoreWebView2LaunchingExternalUriSchemeEventArgs>;
  vtbl.get_IsUserInitiated = &get_user<ICoreWebView2LaunchingExternalUriSchemeEventArgs>;
  vtbl.get_Cancel = &get_flag<ICoreWebView2LaunchingExternalUriSchemeEventArgs>;
  DOUBLE_PUT_FLAG(vtbl, put_Cancel, flag, "LaunchingExternalUriSchemeEventArgs")
  return vtbl;
}();

// Here `flag` is Cancel and the text is the challenge. Cancel is the one answer that
// raise_page_event looks at for this event.
const ICoreWebView2BasicAuthenticationRequestedEventArgsVtbl kAuthenticationArgs = [] {
  auto vtbl = base_vtable<ICoreWebView2BasicAuthenticationRequestedEventArgsVtbl,
                          ICoreWebView2BasicAuthenticationRequestedEventArgs>();
  vtbl.get_Uri = &get_uri<ICoreWebView2BasicAuthenticationRequestedEventArgs>;
  vtbl.get_Challenge = &get_text<ICoreWebView2BasicAuthenticationRequestedEventArgs>;
  vtbl.get_Cancel = &get_flag<ICoreWebView2BasicAuthenticationRequestedEventArgs>;
  DOUBLE_PUT_FLAG(vtbl, put_Cancel, flag, "BasicAuthenticationRequestedEventArgs")
  return vtbl;
}();

// Unlike the other tables, the answer here is an action with several values, not a yes or no, so
// it is kept in `state` and `flag` is not used.
const ICoreWebView2ServerCertificateErrorDetectedEventArgsVtbl kServerCertificateArgs = [] {
  auto vtbl = base_vtable<ICoreWebView2ServerCertificateErrorDetectedEventArgsVtbl,
                          ICoreWebView2ServerCertificateErrorDetectedEventArgs>();
  vtbl.get_RequestUri = &get_uri<ICoreWebView2ServerCertificateErrorDetectedEventArgs>;
  // The status is the same for each request, whatever address the test gave.
  vtbl.get_ErrorStatus = [](auto*, COREWEBVIEW2_WEB_ERROR_STATUS* status) {
    if (!status) return E_POINTER;
    *status = COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID;
    return S_OK;
  };
  vtbl.get_Action = [](auto* self, COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION* action) {
    if (!action) return E_POINTER;
    *action = static_cast<COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION>(args_of(self).state);
    return S_OK;
  };
  // The action is logged as its number and stored as given. raise_page_event interprets it after
  // the handlers, so a later call replaces an earlier one.
  vtbl.put_Action = [](auto* self, COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action) {
    record("ServerCertificateErrorDetectedEventArgs.put_Action " + std::to_string(action));
    args_of(self).state = action;
    return S_OK;
  };
  return vtbl;
}();

// Has two independent answers: Cancel in `flag` and Handled in `handled`. The port and the proxy
// answer are fixed; the host is the one the test named.
const ICoreWebView2ClientCertificateRequestedEventArgsVtbl kClientCertificateArgs = [] {
  auto vtbl = base_vtable<ICoreWebView2ClientCertificateRequestedEventArgsVtbl,
                          ICoreWebView2ClientCertificateRequestedEventArgs>();
  vtbl.get_Host = &get_text<ICoreWebView2ClientCertificateRequestedEventArgs>;
  vtbl.get_Port = [](auto*, int* port) {
    if (!port) return E_POINTER;
    *port = 443;
    return S_OK;
  };
  vtbl.get_IsProxy = [](auto*, BOOL* proxy) {
    if (!proxy) return E_POINTER;
    *proxy = FALSE;
    return S_OK;
  };
  vtbl.get_Cancel = &get_flag<ICoreWebView2ClientCertificateRequestedEventArgs>;
  DOUBLE_PUT_FLAG(vtbl, put_Cancel, flag, "ClientCertificateRequestedEventArgs")
  vtbl.get_Handled = &get_handled<ICoreWebView2ClientCertificateRequestedEventArgs>;
  DOUBLE_PUT_FLAG(vtbl, put_Handled, handled, "ClientCertificateRequestedEventArgs")
  return vtbl;
}();

// --- the context menu ----------------------------------------------------------

struct MenuItem : Object {
  // The name a handler sees from get_Name. For a separator it is "separator", not the "-" used in
  // default_menu.
  std::wstring name;
  // Decides how context_menu prints the item: a separator is recognised by this kind, not by its
  // name.
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
};

// Gets from an interface pointer back to the item behind it. The interface type is not a C++ base
// of MenuItem, so the cast goes through Object first. Nothing checks the type: the pointer must
// come from an object made as a MenuItem.
template <class Interface>
MenuItem& item_of(Interface* self) {
  return *static_cast<MenuItem*>(reinterpret_cast<Object*>(self));
}

const ICoreWebView2ContextMenuItemVtbl kMenuItem = [] {
  auto vtbl = base_vtable<ICoreWebView2ContextMenuItemVtbl, ICoreWebView2ContextMenuItem>();
  // The lambdas in these tables capture nothing, which is what lets them become the plain function
  // pointers a table holds. Data of one object must therefore be reached through `self`.
  vtbl.get_Name = [](auto* self, LPWSTR* name) {
    if (!name) return E_POINTER;
    *name = co_string(item_of(self).name);
    return *name ? S_OK : E_OUTOFMEMORY;
  };
  vtbl.get_Kind = [](auto* self, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* kind) {
    if (!kind) return E_POINTER;
    *kind = item_of(self).kind;
    return S_OK;
  };
  return vtbl;
}();

struct MenuItems : Object {
  // Holds one reference to each item, given back by the destructor, or by RemoveValueAtIndex for
  // an item taken out earlier.
  std::vector<ICoreWebView2ContextMenuItem*> items;
  ~MenuItems() {
    for (auto* item : items) release_interface(item);
  }
};

// The same way back as item_of, for the collection; it is valid only for a pointer to an object
// made as MenuItems.
template <class Interface>
MenuItems& items_of(Interface* self) {
  return *static_cast<MenuItems*>(reinterpret_cast<Object*>(self));
}

// The list a handler may read and shorten while ContextMenuRequested is raised. Changes act on the
// vector itself, which context_menu prints afterwards.
const ICoreWebView2ContextMenuItemCollectionVtbl kMenuItems = [] {
  auto vtbl = base_vtable<ICoreWebView2ContextMenuItemCollectionVtbl, ICoreWebView2ContextMenuItemCollection>();
  vtbl.get_Count = [](auto* self, UINT32* count) {
    if (!count) return E_POINTER;
    *count = static_cast<UINT32>(items_of(self).items.size());
    return S_OK;
  };
  // The caller gets a reference of its own, so an item it fetched stays usable after it has been
  // removed from the list.
  vtbl.GetValueAtIndex = [](auto* self, UINT32 index, ICoreWebView2ContextMenuItem** out) {
    if (!out) return E_POINTER;
    auto& items = items_of(self).items;
    // The index is unsigned, so this one test covers the whole range: with 10 items, 0 to 9 pass
    // and 10 is refused.
    if (index >= items.size()) return E_INVALIDARG;
    *out = items[index];
    (*out)->lpVtbl->AddRef(*out);
    return S_OK;
  };
  // Later items move down by one. After removing index 1 of a, b, c, item c is at index 1, so a
  // handler that removes several must not step forward after a removal, or must work from the end.
  vtbl.RemoveValueAtIndex = [](auto* self, UINT32 index) {
    auto& items = items_of(self).items;
    if (index >= items.size()) return E_INVALIDARG;
    // The reference has to be given back before the erase, which drops the only pointer the list
    // has to the item.
    release_interface(items[index]);
    items.erase(items.begin() + index);
    return S_OK;
  };
  return vtbl;
}();

const ICoreWebView2ContextMenuRequestedEventArgsVtbl kMenuArgs = [] {
  auto vtbl = base_vtable<ICoreWebView2ContextMenuRequestedEventArgsVtbl,
                          ICoreWebView2ContextMenuRequestedEventArgs>();
  // Hands out the one collection of this event, with a reference for the caller, so removals made
  // through any copy of the pointer are seen by context_menu. There is no test for a missing child
  // because context_menu sets it before raising the event.
  vtbl.get_MenuItems = [](auto* self, ICoreWebView2ContextMenuItemCollection** out) {
    if (!out) return E_POINTER;
    *out = reinterpret_cast<ICoreWebView2ContextMenuItemCollection*>(args_of(self).child);
    (*out)->lpVtbl->AddRef(*out);
    return S_OK;
  };
  vtbl.get_Handled = &get_flag<ICoreWebView2ContextMenuRequestedEventArgs>;
  DOUBLE_PUT_FLAG(vtbl, put_Handled, flag, "ContextMenuRequestedEventArgs")
  return vtbl;
}();

// The runtime's menus by what was clicked (names as the runtime gives them;
// "-" a separator).
std::vector<std::wstring> default_menu(const std::string& target) {
  if (target == "link") {
    return {L"openLinkInNewWindow", L"saveLinkAs", L"copyLinkLocation", L"copyLinkToHighlight", L"-",
            L"webCapture", L"share", L"-", L"inspectElement"};
  }
  if (target == "misspelt") {  // a misspelt word in a field: suggestions, adding to the dictionary
    // The three suggestions share one name, so a handler that looks for "spellCheck" has to expect
    // more than one match.
    return {L"spellCheck", L"spellCheck", L"spellCheck", L"-", L"undo", L"redo", L"-", L"cut", L"copy", L"paste",
            L"pasteAsPlainText", L"selectAll", L"-", L"emoji", L"-", L"inspectElement"};
  }
  if (target == "editable") {
    return {L"undo", L"redo", L"-", L"cut", L"copy", L"paste", L"pasteAsPlainText", L"selectAll", L"-",
            L"emoji", L"-", L"inspectElement"};
  }
  // Reached for "page" and also for any target not named above; an unknown word is not reported.
  return {L"back", L"forward", L"reload", L"-", L"saveAs", L"print", L"share", L"webCapture", L"-",
          L"inspectElement"};
}

// Builds the menu for the target, lets the handlers edit or suppress it, then records what would
// be on screen. No real menu is opened.
void context_menu(View& view, const std::string& target) {
  auto* items = make_object<MenuItems>(kMenuItems, "ICoreWebView2ContextMenuItemCollection",
                                       {&IID_ICoreWebView2ContextMenuItemCollection});
  for (const std::wstring& name : default_menu(target)) {
    auto* item = make_object<MenuItem>(kMenuItem, "ICoreWebView2ContextMenuItem", {&IID_ICoreWebView2ContextMenuItem});
    // Turns the short notation into what the interface reports: "-" becomes a separator named
    // "separator", "share" a submenu, and a name such as "copy" a plain command.
    item->name = name == L"-" ? L"separator" : name;
    item->kind = name == L"-" ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR
                 : name == L"share" ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SUBMENU
                                    : COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
    // The list takes over the reference the item was made with, so there is no release here;
    // ~MenuItems does it.
    items->items.push_back(as<ICoreWebView2ContextMenuItem>(item));
  }
  auto* args = make_args(kMenuArgs, "ICoreWebView2ContextMenuRequestedEventArgs",
                         {&IID_ICoreWebView2ContextMenuRequestedEventArgs});
  args->child = reinterpret_cast<IUnknown*>(items);
  items->references++;  // the record below reads it after the handlers
  record("event ContextMenuRequested " + target);
  view.handlers.raise<ICoreWebView2ContextMenuRequestedEventHandler>(
      "ContextMenuRequested", as<ICoreWebView2>(&view), as<ICoreWebView2ContextMenuRequestedEventArgs>(args));
  // For this event `flag` is Handled: the host has dealt with the menu itself, so its items are
  // not listed.
  if (args->flag) {
    record("context menu not shown");
  } else {
    // Lists what the handlers left. If they remove "share" from the page menu, the record reads
    // back,forward,reload,-,saveAs,print,webCapture,-,inspectElement.
    std::string shown;
    for (auto* item : items->items) {
      if (!shown.empty()) shown += ",";
      const bool separator = item_of(item).kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
      shown += separator ? std::string("-") : utf8(item_of(item).name.c_str());
    }
    record("context menu shown " + shown);
  }
  release_interface(as<ICoreWebView2ContextMenuRequestedEventArgs>(args));
  // Gives back the extra reference taken before the event; the loop above was the last use of the
  // list.
  release_interface(as<ICoreWebView2ContextMenuItemCollection>(items));
}

// The input of a user's gesture, as the system sees it (GetLastInputInfo):
// the pointer moved by nothing.
void user_input() {
  INPUT input{};
  input.type = INPUT_MOUSE;
  // Without the absolute flag the move is relative, and dx and dy are zero from the initialiser,
  // so the pointer stays where it is while the system still gets an input event.
  input.mi.dwFlags = MOUSEEVENTF_MOVE;
  SendInput(1, &input, sizeof input);
}

void new_window(View& view, const std::wstring& uri, BOOL user);

// The common course of the events that carry an address: make the arguments, record the event,
// call the handlers. The arguments are returned still referenced, so the caller can read the
// answer and must then release them. Interface may be an earlier version of the one Vtbl belongs
// to, as for frame navigations.
template <class Vtbl, class Interface, class Handler>
EventArgs* raise_with_uri(View& view, const Vtbl& vtbl, const char* name, const IID& iid, const char* event,
                          std::wstring uri, BOOL user = FALSE) {
  // The address is moved into the arguments, so from here on it has to be read from args->uri, as
  // the record below does.
  auto* args = make_args(vtbl, name, {&iid}, std::move(uri));
  args->user = user;
  record(std::string("event ") + event + " " + utf8(args->uri.c_str()));
  view.handlers.raise<Handler>(event, as<ICoreWebView2>(&view), reinterpret_cast<Interface*>(args));
  return args;
}

// Raises NewWindowRequested and, unless a handler took a deferral, acts on the answer at once. A
// deferral completed while the handler still runs has already acted on it, and `deferred` stays
// set, so the answer is not carried out twice.
void new_window(View& view, const std::wstring& uri, BOOL user) {
  auto* args = make_args(kNewWindowArgs, "ICoreWebView2NewWindowRequestedEventArgs",
                         {&IID_ICoreWebView2NewWindowRequestedEventArgs}, uri);
  args->user = user;
  // Must be set before the handlers run: GetDeferral takes a reference to the opener, and
  // put_NewWindow compares the given view with it.
  args->opener = &view;
  record("event NewWindowRequested " + utf8(uri.c_str()));
  view.handlers.raise<ICoreWebView2NewWindowRequestedEventHandler>(
      "NewWindowRequested", as<ICoreWebView2>(&view), as<ICoreWebView2NewWindowRequestedEventArgs>(args));
  // A deferred answer is acted on when the deferral is completed.
  if (!args->deferred) finish_new_window(view, *args);
  // Gives back only this function's reference. A pending deferral has its own, which keeps the
  // arguments alive until it is completed and released.
  release_interface(as<ICoreWebView2NewWindowRequestedEventArgs>(args));
}

}  // namespace

// Raises the event and records the outcome; nothing is really launched. `user` is what handlers
// get from IsUserInitiated.
void launch_external_scheme(View& view, const std::wstring& uri, BOOL user) {
  auto* args = raise_with_uri<ICoreWebView2LaunchingExternalUriSchemeEventArgsVtbl,
                              ICoreWebView2LaunchingExternalUriSchemeEventArgs,
                              ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
      view, kExternalArgs, "ICoreWebView2LaunchingExternalUriSchemeEventArgs",
      IID_ICoreWebView2LaunchingExternalUriSchemeEventArgs, "LaunchingExternalUriScheme", uri, user);
  // From a trustworthy origin the runtime launches without asking.
  record(args->flag ? "external launch cancelled" : "runtime launched " + utf8(uri.c_str()));
  release_interface(as<ICoreWebView2LaunchingExternalUriSchemeEventArgs>(args));
}

// Carries out one of the test's words and returns false for a word it does not know. The argument
// is split once here, but each branch chooses between the pieces and the whole: new-window with
// "user about:blank" uses first = "user" and rest = "about:blank", while context-menu takes the
// argument unsplit.
bool raise_page_event(View& view, Controller& controller, const std::string& what, const std::string& argument) {
  std::istringstream words(argument);
  std::string first, rest;
  words >> first;
  // Skips the blanks after the first word and keeps any inside the remainder. With a single word
  // there is nothing to read, and `rest` stays empty.
  std::getline(words >> std::ws, rest);
  const BOOL user = first == "user";
  // The input is sent before the event is raised, so a handler that asks the system for the last
  // input finds this one.
  if (user) user_input();
  if (what == "new-window") {  // user|script <uri>
    new_window(view, wide(rest), user);
  } else if (what == "click-opens") {  // <uri> <uri>...: one click, a link with a target whose handler opens more
    // The first word is an address here, not "user", so the test above has sent no input for this
    // click.
    user_input();
    // Reads the whole argument again from its start, reusing `first` for each address. Three
    // addresses give three events, all marked as user initiated, after a single input.
    for (std::istringstream uris(argument); uris >> first;) new_window(view, wide(first), TRUE);
  } else if (what == "double-click-opens") {  // <uri>: a link with a target clicked twice, 150 ms apart
    user_input();
    new_window(view, wide(argument), TRUE);
    // The reference keeps the view's memory valid until the second click. The address is likewise
    // captured by value, since `argument` is only borrowed for this call.
    ICoreWebView2* held = as<ICoreWebView2>(&view);
    held->lpVtbl->AddRef(held);
    post_later(150, [held, uri = wide(argument)] {
      auto& again = *static_cast<View*>(reinterpret_cast<Object*>(held));
      // The first click's handlers, or anything else in those 150 ms, may have closed the view;
      // then the second click does nothing, but the reference is still given back.
      if (!again.closed) {
        user_input();
        new_window(again, uri, TRUE);
      }
      release_interface(held);
    });
  } else if (what == "navigate") {  // new|reload|back user|script [<uri>]: a link, a key, a dropped file
    // The gesture is the second word here, so it is read from `rest`. For "reload user", first is
    // "reload", gesture is "user" and uri stays empty.
    std::string gesture, uri;
    std::istringstream more(rest);
    more >> gesture;
    std::getline(more >> std::ws, uri);
    if (gesture == "user") user_input();
    // Any first word other than "reload" or "back" counts as a new document.
    const auto kind = first == "reload" ? COREWEBVIEW2_NAVIGATION_KIND_RELOAD
                      : first == "back" ? COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD
                                        : COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
    // Without an address the view's present one is used, for a reload and for going back alike:
    // the double looks up no history here.
    navigate(view, uri.empty() ? view.source : wide(uri), kind, gesture == "user");
  } else if (what == "frame-navigate") {  // <uri>
    auto* args = raise_with_uri<ICoreWebView2NavigationStartingEventArgs3Vtbl, ICoreWebView2NavigationStartingEventArgs,
                                ICoreWebView2NavigationStartingEventHandler>(
        view, kFrameStartingArgs, "ICoreWebView2NavigationStartingEventArgs",
        IID_ICoreWebView2NavigationStartingEventArgs, "FrameNavigationStarting", wide(argument));
    // Only the answer is recorded. navigate() is not called, so a frame's navigation leaves the
    // view's own document alone.
    record(args->flag ? "frame navigation cancelled" : "frame navigation went on");
    release_interface(as<ICoreWebView2NavigationStartingEventArgs>(args));
  } else if (what == "external") {  // user|script <uri>
    launch_external_scheme(view, wide(rest), user);
  } else if (what == "basic-auth") {  // <uri>
    auto* args = raise_with_uri<ICoreWebView2BasicAuthenticationRequestedEventArgsVtbl,
                                ICoreWebView2BasicAuthenticationRequestedEventArgs,
                                ICoreWebView2BasicAuthenticationRequestedEventHandler>(
        view, kAuthenticationArgs, "ICoreWebView2BasicAuthenticationRequestedEventArgs",
        IID_ICoreWebView2BasicAuthenticationRequestedEventArgs, "BasicAuthenticationRequested", wide(argument));
    record(args->flag ? "authentication refused, the page gets the failure" : "authentication prompt shown");
    release_interface(as<ICoreWebView2BasicAuthenticationRequestedEventArgs>(args));
  } else if (what == "server-certificate-error") {  // <uri>
    auto* args = raise_with_uri<ICoreWebView2ServerCertificateErrorDetectedEventArgsVtbl,
                                ICoreWebView2ServerCertificateErrorDetectedEventArgs,
                                ICoreWebView2ServerCertificateErrorDetectedEventHandler>(
        view, kServerCertificateArgs, "ICoreWebView2ServerCertificateErrorDetectedEventArgs",
        IID_ICoreWebView2ServerCertificateErrorDetectedEventArgs, "ServerCertificateErrorDetected", wide(argument));
    // Any state other than these two actions, whatever its value, ends in the error page.
    args->state == COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL ? record("certificate error: request cancelled")
    : args->state == COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW
        ? record("certificate error: allowed")
        : record("certificate error page shown");
    release_interface(as<ICoreWebView2ServerCertificateErrorDetectedEventArgs>(args));
  } else if (what == "client-certificate") {  // <host>
    // This event carries a host instead of an address, so it does not go through raise_with_uri;
    // the host must be in `text` before the handlers run.
    auto* args = make_args(kClientCertificateArgs, "ICoreWebView2ClientCertificateRequestedEventArgs",
                           {&IID_ICoreWebView2ClientCertificateRequestedEventArgs});
    args->text = wide(argument);
    record("event ClientCertificateRequested " + argument);
    view.handlers.raise<ICoreWebView2ClientCertificateRequestedEventHandler>(
        "ClientCertificateRequested", as<ICoreWebView2>(&view),
        as<ICoreWebView2ClientCertificateRequestedEventArgs>(args));
    // Cancel is tested first, so it wins when a handler sets both: the record then says aborted,
    // not answered.
    record(args->flag      ? "client certificate request aborted"
           : args->handled ? "answered without a certificate"
                           : "client certificate dialog shown");
    release_interface(as<ICoreWebView2ClientCertificateRequestedEventArgs>(args));
  } else if (what == "context-menu") {  // page|link|editable
    context_menu(view, argument);
  } else if (what == "key") {  // <virtual key> [ctrl] [shift] [alt] [repeat <n>]
    raise_key(view, controller, argument);
  } else if (what == "web-message" || what == "web-message-json") {  // <text> | <json>: chrome.webview.postMessage
    raise_web_message(view, what == "web-message-json", argument);
  } else if (what == "wheel-zoom") {  // <factor>: Ctrl+wheel, the runtime's own zoom
    // atof gives 0 for text that is not a number, so a mistyped factor arrives as a zoom of 0 and
    // not as an error.
    set_user_zoom(controller, std::atof(argument.c_str()));
  } else if (what == "fullscreen") {  // 1|0: requestFullscreen(), or Esc / exitFullscreen()
    // Set before the event because the event has no arguments: a handler can learn the new state
    // only by asking the view. Anything but "1" means leaving fullscreen.
    view.full_screen = argument == "1";
    record("event ContainsFullScreenElementChanged " + argument);
    view.handlers.raise<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
        "ContainsFullScreenElementChanged", as<ICoreWebView2>(&view), static_cast<IUnknown*>(nullptr));
  } else {
    // Nothing was raised for this word, which the caller can tell from the result.
    return false;
  }
  return true;
}

}  // namespace webview2_double
