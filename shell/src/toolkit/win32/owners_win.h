/*
 * Each owner is a std::unique_ptr whose deleter calls the matching Win32 release function; a null
 * handle never reaches the deleter.
 */
#pragma once
// RAII owners for the Win32 user-interface objects the toolkit creates;
// kernel handles are common/owned_handle.h's.
#include <windows.h>

#include <memory>
#include <type_traits>

namespace quelmar::toolkit {

// DestroyWindow works only on the thread that created the window, so the owner must be reset
// there.
struct WindowDestroyer {
  void operator()(HWND window) const { DestroyWindow(window); }
};
// Call release() once a window or parent menu has taken the menu, since that then destroys it.
struct MenuDestroyer {
  void operator()(HMENU menu) const { DestroyMenu(menu); }
};
struct IconDestroyer {
  void operator()(HICON icon) const { DestroyIcon(icon); }
};
struct GdiObjectDeleter {
  void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;
using UniqueMenu = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDestroyer>;
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroyer>;
using UniqueBrush = std::unique_ptr<std::remove_pointer_t<HBRUSH>, GdiObjectDeleter>;
template <class T>
using UniqueLocal = std::unique_ptr<T, LocalFreer>;

}  // namespace quelmar::toolkit
