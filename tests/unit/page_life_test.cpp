/*
 * Feeds sequences of page events to a PageLife and checks the action each one brings. The life
 * carries its state from step to step: the reloads it has spent, whether a shell page is on its
 * way, and which probe is the newest. Times are handed in as offsets from a fixed point, so limits
 * of a minute are tested without waiting.
 */
#include "pages/page_life.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelmar::pages {
namespace {

using namespace std::chrono_literals;
using Load = PageActions::Load;
// The clock's epoch. No test reads the real clock.
const PageLife::Clock::time_point t0{};

// One event of a window's page, at a time from t0.
struct Event {
  // Only Ended and Hung pass their time on to the life; for the others it is ignored and can be
  // left out.
  enum Kind {
    Ended, Hung, Answered, Loaded, Shell, Committed, Stayed,
    ProbeAnswered, ProbeUnanswered, OlderProbeUnanswered,  // the probe asked for last, or the one before
  } kind;
  std::chrono::seconds at{};
};

const PageActions kNothing{};
// The second field says whether the window goes onto the loader's colour, and the third is the
// note to tell, if there is one.
const PageActions kReload{Load::Reload, true, std::nullopt};
const PageActions kBack{Load::Stay, false, PageNote::Reloaded};
const PageActions kLeft{Load::Stay, true, PageNote::Left};         // after a crash: on the loader's colour
const PageActions kLeftHung{Load::Stay, false, PageNote::Left};    // a hung page: as it is
const PageActions kShell{Load::Shell, false, std::nullopt};
const PageActions kEndThenShell{Load::EndThenShell, false, std::nullopt};
const PageActions kProbe{Load::Probe, false, std::nullopt};
// Differs from kShell in the colour alone: the old page's process is gone, so there is no page
// left to show meanwhile.
const PageActions kShellAfterEnd{Load::Shell, true, std::nullopt};

// Turns an event into the matching call on the life. For Answered, Committed and Stayed it returns
// empty actions itself, so their steps expect kNothing, and their effect shows in the steps that
// follow.
PageActions feed(PageLife& life, const Event& event) {
  switch (event.kind) {
    case Event::Ended:
      return life.process_ended(t0 + event.at);
    case Event::Hung:
      return life.unresponsive(t0 + event.at);
    case Event::Answered:
      life.responsive();
      return {};
    case Event::Loaded:
      return life.loaded();
    case Event::Shell:
      return life.shell_navigation();
    case Event::Committed:
      life.committed();
      return {};
    case Event::Stayed:
      life.stayed();
      return {};
    case Event::ProbeAnswered:
      // The probe's number is read when the event is fed, so this answers the newest probe even if
      // several were asked for.
      return life.probe_answered(life.probe());
    case Event::ProbeUnanswered:
      return life.probe_unanswered(life.probe());
    case Event::OlderProbeUnanswered:
      // Probe numbers go up by one, so this names the probe before the newest. Its silence must
      // not end a page that may still answer the later one.
      return life.probe_unanswered(life.probe() - 1);
  }
  return {};
}

// Both toolkits feed these events; the address never enters: a page whose
// address changes at every crash (a fragment, a redirect) is the window's
// page all the same.
TEST(PageLife, EventSequencesAndTheirActions) {
  // The cases allow three reloads within a minute. With crashes at 0, 30, 59 and 60 seconds, the
  // one at 60 is still reloaded, because the reload at 0 is exactly a minute old and no longer
  // counts. At 61 the reloads at 30, 59 and 60 fill the budget, and the page is left. Ending a
  // hung process to load the shell's page spends the same budget, and once a page was left, only a
  // menu command starts the count afresh.
  const struct {
    const char* what;
    std::vector<std::pair<Event, PageActions>> steps;
  } cases[] = {
      {"a crash: loaded again on the loader's colour, then told once it is back",
       {{{Event::Ended, 0s}, kReload}, {{Event::Loaded}, kBack}, {{Event::Loaded}, kNothing}}},
      {"a page that crashes at every load: three reloads, then left and told, until a menu command",
       {{{Event::Ended, 0s}, kReload}, {{Event::Loaded}, kBack},
        {{Event::Ended, 1s}, kReload}, {{Event::Loaded}, kBack},
        {{Event::Ended, 2s}, kReload}, {{Event::Loaded}, kBack},
        {{Event::Ended, 3s}, kLeft},
        {{Event::Ended, 600s}, kLeft},  // however long it waits
        {{Event::Shell}, kShell}, {{Event::Loaded}, kNothing},
        {{Event::Ended, 601s}, kReload}}},
      {"crashes that never load count all the same",
       {{{Event::Ended, 0s}, kReload}, {{Event::Ended, 1s}, kReload}, {{Event::Ended, 2s}, kReload},
        {{Event::Ended, 3s}, kLeft}}},
      {"reloads older than a minute no longer count",
       {{{Event::Ended, 0s}, kReload}, {{Event::Ended, 30s}, kReload}, {{Event::Ended, 59s}, kReload},
        {{Event::Ended, 60s}, kReload}, {{Event::Ended, 61s}, kLeft}}},
      {"a page that hangs while the user waits is left alone; a menu command probes it, and ends it unanswered",
       {{{Event::Loaded}, kNothing}, {{Event::Hung, 0s}, kNothing}, {{Event::Hung, 3s}, kNothing},
        {{Event::Shell}, kProbe},
        {{Event::Hung, 4s}, kNothing},  // the runtime's repeat does not pre-empt the probe
        {{Event::ProbeUnanswered}, kEndThenShell}, {{Event::ProbeAnswered}, kNothing},
        {{Event::Loaded}, kNothing}, {{Event::Shell}, kShell}}},
      {"a page whose load never ends (an image, a long poll) is the user's once committed: hanging ends nothing",
       {{{Event::Shell}, kShell}, {{Event::Committed}, kNothing}, {{Event::Hung, 0s}, kNothing},
        {{Event::Hung, 3s}, kNothing}, {{Event::Answered}, kNothing}, {{Event::Hung, 9s}, kNothing}}},
      {"hung, then answering unsaid: the menu command's probe is answered, and the page is asked to leave, not ended",
       {{{Event::Shell}, kShell}, {{Event::Loaded}, kNothing}, {{Event::Hung, 0s}, kNothing},
        {{Event::Hung, 3s}, kNothing}, {{Event::Shell}, kProbe}, {{Event::ProbeAnswered}, kShell},
        {{Event::ProbeUnanswered}, kNothing}, {{Event::Committed}, kNothing}, {{Event::Hung, 9s}, kNothing}}},
      {"only the newest probe decides",
       {{{Event::Hung, 0s}, kNothing}, {{Event::Shell}, kProbe}, {{Event::Shell}, kProbe},
        {{Event::OlderProbeUnanswered}, kNothing}, {{Event::ProbeAnswered}, kShell}}},
      {"a page whose process ends while probed: the shell's page on the loader's colour, not a reload",
       {{{Event::Hung, 0s}, kNothing}, {{Event::Shell}, kProbe}, {{Event::Ended, 1s}, kShellAfterEnd},
        {{Event::ProbeUnanswered}, kNothing}, {{Event::Loaded}, kNothing}}},
      {"the user stays on the page a menu command would leave: its hangs end nothing",
       {{{Event::Shell}, kShell}, {{Event::Committed}, kNothing}, {{Event::Shell}, kShell},
        {{Event::Stayed}, kNothing}, {{Event::Hung, 0s}, kNothing}, {{Event::Hung, 3s}, kNothing}}},
      {"a hung page that answered again is not ended",
       {{{Event::Hung, 0s}, kNothing}, {{Event::Answered}, kNothing}, {{Event::Loaded}, kNothing},
        {{Event::Shell}, kShell}}},
      {"the shell's page held up by a hung process: ended and loaded, within the same budget",
       {{{Event::Shell}, kShell}, {{Event::Hung, 0s}, kEndThenShell}, {{Event::Hung, 1s}, kEndThenShell},
        {{Event::Ended, 2s}, kReload}, {{Event::Hung, 3s}, kLeftHung}, {{Event::Hung, 4s}, kLeftHung},
        // Still hung when the user chooses a menu command: probed, ended, counted afresh.
        {{Event::Shell}, kProbe}, {{Event::ProbeUnanswered}, kEndThenShell}, {{Event::Hung, 5s}, kEndThenShell}}},
      {"a menu command during a reload: the shell's page, and no note",
       {{{Event::Ended, 0s}, kReload}, {{Event::Shell}, kShell}, {{Event::Loaded}, kNothing}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new life for each case, with its budget unspent.
    PageLife life;
    int step = 0;
    for (const auto& [event, expected] : c.steps) {
      // Steps are numbered from 0 here. Both traces are printed with a failure, which names the
      // case and the step.
      SCOPED_TRACE("step " + std::to_string(step++));
      // A mismatch does not stop the case, and later steps run on the state it left, so the first
      // failure reported is the one to look at.
      EXPECT_EQ(feed(life, event), expected);
    }
  }
}

}  // namespace
}  // namespace quelmar::pages
