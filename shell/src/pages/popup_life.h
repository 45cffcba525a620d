#pragma once
// New windows a page asks for, and the life of a pop-up it opens blank on a
// click (window.open('')) until it is gone: decided here for every web
// view, fed the view's events and answering with what the toolkit does.
//
// A pop-up is a hidden view that never shows. While it waits to be sent
// somewhere it has ten seconds, and one never sent is told as refused when
// it goes; one the page writes a document into is given up and told at once
// where the web view says so (WebKit; WebView2 does not); sent to a web or
// mailto: address, that
// address goes where a link with a target would and the pop-up goes; sent
// to the engine, it is fetched (with a bound of its own) following the
// engine's redirects, a download it starts keeps it until the download has
// ended, and a page it shows goes to the browser. One pop-up per gesture
// and a few alive at once; launches pass the window's LaunchGate.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pages/launch_gate.h"

namespace quelmar::pages {

using PopupId = std::uint64_t;

// What the toolkit does after an event, in this order: answers the request
// the event was about, launches, tells, closes.
struct PopupStep {
  enum class Answer {
    Refuse,            // nothing opens or loads (window.open gets null)
    Allow,             // the navigation goes on
    CreateHiddenView,  // the new window is a hidden view: pop-up `popup`
    Download,          // the response is saved as a download
  };
  Answer answer = Answer::Refuse;
  PopupId popup = 0;
  std::optional<std::string> launch;  // to the default browser or mail program
  std::optional<std::string> tell;    // a refusal the user could notice
  bool close = false;                 // the pop-up the event was about goes
};

// The pop-ups whose time is up, forgotten (the toolkit closes them), and a
// refusal to tell for those that were never sent anywhere.
struct PopupsExpired {
  std::vector<PopupId> ended;
  std::optional<std::string> tell;
};

struct PopupTiming {
  std::int64_t double_click_ms = 500;
  std::int64_t wait_ms = 10'000;    // unsent
  std::int64_t fetch_ms = 120'000;  // the engine's answer
  std::size_t most_alive = 3;
};

class PopupLife {
 public:
  explicit PopupLife(PopupTiming timing = {}) : timing_(timing), gate_(timing.double_click_ms) {}

  // A link with a target or window.open, from the window's own page.
  PopupStep new_window(std::string_view address, Gesture gesture, std::int64_t now_ms);
  // The window's own page follows an address to another program (a mailto:
  // link, an external scheme): whether it goes.
  bool launch(std::string_view address, Gesture gesture, std::int64_t now_ms) {
    return gate_.admit(gesture, address, now_ms);
  }

  // The pop-up's document is asked to go to `address`; `redirected` when
  // the server sent it there. `trusted_origin` is the engine's.
  PopupStep navigation(PopupId popup, std::string_view address, bool redirected, std::string_view trusted_origin,
                       std::int64_t now_ms);
  // What the engine answered: a download, or a page at `address`.
  PopupStep response(PopupId popup, bool download, std::string_view address, std::int64_t now_ms);
  PopupStep download_ended(PopupId popup);
  // The pop-up's document now stands for `address` without a navigation
  // of its own: the page wrote one into it (document.open sets the
  // writer's address). Nothing can show it, so a pop-up still waiting is
  // given up at once and told as refused.
  PopupStep document_changed(PopupId popup, std::string_view address);
  // The engine could not be reached, or answered with an error.
  PopupStep fetch_failed(PopupId popup);
  // The pop-up ended by itself (closed by its script, its load failed, its
  // process ended); forgotten.
  PopupStep gone(PopupId popup);
  PopupsExpired expire(std::int64_t now_ms);
  // When expire() next has something to do.
  std::optional<std::int64_t> next_deadline() const;
  std::size_t alive() const { return popups_.size(); }

 private:
  enum class Stage { Waiting, Fetching, Downloading };
  struct Popup {
    PopupId id;
    Gesture gesture;  // the one that opened it: its launch uses it up
    Stage stage = Stage::Waiting;
    std::int64_t deadline_ms = 0;
  };
  Popup* find(PopupId popup);
  // The refusal note, once per gesture.
  std::optional<std::string> refusal(const Gesture& gesture);

  PopupTiming timing_;
  LaunchGate gate_;
  std::vector<Popup> popups_;
  PopupId next_id_ = 1;
  std::uint64_t opened_for_input_ = 0;  // the gesture that last opened one
  std::uint64_t told_for_input_ = 0;    // the gesture last told of a refusal
};

}  // namespace quelmar::pages
