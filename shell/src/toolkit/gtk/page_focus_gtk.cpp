// Keyboard focus in the page, where a screen reader follows it. The web view
// widget having GTK's focus lets keys reach the page, but until an element of
// the document has the focus, the accessibility tree shows none focused and a
// screen reader has nothing to read. The document's body takes it, unless
// the page has put it somewhere already (an autofocus field, say). The body
// is made focusable by script only (tabindex -1, so the page's tab order
// stays): focusable for a moment only, WebKit drops its focus again.
#include "toolkit/gtk/platform_gtk.h"

namespace quelmar::toolkit {

namespace {

// In a script world of the shell's own: the page's own script cannot
// change what it finds (a replaced focus(), say).
constexpr const char* kWorld = "quelmar-focus";
constexpr const char* kFocusBody = R"(
(function () {
  var body = document.body, active = document.activeElement;
  if (!body || (active && active !== body && active !== document.documentElement)) return;
  if (!body.hasAttribute('tabindex')) body.tabIndex = -1;
  body.focus({preventScroll: true, focusVisible: false});
})();)";

}  // namespace

void focus_page(GtkWindowEntry& entry) {
  gtk_widget_grab_focus(GTK_WIDGET(entry.view));
  webkit_web_view_evaluate_javascript(entry.view, kFocusBody, -1, kWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace quelmar::toolkit
