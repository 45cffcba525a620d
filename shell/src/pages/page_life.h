#pragma once
// The life of the page a window shows, decided once for both toolkits: what
// the window does when the process that shows its page ends or stops
// answering, when a page has loaded, and when the shell itself shows a page.
// Each toolkit feeds its engine's events in and carries out the actions that
// come back. Pure; the caller gives the time, so tests need no clock.
//
// Reloads are the window's, whatever the address: at most kReloads within
// any kWindow, however the address changes between them (a fragment, a
// redirect), and once refused none until the shell shows a page again. A
// renderer ended because it stopped answering while the shell's page was on
// its way (asked for, its document not yet committed) counts as a reload
// too. A page that stops answering while the user merely waits is left
// alone, however long its load goes on (an image that never ends, a long
// poll): it may come back. A menu command ends a page the runtime called
// hung only once a short probe (kProbeBound) went unanswered; a page that
// answers is not hung, and the navigation asks it to leave as any page.
#include <chrono>
#include <deque>
#include <optional>
#include <string>

namespace quelmar::pages {

// What the window says once the page's process ended.
enum class PageNote {
  Reloaded,  // it was loaded again and is back
  Left,      // the window's reloads are spent: not loaded again
};
std::string page_note_text(PageNote note);

struct PageActions {
  enum class Load {
    Stay,             // the page stays as it is
    Reload,           // the page shown (or the shell's page on its way), in a new process
    Shell,            // the page the shell asked for
    EndThenShell,     // end the hung process, then the page the shell asked for
    Probe,            // run a probe script in the page, bounded by kProbeBound, and say how it went
  };
  Load load = Load::Stay;
  // Paint the loader's colour under the page until the next one has loaded,
  // so a page whose process ended is never a blank white window, whether it
  // is loaded again or left.
  bool loader_background = false;
  std::optional<PageNote> note;
  bool operator==(const PageActions&) const = default;
};

class PageLife {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kReloads = 3;
  static constexpr Clock::duration kWindow = std::chrono::minutes(1);
  // How long a page called hung may take to answer the probe.
  static constexpr std::chrono::milliseconds kProbeBound{1000};

  // The shell shows a page (a menu command, the engine's first page): the
  // window's reloads start again.
  PageActions shell_navigation();
  // The process showing the page ended (a crash, a kill, out of memory),
  // not at the shell's asking.
  PageActions process_ended(Clock::time_point now);
  // The runtime found the page's process not answering.
  PageActions unresponsive(Clock::time_point now);
  // The process showed life again (a script answered).
  void responsive();
  // The probe asked for last (probe()) answered, or kProbeBound passed
  // without its answer; a probe's outcome after a newer one is asked for,
  // or twice, does nothing.
  PageActions probe_answered(unsigned probe);
  PageActions probe_unanswered(unsigned probe);
  unsigned probe() const { return probe_; }
  // A new document has committed in the window: the page is no longer on
  // its way, whatever it still loads.
  void committed();
  // The user chose to stay on the page the shell's navigation would have
  // left: that navigation is not coming.
  void stayed();
  // A page has loaded in the window.
  PageActions loaded();

 private:
  bool take(Clock::time_point now);
  PageActions to_shell(bool end_first);

  std::deque<Clock::time_point> recent_;
  bool spent_ = false;
  bool hung_ = false;
  bool shell_page_on_its_way_ = false;
  bool reloading_ = false;  // after a process ended, until a page has loaded
  bool probing_ = false;    // the probe() asked for is not yet answered
  unsigned probe_ = 0;
};

}  // namespace quelmar::pages
