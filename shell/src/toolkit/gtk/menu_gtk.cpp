// The application-wide menu as a GMenu menu bar; every item activates one
// action whose parameter is the item's id.
#include "toolkit/gtk/platform_gtk.h"

namespace quelmar::toolkit {

namespace {

constexpr const char* kMenuAction = "menu";

void on_menu_action(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto& platform = *static_cast<Platform*>(data);
  Core& core = *platform.core;
  if (!parameter || !core.on_menu_event) return;
  core.on_menu_event(AppHandle(core.shared_from_this()), g_variant_get_string(parameter, nullptr));
  // The menu had the keyboard; the page gets it back.
  for (auto& [label, entry] : platform.windows) focus_page(entry);
}

}  // namespace

void install_menu_actions(Platform& platform) {
  const GObjectOwner<GSimpleAction> action(g_simple_action_new(kMenuAction, G_VARIANT_TYPE_STRING));
  g_signal_connect(action.get(), "activate", G_CALLBACK(on_menu_action), &platform);
  g_action_map_add_action(G_ACTION_MAP(platform.application.get()), G_ACTION(action.get()));
}

Result<void> platform_set_menu(Core& core, const Menu& menu) {
  const GObjectOwner<GMenu> bar(g_menu_new());
  for (const Submenu& submenu : menu.submenus) {
    const GObjectOwner<GMenu> items(g_menu_new());
    for (const MenuItem& item : submenu.items) {
      const GObjectOwner<GMenuItem> entry(g_menu_item_new(item.text.c_str(), nullptr));
      // A disabled item names an action that does not exist, which GTK greys
      // out. A GMenu submenu has no state of its own, so a disabled submenu
      // greys every item in it.
      const bool enabled = submenu.enabled && item.enabled;
      const std::string action = enabled ? std::string("app.") + kMenuAction : "app.disabled";
      g_menu_item_set_action_and_target_value(entry.get(), action.c_str(), g_variant_new_string(item.id.c_str()));
      g_menu_append_item(items.get(), entry.get());
    }
    g_menu_append_submenu(bar.get(), submenu.text.c_str(), G_MENU_MODEL(items.get()));
  }
  gtk_application_set_menubar(core.platform->application.get(), G_MENU_MODEL(bar.get()));
  return {};
}

}  // namespace quelmar::toolkit
