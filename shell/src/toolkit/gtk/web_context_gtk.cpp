// The web context every view of the shell shares, set up once before the
// first view: what it serves, saves, refuses, keeps and checks.
#include <string_view>
#include <vector>

#include "pages/spelling.h"
#include "toolkit/gtk/platform_gtk.h"

namespace quelmar::toolkit {

namespace {

// Cookies that carry an expiry are kept in the app's data folder, beside the
// local storage WebKit keeps there by itself, so a login the user asked to be
// remembered survives a restart and a crash of the network process. Session
// cookies stay in memory and end with the app, as in a browser.
void keep_cookies(const Config& config, WebKitWebContext* context) {
  const std::string identifier(config.identity.identifier);
  const GMemoryOwner<gchar> folder(g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr));
  g_mkdir_with_parents(folder.get(), 0700);
  const GMemoryOwner<gchar> file(g_build_filename(folder.get(), "cookies.sqlite", nullptr));
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(
      webkit_web_context_get_website_data_manager(context));
  webkit_cookie_manager_set_persistent_storage(cookies, file.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

// Misspelt words are marked in the user's languages; WebKit leaves out those
// it has no dictionary for, and with none nothing is marked. Checking is on
// from the start, but the dictionaries (several MiB of this process, where
// WebKit checks the words of every page) are loaded only once a field that
// asks for spelling first takes the focus, by pointer, keyboard or script:
// WebKit tells the view's input method so before the page's process asks
// the checker anything about the field.
std::vector<std::string>& waiting_languages() {
  static std::vector<std::string> languages;
  return languages;
}

void check_spelling(WebKitWebContext* context) {
  std::vector<std::string_view> names;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) names.emplace_back(*name);
  waiting_languages() = pages::spelling_languages(names);
  if (!waiting_languages().empty()) webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

void give_languages(WebKitWebContext* context) {
  std::vector<std::string>& languages = waiting_languages();
  if (languages.empty()) return;
  std::vector<const gchar*> list;
  for (const std::string& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
  languages.clear();
}

void on_input_hints(WebKitInputMethodContext* input, GParamSpec*, gpointer view) {
  if (!(webkit_input_method_context_get_input_hints(input) & WEBKIT_INPUT_HINT_SPELLCHECK)) return;
  give_languages(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)));
  g_signal_handlers_disconnect_by_func(input, gpointer(on_input_hints), view);
}

}  // namespace

void prepare_web_context(Platform& platform, WebKitWebContext* context) {
  const Config& config = *platform.core->config;
  register_builtin_scheme(context, config);
  attach_downloads(platform, context);
  attach_hidden_popups(platform, context);
  prepare_notification_permissions(platform, context);
  // A certificate error fails the load, without a prompt or an exception.
  webkit_website_data_manager_set_tls_errors_policy(webkit_web_context_get_website_data_manager(context),
                                                    WEBKIT_TLS_ERRORS_POLICY_FAIL);
  keep_cookies(config, context);
  check_spelling(context);
}

void attach_spelling(WebKitWebView* view) {
  if (waiting_languages().empty()) return;
  WebKitInputMethodContext* input = webkit_web_view_get_input_method_context(view);
  // Without an input method nothing tells of a field's focus: no waiting.
  if (!input) return give_languages(webkit_web_view_get_context(view));
  g_signal_connect(input, "notify::input-hints", G_CALLBACK(on_input_hints), view);
}

}  // namespace quelmar::toolkit
