/*
 * Turns permission requests and notification events into lists of actions, keeping only what later
 * events depend on. Both classes turn away Asker::Other before they look at any state.
 * PermissionLife queues undecided media requests in waiting_; requested() puts up a question when
 * none is up, and answered() stores the reply, settles the requests it decides and puts up the
 * next question. NotificationLife counts recent shows in recent_ and mirrors the desktop in
 * shown_; a show past the burst limit sits in held_ until tick() finds room, so the caller has to
 * follow next_deadline().
 */
#include "pages/permission_life.h"

#include <algorithm>

#include "pages/page_rules.h"

namespace quelmar::pages {

Asker asker_of(std::string_view document_address, bool top_document, std::string_view trusted_origin) {
  if (!top_document) return Asker::Other;
  const auto trusted = origin_of(trusted_origin);
  // The check on trusted comes first because two addresses without an origin would otherwise
  // compare equal and pass as the engine.
  return trusted && origin_of(document_address) == trusted ? Asker::Engine : Asker::Other;
}

// Any kind but the two camera ones gets the microphone wording, so callers pass media kinds only.
MediaQuestion media_question(PermissionKind kind) {
  const char* what = kind == PermissionKind::Camera                ? "your camera"
                     : kind == PermissionKind::MicrophoneAndCamera ? "your microphone and camera"
                                                                   : "your microphone";
  return {.title = "Quelmar",
          .text = std::string("Allow Quelmar to use ") + what + "?",
          .allow = "Allow",
          .refuse = "Don't allow"};
}

namespace {

bool is_media(PermissionKind kind) {
  return kind == PermissionKind::Microphone || kind == PermissionKind::Camera ||
         kind == PermissionKind::MicrophoneAndCamera;
}
bool needs_microphone(PermissionKind kind) {
  return kind == PermissionKind::Microphone || kind == PermissionKind::MicrophoneAndCamera;
}
bool needs_camera(PermissionKind kind) {
  return kind == PermissionKind::Camera || kind == PermissionKind::MicrophoneAndCamera;
}

PermissionAction answer(PermissionRequestId id, bool allow) {
  return {.kind = allow ? PermissionAction::Kind::Grant : PermissionAction::Kind::Refuse, .request = id};
}

}  // namespace

// Refused as soon as one part is refused; granted once every part is allowed.
std::optional<bool> PermissionLife::decided(PermissionKind kind) const {
  const std::optional<bool> none;
  const auto& mic = needs_microphone(kind) ? microphone_ : none;
  const auto& cam = needs_camera(kind) ? camera_ : none;
  // One refusal settles a combined request: with the microphone refused and the camera never asked
  // about, the result is false and no question follows.
  if ((mic && !*mic) || (cam && !*cam)) return false;
  if ((!needs_microphone(kind) || mic) && (!needs_camera(kind) || cam)) return true;
  return std::nullopt;
}

// Meaningful only while decided(kind) is empty, when at least one part is missing. With the
// microphone allowed and the camera open, MicrophoneAndCamera gives Camera; with nothing missing
// it would also fall through to Camera.
PermissionKind PermissionLife::undecided_part(PermissionKind kind) const {
  const bool mic = needs_microphone(kind) && !microphone_;
  const bool cam = needs_camera(kind) && !camera_;
  return mic && cam ? PermissionKind::MicrophoneAndCamera : mic ? PermissionKind::Microphone : PermissionKind::Camera;
}

PermissionActions PermissionLife::requested(PermissionRequestId id, PermissionKind kind, Asker asker) {
  if (asker != Asker::Engine) return {answer(id, false)};
  if (kind == PermissionKind::Notifications || kind == PermissionKind::Autoplay) return {answer(id, true)};
  if (!is_media(kind)) return {answer(id, false)};
  if (const auto known = decided(kind)) return {answer(id, *known)};
  if (waiting_.size() >= kMostWaiting) return {answer(id, false)};
  // The request that raises the question is queued too, so answered() settles it like the others
  // and it counts towards kMostWaiting.
  waiting_.push_back({id, kind});
  if (asking_) return {};
  asking_ = undecided_part(kind);
  return {{.kind = PermissionAction::Kind::Ask, .question = *asking_}};
}

PermissionActions PermissionLife::answered(bool allow) {
  if (!asking_) return {};
  if (needs_microphone(*asking_)) microphone_ = allow;
  if (needs_camera(*asking_)) camera_ = allow;
  asking_.reset();
  PermissionActions out;
  std::vector<Waiting> still;
  // Say the microphone question is up and A (microphone), B (both) and C (camera) wait. Allowed: A
  // is granted, B raises the camera question, C keeps waiting behind it. Refused: A and B are
  // refused and C raises the camera question. Whatever stays queued thus has a question up.
  for (const auto& w : waiting_) {
    if (const auto known = decided(w.kind)) {
      out.push_back(answer(w.id, *known));
      continue;
    }
    still.push_back(w);
    if (!asking_) {
      asking_ = undecided_part(w.kind);
      out.push_back({.kind = PermissionAction::Kind::Ask, .question = *asking_});
    }
  }
  waiting_ = std::move(still);
  return out;
}

// Notifications.

void NotificationLife::expire(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= kBurstWindow) recent_.pop_front();
}

bool NotificationLife::forget(NotificationId id) {
  const auto it = std::find_if(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.id == id; });
  if (it == shown_.end()) return false;
  shown_.erase(it);
  return true;
}

// Callers first run expire() and check for room, which keeps recent_ at kBurst entries or fewer. A
// replacement counts towards the burst like any other show.
void NotificationLife::show(NotificationId id, std::string tag, Clock::time_point now, NotificationActions& out) {
  using K = NotificationAction::Kind;
  recent_.push_back(now);
  NotificationId replaces = 0;
  if (!tag.empty()) {
    const auto same = std::find_if(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.tag == tag; });
    if (same != shown_.end()) {
      replaces = same->id;
      shown_.erase(same);
    }
  }
  // A replacement has just freed its own place, so only a new entry can push out the oldest: with
  // 20 shown, the next untagged one withdraws the front.
  if (!replaces && shown_.size() >= kMostShown) {
    out.push_back({.kind = K::Withdraw, .id = shown_.front().id});
    shown_.erase(shown_.begin());
  }
  shown_.push_back({id, std::move(tag)});
  out.push_back({.kind = K::Show, .id = id, .replaces = replaces});
}

NotificationActions NotificationLife::shown(NotificationId id, Asker asker, std::string_view tag, bool window_active,
                                            Clock::time_point now) {
  using K = NotificationAction::Kind;
  if (asker != Asker::Engine) return {{.kind = K::TellError, .id = id}};
  NotificationActions out;
  expire(now);
  if (recent_.size() < kBurst) {
    show(id, std::string(tag), now, out);
  } else {
    if (held_) out.push_back({.kind = K::Drop, .id = held_->id});
    held_ = Held{id, std::string(tag)};
  }
  // Asked even when the notification is only held. attention_ stops repeats until the window
  // becomes active.
  if (!window_active && !attention_) {
    attention_ = true;
    out.push_back({.kind = K::AskAttention});
  }
  return out;
}

// An early call does no harm: the held notification stays until fewer than kBurst shows are left
// in the window.
NotificationActions NotificationLife::tick(Clock::time_point now) {
  expire(now);
  NotificationActions out;
  if (held_ && recent_.size() < kBurst) {
    Held held = std::move(*held_);
    held_.reset();
    show(held.id, std::move(held.tag), now, out);
  }
  return out;
}

std::optional<NotificationLife::Clock::time_point> NotificationLife::next_deadline() const {
  if (!held_) return std::nullopt;
  if (recent_.size() < kBurst) return Clock::time_point{};  // room already
  // Room comes when the oldest of the last kBurst leaves the window.
  return recent_[recent_.size() - kBurst] + kBurstWindow;
}

// A held notification was never on the desktop, so it is dropped rather than withdrawn.
NotificationActions NotificationLife::closed_by_page(NotificationId id) {
  if (held_ && held_->id == id) {
    held_.reset();
    return {{.kind = NotificationAction::Kind::Drop, .id = id}};
  }
  if (!forget(id)) return {};
  return {{.kind = NotificationAction::Kind::Withdraw, .id = id}};
}

// An id already withdrawn, replaced or closed by the page is no longer in shown_, so a late report
// from the desktop yields nothing.
NotificationActions NotificationLife::closed_by_desktop(NotificationId id) {
  if (!forget(id)) return {};
  return {{.kind = NotificationAction::Kind::TellClose, .id = id}};
}

// The entry stays in shown_; a click alone does not end a notification here.
NotificationActions NotificationLife::clicked(NotificationId id) {
  using K = NotificationAction::Kind;
  const bool known = std::any_of(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.id == id; });
  if (!known) return {};
  return {{.kind = K::BringForward}, {.kind = K::TellClick, .id = id}};
}

NotificationActions NotificationLife::failed(NotificationId id) {
  if (!forget(id)) return {};
  return {{.kind = NotificationAction::Kind::TellError, .id = id}};
}

NotificationActions NotificationLife::window_active(bool active) {
  if (!active || !attention_) return {};
  attention_ = false;
  return {{.kind = NotificationAction::Kind::ClearAttention}};
}

}  // namespace quelmar::pages
