// What a person can do to the WebView2 view with keys, the wheel and the
// context menu: reload engine pages and zoom for the session; no print, no
// find, no history keys, no autofill; a context menu for editing and
// spelling only.
#include <string_view>

#include "common/utf16_win.h"
#include "pages/page_rules.h"
#include "toolkit/win32/com_handler_win.h"
#include "toolkit/win32/webview2_events_win.h"
#include "toolkit/win32/webview2_state_win.h"

namespace quelmar::toolkit {

using Microsoft::WRL::ComPtr;

namespace {


// Browser keys are off (print, find, history, dev tools...); these come back.
enum class KeyUse { None, Reload, ZoomIn, ZoomOut, ZoomReset };

KeyUse key_use(UINT key, bool control, bool alt) {
  if (alt) return KeyUse::None;
  if (key == VK_F5 || (control && key == 'R')) return KeyUse::Reload;
  if (!control) return KeyUse::None;
  if (key == VK_OEM_PLUS || key == VK_ADD) return KeyUse::ZoomIn;  // = and + share a key
  if (key == VK_OEM_MINUS || key == VK_SUBTRACT) return KeyUse::ZoomOut;
  if (key == '0' || key == VK_NUMPAD0) return KeyUse::ZoomReset;
  return KeyUse::None;
}

void set_zoom(WebViewState& state, double zoom) {
  // Set by the shell, the factor holds across pages for this view and is
  // kept nowhere else.
  if (SUCCEEDED(state.controller->put_ZoomFactor(zoom))) state.zoom = zoom;
}

HRESULT on_key(WebViewState& state, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  COREWEBVIEW2_KEY_EVENT_KIND kind{};
  UINT key = 0;
  if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return S_OK;
  if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN) {
    return S_OK;
  }
  const bool control = GetKeyState(VK_CONTROL) < 0;
  const bool alt = GetKeyState(VK_MENU) < 0;
  switch (key_use(key, control, alt)) {
    case KeyUse::None:
      return S_OK;
    case KeyUse::Reload:
      // The runtime's own reload (Ctrl+Shift+R bypasses the cache); on the
      // loader page the navigation is refused.
      if (auto with_keys = query_interface<ICoreWebView2AcceleratorKeyPressedEventArgs2>(
              args, IID_ICoreWebView2AcceleratorKeyPressedEventArgs2)) {
        return with_keys->put_IsBrowserAcceleratorKeyEnabled(TRUE);
      }
      return S_OK;
    case KeyUse::ZoomIn:
      set_zoom(state, pages::next_zoom(state.zoom, pages::Zoom::In));
      break;
    case KeyUse::ZoomOut:
      set_zoom(state, pages::next_zoom(state.zoom, pages::Zoom::Out));
      break;
    case KeyUse::ZoomReset:
      set_zoom(state, pages::next_zoom(state.zoom, pages::Zoom::Reset));
      break;
  }
  return args->put_Handled(TRUE);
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
