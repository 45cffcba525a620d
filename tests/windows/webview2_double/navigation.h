#pragma once
// Navigations of the double's view, and the documents they make, as the
// runtime runs them: each has an id; a navigation that starts replaces the
// one in progress, which then completes as cancelled (as does one in
// progress when the page is asked whether it may be left); one asked for
// while the page's leave question is up takes the place of the navigation
// waiting for its answer; a document's elements
// exist from DOMContentLoaded on; scripts run in the document current when
// they run, and are lost with a document replaced before they ran.
#include <memory>
#include <string>
#include <vector>

#include "com_object.h"

namespace webview2_double {

struct View;

// The document the view shows.
struct Document {
  UINT64 navigation = 0;  // the navigation that made it; 0 for the empty first one
  std::wstring uri;
  std::string body;       // what the shell answered for it, when it did
  bool error_page = false;
  bool parsed = false;    // its elements exist
};

// A script waiting for the document it is meant for: the one shown when it
// was asked for, or the one a started navigation is about to make.
struct Script {
  std::wstring text;
  ICoreWebView2ExecuteScriptCompletedHandler* handler = nullptr;  // a reference, or none
  UINT64 document = 0;
};

struct Navigation;

struct Navigations {
  UINT64 next_id = 1;
  Document document;
  std::shared_ptr<Navigation> current;                      // started, not completed
  std::shared_ptr<Navigation> starting;                     // in its NavigationStarting
  std::shared_ptr<Navigation> asking;                       // waiting for the page's leave answer
  std::vector<std::shared_ptr<Navigation>> not_started;     // waiting for `current` to complete
  std::vector<std::shared_ptr<Navigation>> held;            // waiting for the test's word to respond
  std::vector<Script> waiting_scripts;                      // for a document not made yet, or held
};

// ExecuteScript: runs `script` in the document current when it runs, then
// tells `handler` (which may be null) its result.
HRESULT execute_script(View& view, LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler);

// The page's renderer answers again after a hang: the scripts it kept
// waiting run. It ended: they are lost.
void renderer_answers_again(View& view);
void renderer_gone(View& view);

// The test's words about navigations and scripts ("raise respond <uri>",
// "raise run-scripts"); false for any other.
bool raise_navigation_event(View& view, const std::string& what, const std::string& argument);

}  // namespace webview2_double
