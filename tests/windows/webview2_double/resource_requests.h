#pragma once
// Requests the double's view makes, as WebResourceRequested shows them to
// the host (resource_requests.cpp).
#include <functional>
#include <string>

#include "com_object.h"

namespace webview2_double {

struct View;

// A filter as AddWebResourceRequestedFilter takes it.
struct ResourceFilter {
  std::wstring pattern;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
};

// Whether `uri` matches a filter's pattern: `*` any run of characters, `?`
// one character, a backslash before either the character itself; over the
// whole URI, once its fragment is removed and an address without a path has
// its "/".
bool pattern_matches(const std::wstring& pattern, const std::wstring& uri);

// What came back for a request: the host's response, or the network's (the
// double's network answers every address with 200 and no body).
struct ResourceAnswer {
  bool from_host = false;
  int status = 200;
  std::string body;
};

// Makes a request: WebResourceRequested, when a filter matches its address
// and context, with the request waiting until the handler returned or, with
// a deferral taken, until that is completed; `done` then gets the answer.
void request_resource(View& view, const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                      std::function<void(View& view, const ResourceAnswer& answer)> done);

// "raise request <context> <uri>": the page asks for a resource of that
// kind (document, stylesheet, image, script, fetch, xhr, font, media, other).
bool raise_resource_event(View& view, const std::string& what, const std::string& argument);

}  // namespace webview2_double
