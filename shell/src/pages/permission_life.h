#pragma once
// What a page may reach of the desktop, decided once for both web engines:
// permissions (who asks, the answer, how long it holds, the app's question)
// and the life of the notifications the engine's pages show. The toolkits
// translate their engine's requests and notifications into these events and
// carry out the actions that come back, in order. Pure; the caller gives the
// time, so tests need no clock.
//
// The engine's pages are the app: only the engine's own top document (its
// scheme, host and port those of the trusted origin) is the Engine asking.
// A frame of another origin, another page, anything the toolkit cannot place
// is Other, and Other gets nothing, without a question.
//
//   kind                 Engine                        Other
//   notifications        granted from the start        refused
//   autoplay (sound)     granted                       refused
//   microphone, camera,  the app's question; the       refused
//   microphone+camera    answer holds until exit
//   anything else        refused                       refused
//
// Notifications reach the desktop as an installed application's: carrying
// kNotificationAppName, the app's icon and kNotificationDesktopEntry (the
// desktop's per-app settings find them by it). At most kBurst reach the
// desktop within any kBurstWindow; one more waits (a newer one in its place,
// the older dropped) and shows when the window has room. A notification
// with the tag of one on the desktop takes its place there. One shown while
// the main window is not the active one asks for the user's attention, until
// the window becomes active; nothing is asked while it is active. A click
// brings the window forward and focused as a second start does, and the page
// hears its `click`.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar::pages {

inline constexpr std::string_view kNotificationAppName = "Quelmar";
inline constexpr std::string_view kNotificationDesktopEntry = "com.quelmar.desktop";

enum class PermissionKind {
  Notifications,
  Microphone,
  Camera,
  MicrophoneAndCamera,  // one request for both
  Autoplay,             // sound a page plays without a click (an engine that asks, as WebView2 does)
  Other,                // screen capture, location, MIDI, pointer lock, clipboard reading, ...
};

enum class Asker {
  Engine,  // the engine's own top document
  Other,   // a frame of another origin, another page, anything unplaced
};
// Who asks: the document at `document_address` (the requesting frame's, or
// its origin), `top_document` when it is the view's main frame. Nothing is
// the Engine while `trusted_origin` is empty.
Asker asker_of(std::string_view document_address, bool top_document, std::string_view trusted_origin);

// The app's question for a media kind, in front of the main window like the
// leave question and heard by screen readers as what it asks (an alert
// named by `text`). `refuse` is the default and focused button: Return and
// Escape choose it, and so does closing the question.
struct MediaQuestion {
  std::string title;   // "Quelmar"
  std::string text;    // "Allow Quelmar to use your microphone?"
  std::string allow;   // "Allow"
  std::string refuse;  // "Don't allow"
  bool operator==(const MediaQuestion&) const = default;
};
// For Microphone, Camera and MicrophoneAndCamera.
MediaQuestion media_question(PermissionKind kind);

using PermissionRequestId = std::uint64_t;

struct PermissionAction {
  enum class Kind {
    Grant,   // answer request `request`: allowed
    Refuse,  // answer request `request`: refused (media: NotAllowedError; notifications: "denied")
    Ask,     // show media_question(`question`); give the user's choice to answered()
  };
  Kind kind = Kind::Refuse;
  PermissionRequestId request = 0;  // Grant, Refuse
  PermissionKind question = PermissionKind::Other;  // Ask
  bool operator==(const PermissionAction&) const = default;
};
using PermissionActions = std::vector<PermissionAction>;

// Permission requests of the pages of one run. Notifications need no
// request from the engine's pages: the toolkit grants the trusted origin
// when it becomes known (WebKitGTK's initial notification permissions, a
// WebView2 request answered at once), and a request that comes all the same
// is granted here. One question is up at a time; requests arriving while it
// is up wait for it (at most kMostWaiting, the rest refused) and are
// answered, in order, once the user has answered it. A request for
// microphone and camera is asked only about the part not yet answered.
class PermissionLife {
 public:
  static constexpr std::size_t kMostWaiting = 16;

  PermissionActions requested(PermissionRequestId id, PermissionKind kind, Asker asker);
  // The user's answer to the question up: "Allow" (true) or "Don't allow"
  // (false; also Return, Escape and the question closed). Nothing when no
  // question is up.
  PermissionActions answered(bool allow);
  bool asking() const { return asking_.has_value(); }

 private:
  struct Waiting {
    PermissionRequestId id;
    PermissionKind kind;
  };
  std::optional<bool> decided(PermissionKind kind) const;
  PermissionKind undecided_part(PermissionKind kind) const;

  std::optional<bool> microphone_;  // the user's answers, until exit
  std::optional<bool> camera_;
  std::optional<PermissionKind> asking_;  // what the question up asks about
  std::vector<Waiting> waiting_;
};

using NotificationId = std::uint64_t;

struct NotificationAction {
  enum class Kind {
    Show,            // put `id` on the desktop; in place of `replaces` there when not 0,
                     // which is then done with (forgotten without a word to the desktop)
    Withdraw,        // take `id` off the desktop and forget it
    Drop,            // `id` never reaches the desktop: forget it (the page may hear `close`)
    TellClick,       // the page hears `click` on `id`
    TellClose,       // the page hears `close` on `id`; forget it
    TellError,       // the page hears `error` on `id`; forget it
    BringForward,    // restore, raise and focus the main window as a second start does
    AskAttention,    // X11: the urgency hint; Windows: FlashWindowEx until activated
    ClearAttention,  // the hint off, the flashing stopped
  };
  Kind kind = Kind::Drop;
  NotificationId id = 0;
  NotificationId replaces = 0;  // Show
  bool operator==(const NotificationAction&) const = default;
};
using NotificationActions = std::vector<NotificationAction>;

class NotificationLife {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kBurst = 5;
  static constexpr Clock::duration kBurstWindow = std::chrono::seconds(10);
  // On the desktop at once, as far as the shell knows (a service that never
  // says one closed): beyond, the oldest is withdrawn.
  static constexpr std::size_t kMostShown = 20;

  // A page shows notification `id` (the toolkit numbers them, from 1);
  // `tag` is empty for none. `window_active`: the main window is the active one.
  NotificationActions shown(NotificationId id, Asker asker, std::string_view tag, bool window_active,
                            Clock::time_point now);
  // The page closed it (close()), or its page is gone.
  NotificationActions closed_by_page(NotificationId id);
  // The desktop closed it (dismissed by the user, expired).
  NotificationActions closed_by_desktop(NotificationId id);
  // The user clicked it on the desktop (its default action).
  NotificationActions clicked(NotificationId id);
  // The desktop could not show it: no notification service, an error answer.
  NotificationActions failed(NotificationId id);
  // The main window became the active one, or stopped being it.
  NotificationActions window_active(bool active);
  // The one waiting for room, shown once there is; call at next_deadline().
  NotificationActions tick(Clock::time_point now);
  std::optional<Clock::time_point> next_deadline() const;

 private:
  struct Shown {
    NotificationId id;
    std::string tag;
  };
  struct Held {
    NotificationId id;
    std::string tag;
  };
  void expire(Clock::time_point now);
  void show(NotificationId id, std::string tag, Clock::time_point now, NotificationActions& out);
  bool forget(NotificationId id);

  std::deque<Clock::time_point> recent_;  // when each of the last shows reached the desktop
  std::vector<Shown> shown_;               // on the desktop, oldest first
  std::optional<Held> held_;
  bool attention_ = false;
};

}  // namespace quelmar::pages
