#pragma once
// RAII owners for the GLib and GObject values the GTK toolkit holds.
#include <glib-object.h>

#include <memory>

namespace quelmar::toolkit {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFreer {
  void operator()(gpointer memory) const { g_free(memory); }
};
struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct GErrorFreer {
  void operator()(GError* error) const { g_error_free(error); }
};

// A reference to a GObject, given up with the owner.
template <class T>
using GObjectOwner = std::unique_ptr<T, GObjectUnref>;
// Memory from g_malloc: strings, string vectors' arrays.
template <class T>
using GMemoryOwner = std::unique_ptr<T, GFreer>;
using GVariantOwner = std::unique_ptr<GVariant, GVariantUnref>;
using GErrorOwner = std::unique_ptr<GError, GErrorFreer>;

}  // namespace quelmar::toolkit
