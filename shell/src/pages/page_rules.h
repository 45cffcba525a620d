#pragma once
// What pages may do in the main window, decided once for every platform: which
// addresses leave the shell for the user's default handlers, which navigations
// the window refuses, and which downloads are saved, under which name. Pure
// functions; the toolkits ask them and carry out the answer.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quelmar::pages {

// A request for a new window: a link with a target, or window.open.
enum class NewWindow {
  OpenInDefaultBrowser,  // the address goes to the user's browser; the window stays
  Refuse,                // nothing opens
};
NewWindow decide_new_window(std::string_view address, bool user_gesture);

// A pop-up that a click or key opened blank (window.open(''), about:blank),
// kept hidden until the page sends it to an address. Whether a new window's
// address is blank, so that it becomes such a pop-up:
bool is_blank_address(std::string_view address);
// Where the address a blank pop-up is sent to goes: web addresses to the
// user's browser and mailto: to the mail program, as links with a target and
// followed mailto: links do; the engine's own addresses are first fetched, as
// a download from the engine is saved (what is not a download goes to the
// browser); anything else nowhere.
enum class PopupAddress {
  OpenInDefaultBrowser,
  OpenInMailProgram,
  FetchFromEngine,
  Nothing,
};
PopupAddress decide_popup_address(std::string_view address, std::string_view trusted_origin);

// A navigation of the main window's own document.
enum class Navigation {
  Allow,                 // the web view shows it
  OpenInDefaultHandler,  // mailto: followed by the user: the mail program; the page stays
  Refuse,                // nothing happens; the page stays, no error page
};
// `builtin_origin` is where the shell's own pages are served
// ("quelmar://localhost/", "https://quelmar.localhost/").
Navigation decide_navigation(std::string_view address, bool user_gesture, std::string_view builtin_origin);

// The origin of an address as the web serialises it ("http://127.0.0.1:8788"),
// the inner address's for blob:; nothing for an opaque origin (data:, about:,
// unparsable input).
std::optional<std::string> origin_of(std::string_view address);

// A download is saved only when the page shown is of the trusted origin (the
// engine's), the frame that started it is too, and what it fetches is that
// origin's: its own address there, a data: address, or a blob: made by that
// origin. `initiator` is the origin of the frame that started the download
// as the toolkit tells it; nothing when it cannot tell, and then nothing is
// saved. Nothing is trusted while `trusted_origin` is empty.
bool download_allowed(std::string_view download_address, std::string_view page_address,
                      std::optional<std::string_view> initiator, std::string_view trusted_origin);

// Whether a frame showing `frame_address` inside the trusted page is of
// another origin, so that a download without a known initiator can no
// longer be told apart from one it started. about:blank and about:srcdoc
// take the origin of the document that made them and do not count.
bool frame_is_foreign(std::string_view frame_address, std::string_view trusted_origin);

// Whether a finished download has every byte: `announced` is the length
// the server gave (nothing when it gave none), `received` what arrived.
bool download_whole(std::uint64_t received, std::optional<std::uint64_t> announced);

// The suggested file name made safe on every platform: only its last path
// component, no control characters or characters Windows forbids in names,
// no leading or trailing dots and spaces, no name Windows takes for a device
// (CON, NUL, COM0-COM9, CONIN$... whatever follows the first dot, and with
// spaces before it), at most 200 bytes of UTF-8 with its extension kept;
// never empty ("download"), never "." or "..". Each rule holds for the
// final name: they are applied again until none changes it.
std::string safe_download_name(std::string_view suggested);

// The n-th name for a safe name: "name.ext" for 0, "name (n).ext" after,
// up to kMaxDownloadNumber.
std::string numbered_download_name(std::string_view safe_name, unsigned n);
inline constexpr unsigned kMaxDownloadNumber = 9999;

// The name "name (n).ext" is numbered from, for n >= 1: "name.ext";
// nothing for a name not so numbered.
std::optional<std::string> unnumbered_download_name(std::string_view name);

// The name a download's address gives when the server gave none: the
// last segment of an http(s) path, percent-decoded ("download" for none),
// made safe.
std::string download_name_from_address(std::string_view address);

// The first of "name.ext", "name (1).ext", "name (2).ext"... up to
// "name (9999).ext" that `taken` does not report as existing; nothing when
// all are. `safe_name` comes from safe_download_name().
std::optional<std::string> unique_download_name(std::string_view safe_name,
                                                const std::function<bool(const std::string&)>& taken);

// Zoom of the page for this session, in the steps every platform uses
// (a browser's: 25 % to 500 %). Steps from a factor that is between steps go
// to the next step in that direction.
enum class Zoom { In, Out, Reset };
double next_zoom(double current, Zoom change);
inline constexpr double kZoomSteps[] = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                        1.25, 1.5,  1.75, 2.0, 2.5,  3.0, 4.0, 5.0};

}  // namespace quelmar::pages
