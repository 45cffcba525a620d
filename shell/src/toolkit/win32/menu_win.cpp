// The application-wide menu as HMENU menu bars. Items get command ids in the
// order they appear, so a WM_COMMAND maps back to the item's id text.
#include "common/os_error.h"
#include "common/utf16_win.h"
#include "toolkit/win32/platform_win.h"

namespace quelmar::toolkit {

namespace {

constexpr WORD kFirstCommand = 1000;

UINT enabled_flag(bool enabled) { return enabled ? MF_ENABLED : MF_GRAYED; }

}  // namespace

Result<UniqueMenu> build_menu_bar(const Platform& platform) {
  if (!platform.menu) return UniqueMenu();
  UniqueMenu bar(CreateMenu());
  if (!bar) return std::unexpected(last_os_error());
  WORD command = kFirstCommand;
  for (const Submenu& submenu : platform.menu->submenus) {
    UniqueMenu popup(CreatePopupMenu());
    if (!popup) return std::unexpected(last_os_error());
    for (const MenuItem& item : submenu.items) {
      const std::wstring text = to_utf16(item.text);
      if (!AppendMenuW(popup.get(), MF_STRING | enabled_flag(item.enabled), command++, text.c_str())) {
        return std::unexpected(last_os_error());
      }
    }
    const std::wstring text = to_utf16(submenu.text);
    if (!AppendMenuW(bar.get(), MF_POPUP | enabled_flag(submenu.enabled),
                     reinterpret_cast<UINT_PTR>(popup.get()), text.c_str())) {
      return std::unexpected(last_os_error());
    }
    popup.release();  // the bar owns it now
  }
  return bar;
}

std::optional<std::string> menu_item_id(const Platform& platform, WORD command) {
  if (!platform.menu || command < kFirstCommand) return std::nullopt;
  std::size_t index = command - kFirstCommand;
  for (const Submenu& submenu : platform.menu->submenus) {
    if (index < submenu.items.size()) return submenu.items[index].id;
    index -= submenu.items.size();
  }
  return std::nullopt;
}

Result<void> platform_set_menu(Core& core, const Menu& menu) {
  Platform& platform = *core.platform;
  std::optional<Menu> previous = std::exchange(platform.menu, menu);
  // Windows that exist already change to the new menu bar.
  for (auto& [label, entry] : platform.windows) {
    auto bar = build_menu_bar(platform);
    if (!bar) {
      platform.menu = std::move(previous);
      return std::unexpected(bar.error());
    }
    HMENU old = GetMenu(entry.window.get());
    if (SetMenu(entry.window.get(), bar->get())) {
      bar->release();
      if (old) DestroyMenu(old);
      DrawMenuBar(entry.window.get());
    }
  }
  return {};
}

}  // namespace quelmar::toolkit
