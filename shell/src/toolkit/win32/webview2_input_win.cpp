// What a person can do to the WebView2 view with keys, the wheel and the
// context menu: reload engine pages and zoom for the session by the keys the
// page leaves alone; no print, no find, no history keys, no autofill; a
// context menu for editing and spelling only.
#include <optional>
#include <string_view>

#include "common/utf16_win.h"
#include "pages/page_rules.h"
#include "pages/shell_keys.h"
#include "toolkit/win32/com_handler_win.h"
#include "toolkit/win32/webview2_events_win.h"
#include "toolkit/win32/webview2_state_win.h"

namespace quelmar::toolkit {

using Microsoft::WRL::ComPtr;

namespace {

// The runtime raises AcceleratorKeyPressed before the page sees the key,
// and acts on its own browser keys before the page too; with those off
// (print, find, history, zoom, reload, dev tools...) every key reaches the
// page. A script in every document reports back whether the page prevented
// the keydown of each key the shell might act on, and only then does the
// shell act.

pages::Key key_of(UINT key) {
  switch (key) {
    case VK_F5: return pages::Key::F5;
    case 'R': return pages::Key::R;
    case VK_OEM_PLUS: case VK_ADD: return pages::Key::Plus;  // = and + share a key
    case VK_OEM_MINUS: case VK_SUBTRACT: return pages::Key::Minus;
    case '0': case VK_NUMPAD0: return pages::Key::Zero;
    case VK_LEFT: return pages::Key::Left;
    case VK_RIGHT: return pages::Key::Right;
    case VK_BACK: return pages::Key::Backspace;
    case VK_BROWSER_BACK: return pages::Key::BrowserBack;
    case VK_BROWSER_FORWARD: return pages::Key::BrowserForward;
    case 'P': return pages::Key::P;
    case 'F': return pages::Key::F;
    default: return pages::Key::Other;
  }
}

bool acts(pages::KeyAction action) {
  return action != pages::KeyAction::LeaveToPage && action != pages::KeyAction::Nothing;
}

// Runs in every top-level document before the page's own scripts, so its
// listener comes first and the page cannot take the functions it keeps. It
// reads defaultPrevented once the keydown's dispatch is over, and reports
// each Ctrl combination and F5 (the only keys that can act) the person
// pressed (a keydown the page dispatched itself is no key) as
// "quelmar-key <key code> <ctrl><shift><alt> left|prevented", the key code
// being the virtual key: one report for each press the runtime raised.
constexpr wchar_t kKeyReporter[] = LR"((() => {
  const view = window.chrome && window.chrome.webview;
  if (!view || window !== window.top) return;
  const post = view.postMessage.bind(view);
  const later = window.setTimeout.bind(window);
  window.addEventListener('keydown', (event) => {
    if (!event.isTrusted || (!event.ctrlKey && event.keyCode !== 116)) return;
    later(() => {
      post('quelmar-key ' + event.keyCode + ' ' + (event.ctrlKey ? 1 : 0) + (event.shiftKey ? 1 : 0) +
           (event.altKey ? 1 : 0) + (event.defaultPrevented ? ' prevented' : ' left'));
    });
  }, true);
})();)";

struct KeyReport {
  pages::KeyPress press;
  bool prevented = false;
};

// A report as the script makes it; anything else is no report. Pages may
// post one too: all it can do is settle a key the person pressed.
std::optional<KeyReport> key_report(std::wstring_view message) {
  constexpr std::wstring_view prefix = L"quelmar-key ";
  if (!message.starts_with(prefix)) return std::nullopt;
  message.remove_prefix(prefix.size());
  const std::size_t space = message.find(L' ');
  if (space == 0 || space > 3 || message.size() < space + 5 || message[space + 4] != L' ') return std::nullopt;
  UINT code = 0;
  for (wchar_t digit : message.substr(0, space)) {
    if (digit < L'0' || digit > L'9') return std::nullopt;
    code = code * 10 + static_cast<UINT>(digit - L'0');
  }
  bool flags[3] = {};
  for (int i = 0; i < 3; ++i) {
    const wchar_t flag = message[space + 1 + i];
    if (flag != L'0' && flag != L'1') return std::nullopt;
    flags[i] = flag == L'1';
  }
  const std::wstring_view outcome = message.substr(space + 5);
  if (outcome != L"left" && outcome != L"prevented") return std::nullopt;
  return KeyReport{{key_of(code), flags[0], flags[1], flags[2]}, outcome == L"prevented"};
}

void set_zoom(WebViewState& state, double zoom) {
  // Set by the shell, the factor holds across pages for this view and is
  // kept nowhere else.
  if (SUCCEEDED(state.controller->put_ZoomFactor(zoom))) state.zoom = zoom;
}

// Every press and auto-repeat of a key that would act is noted; the page
// gets the key whatever it is.
HRESULT on_key(WebViewState& state, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  COREWEBVIEW2_KEY_EVENT_KIND kind{};
  UINT key = 0;
  if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return S_OK;
  if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN) {
    return S_OK;
  }
  const pages::KeyPress press{key_of(key), GetKeyState(VK_CONTROL) < 0, GetKeyState(VK_SHIFT) < 0,
                              GetKeyState(VK_MENU) < 0};
  if (acts(pages::decide_key(press, false, false))) state.pressed_keys.note(press, pages::PressedKeys::Clock::now());
  return S_OK;
}

HRESULT on_message(WebViewState& state, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR text = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) return S_OK;  // not a string: not the report
  const auto report = key_report(text);
  CoTaskMemFree(text);
  if (!report || !state.pressed_keys.take(report->press, pages::PressedKeys::Clock::now())) return S_OK;
  switch (pages::decide_key(report->press, report->prevented, current_source(state).starts_with(kBuiltinOrigin))) {
    case pages::KeyAction::ZoomIn:
      set_zoom(state, pages::next_zoom(state.zoom, pages::Zoom::In));
      break;
    case pages::KeyAction::ZoomOut:
      set_zoom(state, pages::next_zoom(state.zoom, pages::Zoom::Out));
      break;
    case pages::KeyAction::ZoomReset:
      set_zoom(state, pages::next_zoom(state.zoom, pages::Zoom::Reset));
      break;
    // The runtime's reload keeps to the HTTP cache; no call of its
    // interface bypasses it.
    case pages::KeyAction::Reload:
    case pages::KeyAction::ReloadBypassingCache:
      return state.view->Reload();
    case pages::KeyAction::LeaveToPage:
    case pages::KeyAction::Nothing:
      break;
  }
  return S_OK;
}

// Ctrl+wheel is the runtime's, in the same steps; a zoom the user makes that
// way would hold for one page only, so it is made the view's for the session.
void on_zoom_changed(WebViewState& state) {
  double zoom = 1.0;
  if (SUCCEEDED(state.controller->get_ZoomFactor(&zoom)) && zoom > 0 && zoom != state.zoom) set_zoom(state, zoom);
}

// Editing, the link's address and a misspelt word's suggestions (the
// runtime names every spelling item "spellCheck"); nothing that acts as a
// browser would.
bool kept_item(std::wstring_view name) {
  for (std::wstring_view kept : {L"cut", L"copy", L"paste", L"selectAll", L"copyLinkLocation", L"spellCheck"}) {
    if (name == kept) return true;
  }
  return false;
}

bool is_separator(ICoreWebView2ContextMenuItem* item) {
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind{};
  return SUCCEEDED(item->get_Kind(&kind)) && kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
}

// Keeps the kept items, and separators only between two groups of them.
HRESULT on_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args) {
  ComPtr<ICoreWebView2ContextMenuItemCollection> items;
  if (HRESULT result = args->get_MenuItems(&items); FAILED(result) || !items) return FAILED(result) ? result : E_FAIL;
  UINT32 count = 0;
  if (HRESULT result = items->get_Count(&count); FAILED(result)) return result;
  bool separator_allowed = false;  // nothing kept above it yet, or a separator just kept
  UINT32 kept = 0;
  for (UINT32 index = 0; index < count;) {
    ComPtr<ICoreWebView2ContextMenuItem> item;
    if (HRESULT result = items->GetValueAtIndex(index, &item); FAILED(result) || !item) return E_FAIL;
    bool keep = false;
    if (is_separator(item.Get())) {
      keep = separator_allowed;
      separator_allowed = false;
    } else {
      LPWSTR name = nullptr;
      keep = SUCCEEDED(item->get_Name(&name)) && name && kept_item(name);
      CoTaskMemFree(name);
      if (keep) separator_allowed = true;
    }
    if (keep) {
      ++index;
      ++kept;
      continue;
    }
    if (HRESULT result = items->RemoveValueAtIndex(index); FAILED(result)) return result;
    --count;
  }
  // A separator left last closes nothing.
  if (kept > 0 && !separator_allowed) {
    if (HRESULT result = items->RemoveValueAtIndex(count - 1); FAILED(result)) return result;
    --kept;
  }
  // Nothing left: no menu at all rather than an empty one.
  return kept == 0 ? args->put_Handled(TRUE) : S_OK;
}

}  // namespace

Result<void> add_input_rules(WebViewState& state, const WeakWebViewState& weak) {
  ICoreWebView2& view = *state.view.Get();
  ComPtr<ICoreWebView2Settings> settings;
  if (auto done = checked(view.get_Settings(&settings), "get_Settings"); !done) return done;
  if (!settings) return fail("get_Settings gave no settings");
  // Runtimes without these settings have neither the keys nor the saving
  // that they turn off.
  if (auto keys = query_interface<ICoreWebView2Settings3>(settings.Get(), IID_ICoreWebView2Settings3)) {
    if (auto done = checked(keys->put_AreBrowserAcceleratorKeysEnabled(FALSE), "put_AreBrowserAcceleratorKeysEnabled");
        !done) {
      return done;
    }
  }
  if (auto forms = query_interface<ICoreWebView2Settings4>(settings.Get(), IID_ICoreWebView2Settings4)) {
    for (auto [result, what] :
         {std::pair{forms->put_IsPasswordAutosaveEnabled(FALSE), "put_IsPasswordAutosaveEnabled"},
          std::pair{forms->put_IsGeneralAutofillEnabled(FALSE), "put_IsGeneralAutofillEnabled"}}) {
      if (auto done = checked(result, what); !done) return done;
    }
  }

  EventRegistrationToken token{};
  auto key = make_com_handler<AcceleratorKeyPressed>(
      [weak](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
        auto state = weak.lock();
        return state ? on_key(*state, args) : S_OK;
      });
  if (auto done = checked(state.controller->add_AcceleratorKeyPressed(key.Get(), &token), "add_AcceleratorKeyPressed");
      !done) {
    return done;
  }
  auto message = make_com_handler<WebMessageReceived>(
      [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        auto state = weak.lock();
        return state ? on_message(*state, args) : S_OK;
      });
  if (auto done = checked(view.add_WebMessageReceived(message.Get(), &token), "add_WebMessageReceived"); !done) {
    return done;
  }
  // Documents are given the reporter only once its addition has completed:
  // the first page waits for that. Should the addition fail, the pages go
  // on without it, every key theirs.
  auto added = make_com_handler<AddScriptCompleted>([weak](HRESULT, LPCWSTR) {
    if (auto state = weak.lock()) {
      state->reporter_added = true;
      show_first_page(*state);
    }
    return S_OK;
  });
  if (auto done = checked(view.AddScriptToExecuteOnDocumentCreated(kKeyReporter, added.Get()),
                          "AddScriptToExecuteOnDocumentCreated");
      !done) {
    return done;
  }
  // Presses in the document before are never reported now.
  auto loading = make_com_handler<ContentLoading>([weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
    if (auto state = weak.lock()) state->pressed_keys.forget();
    return S_OK;
  });
  if (auto done = checked(view.add_ContentLoading(loading.Get(), &token), "add_ContentLoading"); !done) return done;
  auto zoom = make_com_handler<ZoomFactorChanged>([weak](ICoreWebView2Controller*, IUnknown*) {
    if (auto state = weak.lock()) on_zoom_changed(*state);
    return S_OK;
  });
  if (auto done = checked(state.controller->add_ZoomFactorChanged(zoom.Get(), &token), "add_ZoomFactorChanged");
      !done) {
    return done;
  }
  // Older runtimes show their full menu; there is no way to trim it there.
  auto with_menu = query_interface<ICoreWebView2_11>(&view, IID_ICoreWebView2_11);
  if (!with_menu) return {};
  auto menu = make_com_handler<ContextMenuRequested>(
      [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) { return on_context_menu(args); });
  return checked(with_menu->add_ContextMenuRequested(menu.Get(), &token), "add_ContextMenuRequested");
}

}  // namespace quelmar::toolkit
