// Serves the asset table under quelmar://localhost/, unchanged and without
// any content-security header.
#include <gio/gio.h>

#include "config/asset_lookup.h"
#include "toolkit/gtk/platform_gtk.h"

namespace quelmar::toolkit {

std::string_view platform_builtin_origin() { return "quelmar://localhost/"; }

namespace {

void on_builtin_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* config = static_cast<const Config*>(data);
  const Asset* asset = lookup_asset(config->assets, webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    const GErrorOwner error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such built-in page"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The table is static: the stream reads it in place, no copy.
  const GObjectOwner<GInputStream> stream(g_memory_input_stream_new_from_data(
      asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr));
  const GObjectOwner<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->bytes.size())));
  const std::string type(asset->mime_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_builtin_scheme(WebKitWebContext* context, const Config& config) {
  webkit_web_context_register_uri_scheme(context, kBuiltinScheme, on_builtin_request,
                                         const_cast<Config*>(&config), nullptr);
  // A secure origin of its own, like https, so pages behave as they would
  // when served over a secure connection.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        kBuiltinScheme);
}

}  // namespace quelmar::toolkit
