// Keys as the runtime takes them. A key is an accelerator when Ctrl or Alt
// is held, when it types no character, or when it is Esc; Shift, Ctrl and
// Alt on their own never are. Each accelerator's press, each auto-repeat
// and its release raise AcceleratorKeyPressed there and then, the key
// waiting for the handlers (the keyboard state is the key's own). A key the
// host handled goes no further; otherwise, on a press or repeat, the
// runtime's browser key acts when it is enabled, or the page gets the key.
// Keys that are not accelerators go straight to the page. The double's page
// has no element that takes the focus, so Tab (Shift+Tab) leaves it at
// once: MoveFocusRequested with the reason NEXT (PREVIOUS), and unless the
// host handled it, the runtime's default: the host window's next (previous)
// tab-stop child window takes the focus, and where there is none, the focus
// stays in the page.
// What the page's scripts make of a key the double cannot run: a test posts
// their web messages for them.
#include "keys.h"

#include <sstream>

#include "runtime.h"

namespace webview2_double {

namespace {

// Serves as the Handled getter: `flag` starts from the args' default, put_Handled overwrites it,
// and key_message reads it back once the handlers have returned.
template <class Interface>
HRESULT STDMETHODCALLTYPE get_flag(Interface* self, BOOL* value) {
  if (!value) return E_POINTER;
  *value = args_of(self).flag;
  return S_OK;
}

// The virtual key, event kind, handled flag and browser-key flag use fields of EventArgs; the raw
// lParam is the one value that needs room of its own.
struct KeyArgs : EventArgs {
  LPARAM data = 0;
};

// The downcast holds because objects carrying the kKeyArgs table are made as KeyArgs in
// key_message. Pairing that table with a plain EventArgs would make this read past the object.
KeyArgs& key_args_of(ICoreWebView2AcceleratorKeyPressedEventArgs2* self) {
  return static_cast<KeyArgs&>(args_of(self));
}

// The key's lParam: repeat count, scan code, extended key, context code
// (Alt held), previous state, transition state.
COREWEBVIEW2_PHYSICAL_KEY_STATUS status_of(LPARAM data) {
  COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
  // For F5 (scan code 0x3F) a first press is 0x003F0001: repeat count 1, scan code 0x3F, no flags.
  // Its release is 0xC03F0001, which sets both WasKeyDown and IsKeyReleased.
  status.RepeatCount = static_cast<UINT32>(data & 0xFFFF);
  status.ScanCode = static_cast<UINT32>((data >> 16) & 0xFF);
  status.IsExtendedKey = (data >> 24) & 1;
  status.IsMenuKeyDown = (data >> 29) & 1;
  status.WasKeyDown = (data >> 30) & 1;
  status.IsKeyReleased = (data >> 31) & 1;
  return status;
}

const ICoreWebView2AcceleratorKeyPressedEventArgs2Vtbl kKeyArgs = [] {
  auto vtbl = base_vtable<ICoreWebView2AcceleratorKeyPressedEventArgs2Vtbl,
                          ICoreWebView2AcceleratorKeyPressedEventArgs2>();
  vtbl.get_KeyEventKind = [](auto* self, COREWEBVIEW2_KEY_EVENT_KIND* kind) {
    if (!kind) return E_POINTER;
    *kind = static_cast<COREWEBVIEW2_KEY_EVENT_KIND>(args_of(self).kind);
    return S_OK;
  };
  vtbl.get_VirtualKey = [](auto* self, UINT* key) {
    if (!key) return E_POINTER;
    *key = static_cast<UINT>(args_of(self).number);
    return S_OK;
  };
  // The interface hands out a 32-bit INT, so a 64-bit lParam is cut to its low half. All the key's
  // bits are there; on a release bit 31 makes the value negative.
  vtbl.get_KeyEventLParam = [](auto* self, INT* data) {
    if (!data) return E_POINTER;
    *data = static_cast<INT>(key_args_of(self).data);
    return S_OK;
  };
  vtbl.get_PhysicalKeyStatus = [](auto* self, COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) {
    if (!status) return E_POINTER;
    *status = status_of(key_args_of(self).data);
    return S_OK;
  };
  vtbl.get_Handled = &get_flag<ICoreWebView2AcceleratorKeyPressedEventArgs2>;
  vtbl.put_Handled = [](auto* self, BOOL value) {
    record("AcceleratorKeyPressedEventArgs.put_Handled " + std::to_string(value));
    args_of(self).flag = value;
    return S_OK;
  };
  vtbl.get_IsBrowserAcceleratorKeyEnabled = [](auto* self, BOOL* value) {
    if (!value) return E_POINTER;
    *value = args_of(self).browser_key;
    return S_OK;
  };
  // Changes this one event's copy, which key_message filled from the view's settings. The settings
  // stay as they were, so the next key starts from them again.
  vtbl.put_IsBrowserAcceleratorKeyEnabled = [](auto* self, BOOL value) {
    record("AcceleratorKeyPressedEventArgs.put_IsBrowserAcceleratorKeyEnabled " + std::to_string(value));
    args_of(self).browser_key = value;
    return S_OK;
  };
  return vtbl;
}();

const ICoreWebView2MoveFocusRequestedEventArgsVtbl kMoveFocusArgs = [] {
  auto vtbl = base_vtable<ICoreWebView2MoveFocusRequestedEventArgsVtbl, ICoreWebView2MoveFocusRequestedEventArgs>();
  vtbl.get_Reason = [](auto* self, COREWEBVIEW2_MOVE_FOCUS_REASON* reason) {
    if (!reason) return E_POINTER;
    *reason = static_cast<COREWEBVIEW2_MOVE_FOCUS_REASON>(args_of(self).kind);
    return S_OK;
  };
  vtbl.get_Handled = &get_flag<ICoreWebView2MoveFocusRequestedEventArgs>;
  vtbl.put_Handled = [](auto* self, BOOL value) {
    record("MoveFocusRequestedEventArgs.put_Handled " + std::to_string(value));
    args_of(self).flag = value;
    return S_OK;
  };
  return vtbl;
}();

// Tab left the page: the host is asked first, then the runtime moves on.
void tab_out_of_page(Controller& controller, bool previous) {
  auto* args = make_object<EventArgs>(kMoveFocusArgs, "ICoreWebView2MoveFocusRequestedEventArgs",
                                      {&IID_ICoreWebView2MoveFocusRequestedEventArgs});
  args->kind = previous ? COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS : COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT;
  record(std::string("event MoveFocusRequested ") + (previous ? "previous" : "next"));
  controller.handlers.raise<ICoreWebView2MoveFocusRequestedEventHandler>(
      "MoveFocusRequested", as<ICoreWebView2Controller>(&controller), as<ICoreWebView2MoveFocusRequestedEventArgs>(args));
  const bool handled = args->flag;
  release_interface(as<ICoreWebView2MoveFocusRequestedEventArgs>(args));
  if (handled || !controller.window) return;
  HWND next = GetNextDlgTabItem(GetParent(controller.window), controller.window, previous ? TRUE : FALSE);
  if (next && next != controller.window) {
    record("focus moved by the runtime to the next tab stop");
    SetFocus(next);
  } else {
    record("focus stays in the page");
  }
}

// `json` is filled for both sorts of message, while `is_string` decides whether the inherited
// `text` may be read through TryGetWebMessageAsString.
struct MessageArgs : EventArgs {
  bool is_string = false;
  std::wstring json;
};

MessageArgs& message_args_of(ICoreWebView2WebMessageReceivedEventArgs* self) {
  return static_cast<MessageArgs&>(args_of(self));
}

// Puts a backslash before quotes and backslashes and wraps the result in quotes: a"b becomes
// "a\"b".
std::wstring json_string(const std::wstring& text) {
  std::wstring out = L"\"";
  for (wchar_t c : text) {
    if (c == L'"' || c == L'\\') out += L'\\';
    out += c;
  }
  return out + L"\"";
}

const ICoreWebView2WebMessageReceivedEventArgsVtbl kMessageArgs = [] {
  auto vtbl = base_vtable<ICoreWebView2WebMessageReceivedEventArgsVtbl, ICoreWebView2WebMessageReceivedEventArgs>();
  vtbl.get_Source = [](auto* self, LPWSTR* uri) {
    if (!uri) return E_POINTER;
    *uri = co_string(args_of(self).uri);
    return *uri ? S_OK : E_OUTOFMEMORY;
  };
  vtbl.get_WebMessageAsJson = [](auto* self, LPWSTR* json) {
    if (!json) return E_POINTER;
    *json = co_string(message_args_of(self).json);
    return *json ? S_OK : E_OUTOFMEMORY;
  };
  // A string message only; any other value is refused, as the runtime does.
  vtbl.TryGetWebMessageAsString = [](auto* self, LPWSTR* text) {
    if (!text) return E_POINTER;
    *text = nullptr;
    MessageArgs& args = message_args_of(self);
    // The caller's pointer is already null here, so a refused call leaves no stale text behind.
    if (!args.is_string) {
      record("WebMessageReceivedEventArgs.TryGetWebMessageAsString refused: not a string");
      return E_INVALIDARG;
    }
    *text = co_string(args.text);
    return *text ? S_OK : E_OUTOFMEMORY;
  };
  return vtbl;
}();

// What the runtime's browser keys do, as far as a test can tell.
std::string browser_action(UINT key, bool control, bool alt) {
  // Letter and digit virtual keys equal their uppercase ASCII codes, hence the comparison with
  // 'R'. Shift is not looked at, so Ctrl+Shift+R also gives "reload". An empty result means the
  // runtime has no action for the key.
  if (key == VK_F5 || (control && key == 'R')) return "reload";
  if (control && key == 'P') return "print";
  if (control && key == 'F') return "find";
  if ((alt && (key == VK_LEFT || key == VK_RIGHT)) || key == VK_BROWSER_BACK || key == VK_BROWSER_FORWARD) {
    return "back-or-forward";
  }
  if (control && (key == VK_OEM_PLUS || key == VK_OEM_MINUS || key == '0')) return "zoom";
  return "";
}

// Takes the left and right codes as well as the general ones, since a test may name any of them.
bool modifier(UINT key) {
  switch (key) {
    case VK_SHIFT: case VK_LSHIFT: case VK_RSHIFT:
    case VK_CONTROL: case VK_LCONTROL: case VK_RCONTROL:
    case VK_MENU: case VK_LMENU: case VK_RMENU:
      return true;
  }
  return false;
}

bool accelerator(UINT key, bool control, bool alt) {
  // Must come first: while Ctrl is being pressed `control` is already true, and the key would
  // otherwise count as an accelerator by itself.
  if (modifier(key)) return false;
  // Function and arrow keys map to no character, so they qualify without a modifier. Shift plays
  // no part: Shift+A is still typing.
  return key == VK_ESCAPE || control || alt || MapVirtualKeyW(key, MAPVK_VK_TO_CHAR) == 0;
}

// Each word brings its own leading space, so the text can follow the key number directly: "82 ctrl
// shift".
std::string modifiers_text(bool control, bool shift, bool alt) {
  return std::string(control ? " ctrl" : "") + (shift ? " shift" : "") + (alt ? " alt" : "");
}

}  // namespace

bool key_message(View& view, Controller& controller, UINT message, WPARAM key_code, LPARAM data) {
  const UINT key = static_cast<UINT>(key_code);
  const bool release = message == WM_KEYUP || message == WM_SYSKEYUP;
  const bool system = message == WM_SYSKEYDOWN || message == WM_SYSKEYUP;
  const bool repeat = !release && ((data >> 30) & 1);
  const bool control = GetKeyState(VK_CONTROL) < 0;
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  const bool alt = system || GetKeyState(VK_MENU) < 0;
  const std::string stage = release ? "up" : repeat ? "repeat" : "down";
  const std::string name = std::to_string(key) + modifiers_text(control, shift, alt);
  if (!accelerator(key, control, alt)) {
    if (!release && !modifier(key)) record("key typed in the page " + name);
    if (key == VK_TAB && !release) tab_out_of_page(controller, shift);
    return !system;
  }
  auto* args = make_object<KeyArgs>(kKeyArgs, "ICoreWebView2AcceleratorKeyPressedEventArgs",
                                    {&IID_ICoreWebView2AcceleratorKeyPressedEventArgs,
                                     &IID_ICoreWebView2AcceleratorKeyPressedEventArgs2});
  args->kind = release ? (system ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP : COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP)
                       : (system ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN : COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN);
  args->number = static_cast<int>(key);
  args->data = data;
  args->browser_key = settings_state(view).browser_keys;
  record("event AcceleratorKeyPressed " + name + " " + stage);
  controller.handlers.raise<ICoreWebView2AcceleratorKeyPressedEventHandler>(
      "AcceleratorKeyPressed", as<ICoreWebView2Controller>(&controller),
      as<ICoreWebView2AcceleratorKeyPressedEventArgs>(args));
  const std::string action = browser_action(key, control, alt);
  const bool handled = args->flag;
  const bool browser_key = args->browser_key;
  release_interface(as<ICoreWebView2AcceleratorKeyPressedEventArgs>(args));
  if (handled) {
    record(release ? "key up handled by the host" : "key handled by the host");
    return true;
  }
  if (release) {
    record("key up reached the page");
  } else if (browser_key && !action.empty()) {
    record("key browser action " + action);
    if (action == "reload") navigate(view, view.source, COREWEBVIEW2_NAVIGATION_KIND_RELOAD, TRUE);
    if (action == "back-or-forward") navigate(view, view.source, COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD, TRUE);
    return true;
  } else {
    record("key reached the page");
  }
  return !system;
}

void raise_web_message(View& view, bool json, const std::string& argument) {
  // Reads the applied setting, which changes at a NavigationStarting, so switching web messages
  // off leaves the current document able to post.
  if (!settings_state(view).web_messages) {
    record("web message not sent: the document has no chrome.webview");
    return;
  }
  auto* args = make_object<MessageArgs>(kMessageArgs, "ICoreWebView2WebMessageReceivedEventArgs",
                                        {&IID_ICoreWebView2WebMessageReceivedEventArgs});
  args->uri = view.source;
  args->is_string = !json;
  args->text = wide(argument);
  // JSON from the test is passed on as written; plain text is quoted first, so hi is delivered as
  // "hi".
  args->json = json ? wide(argument) : json_string(args->text);
  record("event WebMessageReceived " + argument);
  view.handlers.raise<ICoreWebView2WebMessageReceivedEventHandler>(
      "WebMessageReceived", as<ICoreWebView2>(&view), as<ICoreWebView2WebMessageReceivedEventArgs>(args));
  release_interface(as<ICoreWebView2WebMessageReceivedEventArgs>(args));
  record("web message taken");
}

void raise_key(View& view, Controller& controller, const std::string& argument) {
  std::istringstream words(argument);
  UINT key = 0;
  words >> key;
  bool control = false, shift = false, alt = false;
  int repeats = 0;
  // Words may come in any order and unknown ones are skipped. "116 repeat 2" makes four messages
  // for F5: a press, two repeats and a release.
  for (std::string word; words >> word;) {
    control = control || word == "ctrl";
    shift = shift || word == "shift";
    alt = alt || word == "alt";
    if (word == "repeat") words >> repeats;
  }
  // Kept so that the last line can put the thread's keyboard state back; otherwise the simulated
  // modifiers would leak into later keys.
  BYTE saved[256] = {};
  GetKeyboardState(saved);
  BYTE pressed[256];
  std::copy(std::begin(saved), std::end(saved), std::begin(pressed));
  // Modifiers that were not named are cleared as well, so one held down when the test runs does
  // not change what key_message sees.
  pressed[VK_CONTROL] = pressed[VK_LCONTROL] = control ? 0x80 : 0;
  pressed[VK_SHIFT] = pressed[VK_LSHIFT] = shift ? 0x80 : 0;
  pressed[VK_MENU] = pressed[VK_LMENU] = alt ? 0x80 : 0;
  // Set after the modifiers, so that a key which is itself a modifier still shows as down. The
  // mask keeps the index inside the 256-byte table.
  pressed[key & 0xFF] = 0x80;
  SetKeyboardState(pressed);
  // Alt held makes a system key; the lParam is what a keyboard would give.
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
  const LPARAM context = alt ? (LPARAM{1} << 29) : 0;
  const LPARAM was_down = LPARAM{1} << 30;
  const LPARAM released = LPARAM{1} << 31;
  const UINT down = alt ? WM_SYSKEYDOWN : WM_KEYDOWN;
  key_message(view, controller, down, key, 1 | scan | context);
  for (int i = 0; i < repeats; ++i) key_message(view, controller, down, key, 1 | scan | context | was_down);
  // The key goes up before its release message while the modifiers stay down, so the release of
  // Ctrl+R is still judged with Ctrl held and raises its event.
  pressed[key & 0xFF] = 0;
  SetKeyboardState(pressed);
  key_message(view, controller, alt ? WM_SYSKEYUP : WM_KEYUP, key, 1 | scan | context | was_down | released);
  SetKeyboardState(saved);
}

}  // namespace webview2_double
