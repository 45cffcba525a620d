/*
 * Feeds scripted events to PermissionLife and NotificationLife and compares the actions they
 * return, with no window, desktop or real clock involved. Permission requests are answered at
 * once, raise a question or wait for the one already up, and the user's answer then settles those
 * waiting. Notifications pass through a rate limit and may be replaced, withdrawn or clicked. Both
 * objects remember earlier events, so the steps of a story must run in order on one object, and
 * each story starts with a new one.
 */
#include "pages/permission_life.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelmar::pages {
namespace {

using namespace std::chrono_literals;
using Kind = PermissionKind;
using PA = PermissionAction;
using NA = NotificationAction;

// Path, query and fragment do not matter, nor does a missing final slash, but the origin must be
// equal and the document must be the top one. An empty trusted address matches nothing, so there
// is no engine until one is known.
TEST(PermissionLife, OnlyTheEnginesOwnTopDocumentIsTheEngine) {
  // The table keeps pointers into this string, so it must outlive the table and stay unchanged.
  const std::string trusted = "http://127.0.0.1:8788/";
  const struct {
    const char* address;
    bool top;
    const char* trusted;
    Asker asker;
  } cases[] = {
      {"http://127.0.0.1:8788/chat?room=1#end", true, trusted.c_str(), Asker::Engine},
      {"http://127.0.0.1:8788", true, trusted.c_str(), Asker::Engine},  // an origin alone
      {"http://127.0.0.1:8788/chat", false, trusted.c_str(), Asker::Other},  // a frame, even of the same origin
      {"http://127.0.0.1:8789/", true, trusted.c_str(), Asker::Other},
      {"https://127.0.0.1:8788/", true, trusted.c_str(), Asker::Other},
      {"http://localhost:8788/", true, trusted.c_str(), Asker::Other},
      {"https://example.com/", true, trusted.c_str(), Asker::Other},
      {"quelmar://localhost/index.html", true, trusted.c_str(), Asker::Other},  // the loader page
      {"about:blank", true, trusted.c_str(), Asker::Other},
      {"", true, trusted.c_str(), Asker::Other},
      {"http://127.0.0.1:8788/", true, "", Asker::Other},  // before the engine is known
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asker_of(c.address, c.top, c.trusted), c.asker) << c.address << (c.top ? " (top)" : " (frame)");
  }
}

// MediaQuestion is compared as a whole, so the title and both button labels are pinned along with
// the text.
TEST(PermissionLife, TheQuestionsSayWhatTheyAsk) {
  const struct {
    Kind kind;
    const char* text;
  } cases[] = {
      {Kind::Microphone, "Allow Quelmar to use your microphone?"},
      {Kind::Camera, "Allow Quelmar to use your camera?"},
      {Kind::MicrophoneAndCamera, "Allow Quelmar to use your microphone and camera?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_question(c.kind), (MediaQuestion{"Quelmar", c.text, "Allow", "Don't allow"})) << c.text;
  }
}

// These builders name only the fields that matter for their kind. Since actions are compared
// whole, the fields left out must also be at their defaults in what PermissionLife returns.
PA grant(PermissionRequestId id) { return {.kind = PA::Kind::Grant, .request = id}; }
PA refuse(PermissionRequestId id) { return {.kind = PA::Kind::Refuse, .request = id}; }
// A question carries a kind but no request id, because one answer may settle several waiting
// requests.
PA ask(Kind kind) { return {.kind = PA::Kind::Ask, .question = kind}; }

// A request (id, kind, asker), or the user's answer to the question up.
struct Step {
  // Allow and DontAllow are the user's answer; they carry no id because it applies to the question
  // that is up.
  enum { Request, Allow, DontAllow } what;
  PermissionRequestId id = 0;
  Kind kind = Kind::Other;
  Asker asker = Asker::Engine;
  // The full list the step must return, in order. An empty list is an expectation too: the request
  // waits, or the answer changes nothing.
  PermissionActions actions;
};
// The asker comes last so that it can be left out for the engine, the usual case.
Step request(PermissionRequestId id, Kind kind, PermissionActions actions, Asker asker = Asker::Engine) {
  return {Step::Request, id, kind, asker, std::move(actions)};
}
// Id, kind and asker only fill the aggregate here; the loop that runs the steps does not read them
// for an answer.
Step allow(PermissionActions actions) { return {Step::Allow, 0, Kind::Other, Asker::Engine, std::move(actions)}; }
Step dont_allow(PermissionActions actions) {
  return {Step::DontAllow, 0, Kind::Other, Asker::Engine, std::move(actions)};
}

// Answers are remembered per device. A request for both asks only about what is still undecided:
// with the microphone allowed earlier the question is about the camera alone, and with the camera
// refused earlier the whole request is refused unasked.
TEST(PermissionLife, EachRequestGetsItsAnswerAndAnswersHoldForTheRun) {
  const struct {
    const char* story;
    // In the waiting story request 1 raises the microphone question and 2 and 3 get empty lists,
    // while 4, a notification, needs no question and is granted at once. Allowing then returns
    // grant 1, grant 2 and the camera question for 3, in that order, so one answer can both settle
    // requests and raise the next question.
    std::vector<Step> steps;
  } cases[] = {
      {"notifications: the engine's pages have them, nobody else",
       {request(1, Kind::Notifications, {grant(1)}), request(2, Kind::Notifications, {refuse(2)}, Asker::Other)}},
      {"sound without a click: the engine's pages may, nobody else",
       {request(1, Kind::Autoplay, {grant(1)}), request(2, Kind::Autoplay, {refuse(2)}, Asker::Other)}},
      {"everything else is refused without a question, even to the engine's pages",
       {request(1, Kind::Other, {refuse(1)}), request(2, Kind::Other, {refuse(2)}, Asker::Other)}},
      {"a foreign frame's microphone is refused without a question",
       {request(1, Kind::Microphone, {refuse(1)}, Asker::Other), request(2, Kind::Camera, {refuse(2)}, Asker::Other),
        request(3, Kind::MicrophoneAndCamera, {refuse(3)}, Asker::Other)}},
      {"refused once, the microphone is not asked again in this run",
       {request(1, Kind::Microphone, {ask(Kind::Microphone)}), dont_allow({refuse(1)}),
        request(2, Kind::Microphone, {refuse(2)})}},
      {"allowed once, the microphone is granted without a question; the camera is its own question",
       {request(1, Kind::Microphone, {ask(Kind::Microphone)}), allow({grant(1)}),
        request(2, Kind::Microphone, {grant(2)}), request(3, Kind::Camera, {ask(Kind::Camera)}),
        dont_allow({refuse(3)}), request(4, Kind::Camera, {refuse(4)})}},
      {"both at once: one question for both",
       {request(1, Kind::MicrophoneAndCamera, {ask(Kind::MicrophoneAndCamera)}), allow({grant(1)}),
        request(2, Kind::Microphone, {grant(2)}), request(3, Kind::Camera, {grant(3)})}},
      {"both, with the microphone allowed before: asked only about the camera",
       {request(1, Kind::Microphone, {ask(Kind::Microphone)}), allow({grant(1)}),
        request(2, Kind::MicrophoneAndCamera, {ask(Kind::Camera)}), allow({grant(2)})}},
      {"both, with the camera refused before: refused without a question",
       {request(1, Kind::Camera, {ask(Kind::Camera)}), dont_allow({refuse(1)}),
        request(2, Kind::MicrophoneAndCamera, {refuse(2)})}},
      {"requests while the question is up wait for its answer, in order",
       {request(1, Kind::Microphone, {ask(Kind::Microphone)}), request(2, Kind::Microphone, {}),
        request(3, Kind::Camera, {}), request(4, Kind::Notifications, {grant(4)}),
        allow({grant(1), grant(2), ask(Kind::Camera)}), dont_allow({refuse(3)})}},
      {"an answer with no question up does nothing",
       {allow({}), dont_allow({}), request(1, Kind::Microphone, {ask(Kind::Microphone)})}},
  };
  for (const auto& c : cases) {
    // Answers last as long as the object, so sharing one between stories would let an earlier
    // answer decide a later story.
    PermissionLife life;
    int n = 0;
    for (const auto& step : c.steps) {
      const auto actions = step.what == Step::Request ? life.requested(step.id, step.kind, step.asker)
                                                      : life.answered(step.what == Step::Allow);
      EXPECT_EQ(actions, step.actions) << c.story << ", step " << n;
      ++n;
    }
  }
}

// Request 1 raises the question and counts towards kMostWaiting. The ids from 2 up to that limit
// wait silently, and the next one is refused at once without disturbing the question.
TEST(PermissionLife, APageAskingInALoopWhileTheQuestionIsUpIsBounded) {
  PermissionLife life;
  EXPECT_EQ(life.requested(1, Kind::Microphone, Asker::Engine), (PermissionActions{ask(Kind::Microphone)}));
  // Declared outside the loop because its value afterwards, kMostWaiting + 1, is the request that
  // goes over the limit.
  PermissionRequestId id = 2;
  for (; id <= PermissionLife::kMostWaiting; ++id) {
    EXPECT_TRUE(life.requested(id, Kind::Microphone, Asker::Engine).empty());
  }
  EXPECT_EQ(life.requested(id, Kind::Microphone, Asker::Engine), (PermissionActions{refuse(id)}));
  const auto answers = life.answered(true);
  // One answer settles the whole queue. The refused request is not in it, having had its answer
  // already, and no further question follows because the others wanted the same device.
  EXPECT_EQ(answers.size(), PermissionLife::kMostWaiting);
  EXPECT_FALSE(life.asking());
}

// Notifications, at times from t0.
const NotificationLife::Clock::time_point t0{};

// Ids in these tests start at 1, so 0 can stand for "replaces nothing".
NA show(NotificationId id, NotificationId replaces = 0) {
  return {.kind = NA::Kind::Show, .id = id, .replaces = replaces};
}
NA act(NA::Kind kind, NotificationId id = 0) { return {.kind = kind, .id = id}; }
// Attention and bringing forward concern the window, not a notification, so these actions keep id
// 0.
const NA kAskAttention = act(NA::Kind::AskAttention);
const NA kClearAttention = act(NA::Kind::ClearAttention);
const NA kBringForward = act(NA::Kind::BringForward);

struct Note {
  enum { Shown, ShownInactive, ShownForeign, PageClosed, DesktopClosed, Clicked, Failed, Active, Inactive, Tick } what;
  NotificationId id = 0;
  std::string tag;
  // Read only for the three Shown events and Tick; the other events take no time.
  std::chrono::milliseconds at{};
  NotificationActions actions;
};

// The three Shown events make the same call and differ only in asker and in whether the window is
// active. ShownForeign counts as active, so a refusal there can only come from the asker.
NotificationActions feed(NotificationLife& life, const Note& n) {
  switch (n.what) {
    case Note::Shown:
    case Note::ShownInactive:
    case Note::ShownForeign:
      return life.shown(n.id, n.what == Note::ShownForeign ? Asker::Other : Asker::Engine, n.tag,
                        n.what != Note::ShownInactive, t0 + n.at);
    case Note::PageClosed: return life.closed_by_page(n.id);
    case Note::DesktopClosed: return life.closed_by_desktop(n.id);
    case Note::Clicked: return life.clicked(n.id);
    case Note::Failed: return life.failed(n.id);
    case Note::Active: return life.window_active(true);
    case Note::Inactive: return life.window_active(false);
    case Note::Tick: return life.tick(t0 + n.at);
  }
  return {};
}

// A notification stays known until it is closed, replaced or failed; events for an id no longer
// known return nothing. Attention is asked for once, not per notification, and can be asked for
// again only after the window has been active.
TEST(NotificationLife, EachNotificationLivesAsTheDesktopAndThePageSay) {
  using K = NA::Kind;
  const struct {
    const char* story;
    // In the flood story 1 to 5 show at 0 to 4 ms and 6 waits. Only one may wait, so 7 drops 6 and
    // 8 drops 7. At 9999 ms there is still no room; at 10000 ms the first show is ten seconds old
    // and 8 takes its place. 9 then waits until 10001 ms, when the second show leaves the window.
    std::vector<Note> steps;
  } cases[] = {
      {"shown while the window is active: on the desktop, no attention asked",
       {{Note::Shown, 1, "", 0ms, {show(1)}}, {Note::Active, 0, "", 0ms, {}}}},
      {"shown while the window is behind: attention asked once, cleared when the user comes",
       {{Note::ShownInactive, 1, "", 0ms, {show(1), kAskAttention}},
        {Note::ShownInactive, 2, "", 1ms, {show(2)}},
        {Note::Inactive, 0, "", 2ms, {}},
        {Note::Active, 0, "", 3ms, {kClearAttention}},
        {Note::Active, 0, "", 4ms, {}},
        {Note::ShownInactive, 3, "", 5ms, {show(3), kAskAttention}}}},
      {"a click brings the window forward and the page hears it",
       {{Note::ShownInactive, 1, "", 0ms, {show(1), kAskAttention}},
        {Note::Clicked, 1, "", 0ms, {kBringForward, act(K::TellClick, 1)}},
        {Note::Active, 0, "", 0ms, {kClearAttention}},
        {Note::DesktopClosed, 1, "", 0ms, {act(K::TellClose, 1)}},
        {Note::Clicked, 1, "", 0ms, {}}}},  // gone: a late click is nobody's
      {"the page's close() withdraws it; the desktop's close then has nothing to tell",
       {{Note::Shown, 1, "", 0ms, {show(1)}},
        {Note::PageClosed, 1, "", 0ms, {act(K::Withdraw, 1)}},
        {Note::DesktopClosed, 1, "", 0ms, {}},
        {Note::PageClosed, 1, "", 0ms, {}}}},
      {"a tag takes the place of the notification with that tag, not of others",
       {{Note::Shown, 1, "room-1", 0ms, {show(1)}},
        {Note::Shown, 2, "room-2", 0ms, {show(2)}},
        {Note::Shown, 3, "", 0ms, {show(3)}},
        {Note::Shown, 4, "room-1", 0ms, {show(4, 1)}},
        {Note::Shown, 5, "room-1", 11s, {show(5, 4)}},
        {Note::PageClosed, 4, "", 11s, {}},  // replaced: no longer the page's on the desktop
        {Note::PageClosed, 5, "", 11s, {act(K::Withdraw, 5)}}}},
      {"no service on the bus: the page hears error, and nothing is kept",
       {{Note::Shown, 1, "", 0ms, {show(1)}},
        {Note::Failed, 1, "", 0ms, {act(K::TellError, 1)}},
        {Note::Clicked, 1, "", 0ms, {}},
        {Note::PageClosed, 1, "", 0ms, {}}}},
      {"another origin's notification never reaches the desktop",
       {{Note::ShownForeign, 1, "", 0ms, {act(K::TellError, 1)}}, {Note::Clicked, 1, "", 0ms, {}}}},
      {"a flood: five reach the desktop, the newest of the rest waits and shows when there is room",
       {{Note::Shown, 1, "", 0ms, {show(1)}},
        {Note::Shown, 2, "", 1ms, {show(2)}},
        {Note::Shown, 3, "", 2ms, {show(3)}},
        {Note::Shown, 4, "", 3ms, {show(4)}},
        {Note::Shown, 5, "", 4ms, {show(5)}},
        {Note::Shown, 6, "", 5ms, {}},
        {Note::Shown, 7, "", 6ms, {act(K::Drop, 6)}},
        {Note::Shown, 8, "", 7ms, {act(K::Drop, 7)}},
        {Note::Tick, 0, "", 9999ms, {}},
        {Note::Tick, 0, "", 10000ms, {show(8)}},
        {Note::Shown, 9, "", 10000ms, {}},
        {Note::Tick, 0, "", 10001ms, {show(9)}},
        {Note::Tick, 0, "", 10002ms, {}}}},
      {"the one waiting, closed by its page, never shows",
       {{Note::Shown, 1, "", 0ms, {show(1)}}, {Note::Shown, 2, "", 0ms, {show(2)}},
        {Note::Shown, 3, "", 0ms, {show(3)}}, {Note::Shown, 4, "", 0ms, {show(4)}},
        {Note::Shown, 5, "", 0ms, {show(5)}}, {Note::Shown, 6, "", 0ms, {}},
        {Note::PageClosed, 6, "", 1ms, {act(K::Drop, 6)}}, {Note::Tick, 0, "", 10s, {}}}},
  };
  for (const auto& c : cases) {
    NotificationLife life;
    int n = 0;
    for (const auto& step : c.steps) {
      EXPECT_EQ(feed(life, step), step.actions) << c.story << ", step " << n;
      ++n;
    }
  }
}

// Checks the limits over a long run instead of exact steps, so it is written in terms of the
// constants.
TEST(NotificationLife, AFloodReachesTheDesktopAHandfulOfTimesAndTheShellKeepsLittle) {
  NotificationLife life;
  std::size_t shows = 0;
  NotificationId id = 1;
  // Hundreds in a loop, then the page goes on at a steady pace for a minute.
  for (; id <= 500; ++id) {
    // The time stays at t0 throughout, so no room appears and only the first kBurst calls can
    // return a Show.
    for (const auto& a : life.shown(id, Asker::Engine, "", true, t0)) shows += a.kind == NA::Kind::Show;
  }
  EXPECT_EQ(shows, NotificationLife::kBurst);
  // Asserted, not merely expected, because the next line dereferences the optional.
  ASSERT_TRUE(life.next_deadline());
  EXPECT_EQ(*life.next_deadline(), t0 + NotificationLife::kBurstWindow);
  std::size_t withdrawn = 0;
  for (std::chrono::milliseconds at = 0s; at < 60s; at += 100ms) {
    // The tick comes before the new notification, so one that was waiting takes free room first.
    // Both lists are joined because either call may return a Show or a Withdraw.
    auto actions = life.tick(t0 + at);
    const auto more = life.shown(id++, Asker::Engine, "", true, t0 + at);
    actions.insert(actions.end(), more.begin(), more.end());
    for (const auto& a : actions) {
      shows += a.kind == NA::Kind::Show;
      withdrawn += a.kind == NA::Kind::Withdraw;
    }
  }
  // At most kBurst within any kBurstWindow, and never more than kMostShown kept on the desktop.
  EXPECT_LE(shows, NotificationLife::kBurst * 7);
  // With the ten-second window a minute has room for six full bursts, starting at 0, 10, 20, 30,
  // 40 and 50 seconds. The upper bound leaves one burst to spare.
  EXPECT_GE(shows, NotificationLife::kBurst * 6);
  // Nothing is closed or replaced here, so each show beyond kMostShown must withdraw one.
  // Withdrawals are not counted in the first loop, so the equality also relies on kBurst not
  // exceeding kMostShown.
  EXPECT_EQ(withdrawn, shows - NotificationLife::kMostShown);
}

}  // namespace
}  // namespace quelmar::pages
