/*
 * Plays out the lives of pop-ups through PopupLife, and the limit on launches through LaunchGate,
 * using plain numbers for clicks and milliseconds. A pop-up starts as a hidden blank view; the
 * address it is sent to decides whether it is launched outside, fetched from the engine or
 * refused. Window stands in for a toolkit: it passes events to the life and counts what the
 * returned steps ask for. Scripts depend on order, since a click may launch or open only once and
 * a pop-up that is gone ignores later events.
 */
#include "pages/popup_life.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quelmar::pages {
namespace {

// A bare origin without a final slash, which has to match addresses with any path.
constexpr std::string_view kEngine = "http://127.0.0.1:8788";

// A window's pop-ups as a toolkit drives them: clicks are numbered inputs,
// times are milliseconds, and what the life answers is counted.
struct Window {
  PopupLife life;
  std::vector<std::string> launched;
  std::vector<PopupId> views;  // hidden views made
  // Counts notes to the user, not pop-ups: one note may cover several that go together.
  int tells = 0;
  int closes = 0;
  int downloads = 0;
  int allowed = 0;

  // Steps go through here to be counted and come back unchanged, so that a script can also check
  // the single answer.
  PopupStep apply(PopupStep step) {
    if (step.answer == PopupStep::Answer::CreateHiddenView) views.push_back(step.popup);
    if (step.answer == PopupStep::Answer::Download) ++downloads;
    if (step.answer == PopupStep::Answer::Allow) ++allowed;
    if (step.launch) launched.push_back(*step.launch);
    if (step.tell) ++tells;
    if (step.close) ++closes;
    return step;
  }
  // window.open(address) or a link with a target, from click `input`.
  PopupStep open(std::string_view address, std::uint64_t input, std::int64_t at, bool user = true) {
    // The number identifies the click. Calls with the same number belong to one gesture, however
    // many windows the page opens from it.
    return apply(life.new_window(address, {user, input}, at));
  }
  // 0 when no view was made. Scripts therefore act on the newest pop-up, even after it has gone,
  // which is how late events are tested.
  PopupId last() const { return views.empty() ? 0 : views.back(); }
  PopupStep send(std::string_view address, std::int64_t at) {
    return apply(life.navigation(last(), address, false, kEngine, at));
  }
  PopupStep redirect(std::string_view address, std::int64_t at) {
    // Differs from send only in the flag that marks a redirect. A redirect may continue a fetch
    // already under way, whereas a fresh navigation during a fetch is refused.
    return apply(life.navigation(last(), address, true, kEngine, at));
  }
  PopupStep answer(bool download, std::string_view address, std::int64_t at) {
    return apply(life.response(last(), download, address, at));
  }
  // One call may end several pop-ups but tells at most once, so closes grows by their number and
  // tells by one.
  void tick(std::int64_t at) {
    const PopupsExpired expired = life.expire(at);
    closes += static_cast<int>(expired.ended.size());
    if (expired.tell) ++tells;
  }
};

// Each address gets a new pop-up that first loads its blank start, which must be allowed without
// using up the one real destination. The next navigation decides: unless the engine is to be
// fetched from, the pop-up closes in that same step and is no longer alive.
TEST(PopupLife, WhereAPopUpSentSomewhereGoes) {
  struct Case {
    std::string_view address;
    bool fetched;         // loaded from the engine first
    const char* launched;  // at once, nullptr for none
    bool told = false;     // refused where the user can see it
  };
  for (const Case& c : {
           Case{"https://example.com/signed-in?code=1", false, "https://example.com/signed-in?code=1"},
           Case{"mailto:team@example.com", false, "mailto:team@example.com"},
           Case{"http://127.0.0.1:8788/export/42", true, nullptr},
           Case{"http://127.0.0.1:9999/other-port", false, "http://127.0.0.1:9999/other-port"},
           Case{"tel:+15550100", false, nullptr, true},
           Case{"file:///etc/passwd", false, nullptr, true},
           Case{"javascript:alert(1)", false, nullptr, true},
       }) {
    Window w;
    w.open("", 1, 0);
    EXPECT_EQ(w.send("about:blank", 10).answer, PopupStep::Answer::Allow) << "its blank start";
    const PopupStep step = w.send(c.address, 300);
    EXPECT_EQ(step.answer == PopupStep::Answer::Allow, c.fetched) << c.address;
    EXPECT_EQ(step.close, !c.fetched) << c.address;
    // Comparing the whole list also catches a second launch of the same address.
    EXPECT_EQ(w.launched, c.launched ? std::vector<std::string>{c.launched} : std::vector<std::string>{}) << c.address;
    EXPECT_EQ(w.life.alive(), c.fetched ? 1u : 0u) << c.address;
    EXPECT_EQ(w.tells, c.told ? 1 : 0) << c.address;
  }
}

// Each scenario: what the page and the engine do, then what came of it.
TEST(PopupLife, LivesFromBlankToGone) {
  // The order of the fields is the order of the numbers in the table: launches, views made,
  // downloads, pop-ups still alive at the end, notes. Views are not taken away when a pop-up goes,
  // so 1 view with 0 alive means that it came and went.
  struct Outcome {
    std::vector<std::string> launched;
    std::size_t views;
    int downloads;
    std::size_t alive;
    int tells;
  };
  struct Case {
    const char* name;
    std::function<void(Window&)> script;
    Outcome expected;
  };
  // Static so that the lambdas can use it without capturing it.
  static const std::string web = "https://example.com/after";
  // For the links with a target, a second click 180 ms after the first launches nothing, although
  // it has its own number, while one a second later does. Where one click both launches a link and
  // opens a pop-up, sending the pop-up elsewhere launches nothing more, because that click has
  // already had its launch.
  for (const Case& c : std::vector<Case>{
           {"500 window.open('') in one click, each sent to the web",
            [](Window& w) {
              // All 500 calls carry click 7, so only the first gets a view; the other 499 are
              // refused with a single note between them.
              for (int i = 0; i < 500; ++i) {
                const PopupStep step = w.open("", 7, i);
                // Without this test, refused calls would send the first pop-up again and again.
                if (step.answer == PopupStep::Answer::CreateHiddenView) w.send(web, 300 + i);
              }
            },
            {{web}, 1, 0, 0, 1}},
           {"window.open('') without a click",
            [](Window& w) { w.open("", 0, 0); w.open("about:blank", 3, 0, false); },
            {{}, 0, 0, 0, 0}},
           {"clicks faster than pop-ups go: three alive at most",
            [](Window& w) { for (std::uint64_t click = 1; click <= 5; ++click) w.open("", click, click * 100); },
            {{}, 3, 0, 3, 2}},
           {"unsent for ten seconds (written into by the page): told as it goes",
            [](Window& w) {
              // The pop-up has ten seconds to be sent somewhere: nothing happens at 9,999 ms and
              // it goes at 10,000. The address sent 1 ms later finds it gone and is not launched.
              w.open("", 1, 0);
              w.tick(9'999);
              EXPECT_EQ(w.tells, 0);
              w.tick(10'000);
              w.send(web, 10'001);
            },
            {{}, 1, 0, 0, 1}},
           {"written by the page (document.open takes the page's address): told and gone at once",
            [](Window& w) {
              w.open("", 1, 0);
              // about:blank is still the pop-up's own start. Only the change to the page's address
              // shows that the page wrote into it, which ends it at once; the later tick then has
              // nothing to end or tell.
              EXPECT_EQ(w.apply(w.life.document_changed(w.last(), "about:blank")).close, false);
              EXPECT_TRUE(w.apply(w.life.document_changed(w.last(), "http://127.0.0.1:8788/wiki/Page")).close);
              w.tick(10'000);
            },
            {{}, 1, 0, 0, 1}},
           {"a fetched pop-up's page taking its address is no writing",
            [](Window& w) {
              w.open("", 1, 0);
              w.send("http://127.0.0.1:8788/export/42", 100);
              // The same event after a navigation to the engine is simply the fetched page
              // arriving, so the pop-up stays.
              EXPECT_FALSE(w.apply(w.life.document_changed(w.last(), "http://127.0.0.1:8788/export/42")).close);
            },
            {{}, 1, 0, 1, 0}},
           {"two clicks' unsent pop-ups going together: one note",
            [](Window& w) { w.open("", 1, 0); w.open("", 2, 50); w.tick(10'050); },
            {{}, 2, 0, 0, 1}},
           {"a click told of a refused second window is not told again when its pop-up goes unsent",
            [](Window& w) { w.open("", 1, 0); w.open("", 1, 1); w.tick(10'000); },
            {{}, 1, 0, 0, 1}},
           {"sent at 9 s to an export the engine answers at 14 s",
            [](Window& w) {
              // Being sent replaces the ten-second limit with the longer one for a fetch, so the
              // tick at 14 s ends nothing. Once the answer is a download there is no limit, and
              // the pop-up is still alive at 200 s.
              w.open("", 1, 0);
              w.send("http://127.0.0.1:8788/export/42", 9'000);
              w.tick(14'000);
              w.answer(true, "http://127.0.0.1:8788/export/42", 14'000);
              w.tick(200'000);
            },
            {{}, 1, 1, 1, 0}},
           {"the download kept it until it ended",
            [](Window& w) {
              w.open("", 1, 0);
              w.send("http://127.0.0.1:8788/file", 100);
              w.answer(true, "http://127.0.0.1:8788/file", 200);
              // A failure reported after the download has begun does not end the pop-up; only
              // download_ended does.
              w.apply(w.life.fetch_failed(w.last()));
              w.tick(600'000);
              EXPECT_EQ(w.life.alive(), 1u) << "kept while it downloads";
              w.apply(w.life.download_ended(w.last()));
            },
            {{}, 1, 1, 0, 0}},
           {"an engine that never answers: gone after two minutes",
            [](Window& w) {
              w.open("", 1, 0);
              w.send("http://127.0.0.1:8788/export/42", 100);
              // Two minutes count from the sending, not the opening: 100 + 120,000 gives 120,100,
              // and 1 ms earlier it is still alive. It goes without a note.
              w.tick(120'099);
              EXPECT_EQ(w.life.alive(), 1u);
              w.tick(120'100);
            },
            {{}, 1, 0, 0, 0}},
           {"an engine that cannot be reached",
            [](Window& w) {
              w.open("", 1, 0);
              w.send("http://127.0.0.1:8788/export/42", 100);
              EXPECT_TRUE(w.apply(w.life.fetch_failed(w.last())).close);
            },
            {{}, 1, 0, 0, 0}},
           {"a 302 within the engine is followed to the file",
            [](Window& w) {
              w.open("", 1, 0);
              w.send("http://127.0.0.1:8788/export/42", 100);
              // The pop-up stays the same one through the redirect, so the download counts for the
              // final address and no second view is made.
              EXPECT_EQ(w.redirect("http://127.0.0.1:8788/files/report.csv", 150).answer, PopupStep::Answer::Allow);
              w.answer(true, "http://127.0.0.1:8788/files/report.csv", 200);
            },
            {{}, 1, 1, 1, 0}},
           {"a redirect out of the engine goes where a link would",
            [](Window& w) {
              w.open("", 1, 0);
              w.send("http://127.0.0.1:8788/login", 100);
              // Refuse applies only to loading it in the hidden view; the same step launches the
              // address outside and ends the pop-up.
              EXPECT_EQ(w.redirect("https://example.com/sso", 150).answer, PopupStep::Answer::Refuse);
            },
            {{"https://example.com/sso"}, 1, 0, 0, 0}},
           {"an engine page is for the browser",
            [](Window& w) {
              w.open("", 1, 0);
              w.send("http://127.0.0.1:8788/notebooks/new", 100);
              // The engine's answer is a page and not a file, so the address goes to the browser
              // and the hidden view is no longer needed.
              w.answer(false, "http://127.0.0.1:8788/notebooks/new", 200);
            },
            {{"http://127.0.0.1:8788/notebooks/new"}, 1, 0, 0, 0}},
           {"a double-click on a link with a target",
            [](Window& w) { w.open(web, 1, 1'000); w.open(web, 2, 1'180); },
            {{web}, 0, 0, 0, 0}},
           {"two clicks on that link, a second apart",
            [](Window& w) { w.open(web, 1, 1'000); w.open(web, 2, 2'000); },
            {{web, web}, 0, 0, 0, 0}},
           {"a link with a target whose click also opens a pop-up sent elsewhere",
            [](Window& w) { w.open(web, 4, 0); w.open("", 4, 1); w.send("https://example.com/other", 400); },
            {{web}, 1, 0, 0, 0}},
           {"a pop-up sent after a later click launched",
            [](Window& w) { w.open("", 1, 0); w.open(web, 2, 2'000); w.send("https://example.com/late", 3'000); },
            {{web, "https://example.com/late"}, 1, 0, 0, 0}},
           {"the page sets the address again while it is fetched",
            [](Window& w) {
              w.open("", 1, 0);
              w.send("http://127.0.0.1:8788/export/42", 100);
              // The refusal leaves the running fetch alone: the pop-up remains alive and the new
              // address is not launched.
              EXPECT_EQ(w.send("https://example.com/elsewhere", 200).answer, PopupStep::Answer::Refuse);
            },
            {{}, 1, 0, 1, 0}},
       }) {
    Window w;
    c.script(w);
    EXPECT_EQ(w.launched, c.expected.launched) << c.name;
    EXPECT_EQ(w.views.size(), c.expected.views) << c.name;
    EXPECT_EQ(w.downloads, c.expected.downloads) << c.name;
    EXPECT_EQ(w.life.alive(), c.expected.alive) << c.name;
    EXPECT_EQ(w.tells, c.expected.tells) << c.name;
  }
}

// The deadline follows the state: opened at 1,000 it is 1,000 + 10,000, sent at 9,000 it becomes
// 9,000 + 120,000, and a download has none. A toolkit can set one timer from next_deadline and
// needs none when it is nullopt.
TEST(PopupLife, ThePopUpsClockCountsOnlyWhileItWaits) {
  Window w;
  w.open("", 1, 1'000);
  EXPECT_EQ(w.life.next_deadline(), 11'000);
  w.send("http://127.0.0.1:8788/export/42", 9'000);
  EXPECT_EQ(w.life.next_deadline(), 129'000) << "the fetch's own bound";
  w.answer(true, "http://127.0.0.1:8788/export/42", 14'000);
  EXPECT_EQ(w.life.next_deadline(), std::nullopt) << "a download has no clock";
  // Events for a pop-up that is gone change nothing.
  w.apply(w.life.download_ended(w.last()));
  // The pop-up ended with its download, so there is nothing left to close.
  EXPECT_EQ(w.life.gone(w.last()).close, false);
  EXPECT_EQ(w.send("https://example.com/", 20'000).answer, PopupStep::Answer::Refuse);
  EXPECT_TRUE(w.launched.empty());
}

// Two limits work together: an input number admits one launch whatever the address, and an address
// launched a moment ago is held back even for a new input.
TEST(LaunchGate, OneLaunchPerGestureAndNoneWithout) {
  // Milliseconds during which the same address is not launched again.
  LaunchGate gate(500);
  EXPECT_FALSE(gate.admit({false, 1}, "https://a.example/", 0)) << "not from the user";
  // Input 0 means that there has been no input, so the user flag alone is not enough.
  EXPECT_FALSE(gate.admit({true, 0}, "https://a.example/", 0)) << "no input yet";
  EXPECT_TRUE(gate.admit({true, 1}, "https://a.example/", 0));
  EXPECT_FALSE(gate.admit({true, 1}, "mailto:b@example.com", 10)) << "the same click, another path";
  EXPECT_FALSE(gate.admit({true, 2}, "https://a.example/", 499)) << "the second click of a double-click";
  // At the same 499 ms another address passes, so the interval belongs to the address and not to
  // the gate as a whole.
  EXPECT_TRUE(gate.admit({true, 3}, "https://c.example/", 499)) << "another address at once";
  // This address was last launched at 499, so 1,000 is 501 ms later and just past the interval.
  EXPECT_TRUE(gate.admit({true, 4}, "https://c.example/", 1'000));
}

}  // namespace
}  // namespace quelmar::pages
