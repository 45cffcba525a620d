#pragma once
// Keys in the double's view (keys.cpp).
#include <windows.h>

#include <string>

namespace webview2_double {

struct View;
struct Controller;

// A key message for the view's window: someone typing while it has the
// keyboard focus. False when neither the host, the runtime nor the page
// used it: a system key (F10, Alt+F4) then goes on to the host's window.
bool key_message(View& view, Controller& controller, UINT message, WPARAM key, LPARAM data);

// A test's "raise key <virtual key> [ctrl] [shift] [alt] [repeat <n>]": the
// key pressed with those modifiers held, <n> auto-repeats, then released,
// each as the messages a keyboard would make.
void raise_key(View& view, Controller& controller, const std::string& argument);

// A test's "raise web-message <text>" or "raise web-message-json <json>": the
// page's script (or the shell's in the page) calls
// chrome.webview.postMessage with that string, or with a value whose JSON
// is <json>. Only a document made while web messages were on has
// chrome.webview; WebMessageReceived carries the document's address.
void raise_web_message(View& view, bool json, const std::string& argument);

}  // namespace webview2_double
