/*
 * Runs tables of addresses and file names through the page rules and compares the decisions that
 * come back. The rules are called as plain functions, so the tests share only two address
 * constants and do not depend on their order. One group decides from an address where a window,
 * navigation, pop-up or download may go; the other cleans, shortens and numbers the names under
 * which downloads are stored. Neighbouring cases often differ in a single part, so a failure
 * points at the part that decided it.
 */
#include "pages/page_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace quelmar::pages {
namespace {

constexpr std::string_view kBuiltin = "quelmar://localhost/";
// The port matters as much as the host: cases below change one or the other, or the scheme, to get
// an origin that no longer matches this one.
constexpr std::string_view kEngine = "http://127.0.0.1:8788/";

// Both conditions have to hold, an http or https address and a gesture: the first and third cases
// share an address and differ only in the gesture. The local address goes to the browser too,
// since this rule is not told which origin is the engine's.
TEST(NewWindows, OnlyWebAddressesFromAUserGestureLeaveForTheBrowser) {
  struct Case {
    std::string_view address;
    bool gesture;
    NewWindow expected;
  };
  for (const Case& c : {
           Case{"https://example.com/docs", true, NewWindow::OpenInDefaultBrowser},
           Case{"http://127.0.0.1:8788/help", true, NewWindow::OpenInDefaultBrowser},
           Case{"https://example.com/docs", false, NewWindow::Refuse},
           Case{"mailto:someone@example.com", true, NewWindow::Refuse},
           Case{"file:///etc/passwd", true, NewWindow::Refuse},
           Case{"javascript:alert(1)", true, NewWindow::Refuse},
           Case{"ms-settings:privacy", true, NewWindow::Refuse},
           Case{"about:blank", true, NewWindow::Refuse},
           Case{"not a url", true, NewWindow::Refuse},
       }) {
    EXPECT_EQ(decide_new_window(c.address, c.gesture), c.expected) << c.address << " gesture " << c.gesture;
  }
}

// The allowed addresses come without a gesture, to show that they need none, while the refused
// ones mostly come with one, to show that a gesture does not help them. Only mailto: depends on
// it: handed over with a gesture, refused without. Its scheme matches in either case.
TEST(Navigations, TheWebViewShowsWhatItCanAndNothingElseReplacesThePage) {
  struct Case {
    std::string_view address;
    bool gesture;
    Navigation expected;
  };
  for (const Case& c : {
           Case{"http://127.0.0.1:8788/setup", false, Navigation::Allow},
           Case{"https://example.com/", false, Navigation::Allow},
           Case{"quelmar://localhost/index.html", false, Navigation::Allow},
           Case{"about:blank", false, Navigation::Allow},
           Case{"data:text/html,hi", false, Navigation::Allow},
           Case{"mailto:someone@example.com", true, Navigation::OpenInDefaultHandler},
           Case{"MAILTO:someone@example.com", true, Navigation::OpenInDefaultHandler},
           Case{"mailto:someone@example.com", false, Navigation::Refuse},
           Case{"tel:+15551234", true, Navigation::Refuse},
           Case{"ms-settings:privacy", true, Navigation::Refuse},
           Case{"steam://run/1", true, Navigation::Refuse},
           Case{"file:///home/me/notes.txt", true, Navigation::Refuse},
           Case{"::::", true, Navigation::Refuse},
       }) {
    EXPECT_EQ(decide_navigation(c.address, c.gesture, kBuiltin), c.expected) << c.address << " gesture " << c.gesture;
  }
}

// The first half settles what counts as blank, the second where a pop-up goes once it is sent to a
// real address.
TEST(BlankPopups, StartBlankAndAreSentWhereLinksWithATargetGo) {
  // An empty address counts as blank, the scheme may be in either case and a fragment is ignored.
  for (std::string_view blank : {"", "about:blank", "ABOUT:blank", "about:blank#top"}) EXPECT_TRUE(is_blank_address(blank)) << blank;
  // After the scheme the match is exact and case-sensitive: about:BLANK is not blank although
  // ABOUT:blank is.
  for (std::string_view other : {"about:srcdoc", "about:blankx", "about:BLANK", "https://example.com/", "/relative", "x"}) {
    EXPECT_FALSE(is_blank_address(other)) << other;
  }
  struct Case {
    std::string_view address;
    // The engine's address, or empty while none is trusted. Empty matches no origin, so the local
    // /notebooks/new address then goes to the browser like an ordinary web address.
    std::string_view trusted;
    PopupAddress expected;
  };
  // Only an http address of the trusted origin is fetched; port 8789 instead of 8788 is enough to
  // send it to the browser. A blob: of the engine's own origin still leads to Nothing, so this
  // decision cannot rest on origin_of alone.
  for (const Case& c : {
           Case{"https://example.com/signin", kEngine, PopupAddress::OpenInDefaultBrowser},
           Case{"http://127.0.0.1:8789/other-port", kEngine, PopupAddress::OpenInDefaultBrowser},
           Case{"http://127.0.0.1:8788/nbconvert/x?download=true", kEngine, PopupAddress::FetchFromEngine},
           Case{"http://127.0.0.1:8788/notebooks/new", "", PopupAddress::OpenInDefaultBrowser},
           Case{"mailto:someone@example.com", kEngine, PopupAddress::OpenInMailProgram},
           Case{"data:text/plain,x", kEngine, PopupAddress::Nothing},
           Case{"blob:http://127.0.0.1:8788/3f2a", kEngine, PopupAddress::Nothing},
           Case{"javascript:alert(1)", kEngine, PopupAddress::Nothing},
           Case{"file:///etc/passwd", kEngine, PopupAddress::Nothing},
           Case{"tel:+15551234", kEngine, PopupAddress::Nothing},
           Case{"not a url", kEngine, PopupAddress::Nothing},
       }) {
    EXPECT_EQ(decide_popup_address(c.address, c.trusted), c.expected) << c.address << " trusting " << c.trusted;
  }
}

TEST(Origins, AreSchemeHostAndPortWithBlobsTakingTheirMakersOrigin) {
  EXPECT_EQ(origin_of("http://127.0.0.1:8788/a/b?c#d"), "http://127.0.0.1:8788");
  EXPECT_EQ(origin_of("HTTP://127.0.0.1:80/"), "http://127.0.0.1");
  EXPECT_EQ(origin_of("blob:http://127.0.0.1:8788/3f2a"), "http://127.0.0.1:8788");
  EXPECT_EQ(origin_of("data:text/plain,x"), std::nullopt);
  // A blob: takes its origin from the address after the prefix, and "null" is not an address that
  // has one.
  EXPECT_EQ(origin_of("blob:null/3f2a"), std::nullopt);
  EXPECT_EQ(origin_of("file:///tmp/x"), std::nullopt);
}

// Three things must agree with the trusted origin: the page, the frame that started the download,
// and the download's own address. A data: address has no origin to compare, so it is judged by
// page and frame alone.
TEST(Downloads, AreSavedOnlyWhenTheEnginesOwnFrameStartedThem) {
  constexpr std::string_view kFrame = "http://127.0.0.1:8788/panel";
  // Differs from the engine only in the last digit of the host, with the same port, so a
  // comparison of ports or of a shortened host would miss it.
  constexpr std::string_view kForeign = "http://127.0.0.2:8788/frame";
  struct Case {
    std::string_view download;
    std::string_view page;
    // nullopt means that the initiating frame is unknown, which is refused even when page and
    // download both belong to the engine.
    std::optional<std::string_view> initiator;
    bool expected;
  };
  for (const Case& c : {
           Case{"http://127.0.0.1:8788/export.csv", "http://127.0.0.1:8788/setup", kFrame, true},
           Case{"blob:http://127.0.0.1:8788/3f2a", "http://127.0.0.1:8788/", kFrame, true},
           Case{"data:text/plain,hello", "http://127.0.0.1:8788/", kFrame, true},
           // Another port, host or scheme is another origin.
           Case{"http://127.0.0.1:9999/export.csv", "http://127.0.0.1:8788/", kFrame, false},
           Case{"http://localhost:8788/export.csv", "http://127.0.0.1:8788/", kFrame, false},
           Case{"https://127.0.0.1:8788/export.csv", "http://127.0.0.1:8788/", kFrame, false},
           // A foreign page cannot use the engine's address, a data: or its own blob.
           Case{"http://127.0.0.1:8788/export.csv", "https://example.com/", kFrame, false},
           Case{"data:text/plain,hello", "https://example.com/", kFrame, false},
           Case{"blob:https://example.com/3f2a", "http://127.0.0.1:8788/", kFrame, false},
           Case{"http://127.0.0.1:8788/x", "quelmar://localhost/index.html", kFrame, false},
           // A foreign frame inside the engine's page, whatever it fetches.
           Case{"http://127.0.0.1:8788/export.csv", "http://127.0.0.1:8788/", kForeign, false},
           Case{"data:text/plain,hello", "http://127.0.0.1:8788/", kForeign, false},
           Case{"blob:http://127.0.0.1:8788/3f2a", "http://127.0.0.1:8788/", kForeign, false},
           Case{"data:text/plain,hello", "http://127.0.0.1:8788/", "data:text/html,<a>", false},
           // A frame nobody can name is never guessed to be the engine's.
           Case{"http://127.0.0.1:8788/export.csv", "http://127.0.0.1:8788/", std::nullopt, false},
           Case{"data:text/plain,hello", "http://127.0.0.1:8788/", std::nullopt, false},
       }) {
    EXPECT_EQ(download_allowed(c.download, c.page, c.initiator, kEngine), c.expected)
        << c.download << " from " << c.page << " by " << c.initiator.value_or("(unknown)");
  }
  // With a frame of the engine this combination would pass, but an empty trusted address turns it
  // into a refusal.
  EXPECT_FALSE(download_allowed("http://127.0.0.1:8788/x", "http://127.0.0.1:8788/", kFrame, ""));
}

// about:blank and about:srcdoc documents take the origin of the page that made them, so they are
// not foreign, while a data: document has an origin of its own and is. For download_whole the
// first number is what arrived and the second what was announced; without an announcement,
// whatever arrived counts as whole.
TEST(Downloads, FramesOfOtherOriginsAreForeignAndFilesWholeOnlyAtTheirAnnouncedLength) {
  EXPECT_FALSE(frame_is_foreign("http://127.0.0.1:8788/panel", kEngine));
  EXPECT_FALSE(frame_is_foreign("about:blank", kEngine));
  EXPECT_FALSE(frame_is_foreign("about:srcdoc", kEngine));
  EXPECT_TRUE(frame_is_foreign("http://127.0.0.2:8788/panel", kEngine));
  EXPECT_TRUE(frame_is_foreign("data:text/html,<p>", kEngine));
  EXPECT_TRUE(frame_is_foreign("blob:http://127.0.0.2:8788/3f2a", kEngine));
  // The address accepted in the first check becomes foreign once no engine is trusted.
  EXPECT_TRUE(frame_is_foreign("http://127.0.0.1:8788/panel", ""));
  EXPECT_TRUE(download_whole(100000, 100000));
  EXPECT_TRUE(download_whole(5, std::nullopt));
  EXPECT_FALSE(download_whole(20000, 100000));
  EXPECT_FALSE(download_whole(0, 100000));
}

// Directories go first, with either kind of slash, then leading dots and trailing dots or spaces;
// forbidden characters become underscores. If nothing is left the name is "download". A device
// name is recognised by the whole part before the first dot, so nul.txt gets an underscore while
// console.txt and x.con stay as they are.
TEST(DownloadNames, AreMadeSafeOnEveryPlatform) {
  // The padding makes names of 258 and 238 bytes, beyond the 200 the next test allows. Shortening
  // cuts inside the spaces and loses the x or y, and trimming then leaves a bare "con" or "aux".
  // The device check therefore has to come after shortening.
  const std::string spaces230(230, ' '), spaces250(250, ' ');
  const std::string con_long = "con" + spaces250 + "x.txt";
  const std::string aux_long = "aux" + spaces230 + "y.exe";
  struct Case {
    std::string_view suggested;
    std::string_view expected;
  };
  // The literal "\xC2\xB9" "0" is split in two because a hex escape takes in as many hex digits as
  // follow, so an unsplit 0 would become part of the escape.
  for (const Case& c : {
           Case{"report.pdf", "report.pdf"},
           Case{"../../.bashrc", "bashrc"},
           Case{"..\\..\\Windows\\System32\\evil.dll", "evil.dll"},
           Case{"/etc/passwd", "passwd"},
           Case{"..", "download"},
           Case{"", "download"},
           Case{" . ", "download"},
           Case{"a:b*c?.txt", "a_b_c_.txt"},
           Case{"line\nbreak\t.txt", "line_break_.txt"},
           Case{"invoice\xE2\x80\xAEtxt.exe", "invoice_txt.exe"},
           Case{"trailing dots...", "trailing dots"},
           Case{"r\xC3\xA9sum\xC3\xA9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf"},
           Case{"bad\xFFutf8.txt", "bad\xEF\xBF\xBDutf8.txt"},
           // Windows' devices, whatever the case and whatever follows the
           // first dot, spaces before it included.
           Case{"CON", "_CON"},
           Case{"nul.txt", "_nul.txt"},
           Case{"Aux.tar.gz", "_Aux.tar.gz"},
           Case{"con .txt", "_con .txt"},
           Case{"COM0.txt", "_COM0.txt"},
           Case{"com9", "_com9"},
           Case{"LPT0", "_LPT0"},
           Case{"lpt5.log", "_lpt5.log"},
           Case{"COM\xC2\xB9.txt", "_COM\xC2\xB9.txt"},
           Case{"lpt\xC2\xB3", "_lpt\xC2\xB3"},
           Case{"CONIN$", "_CONIN$"},
           Case{"CONOUT$.txt", "_CONOUT$.txt"},
           Case{"clock$", "_clock$"},
           Case{"console.txt", "console.txt"},
           Case{"com10.txt", "com10.txt"},
           Case{"lpt\xC2\xB9" "0", "lpt\xC2\xB9" "0"},
           Case{"x.con", "x.con"},
           // A device name left by shortening is caught too.
           Case{con_long, "_con.txt"},
           Case{aux_long, "_aux.exe"},
       }) {
    EXPECT_EQ(safe_download_name(c.suggested), c.expected) << c.suggested;
  }
}

// The limit counts bytes, not characters, and only the last extension survives: .tar goes with the
// cut. Beside .gz at most 197 bytes remain for the stem, an odd number, so a cut by bytes would
// split a two-byte character. The ends_with check catches that.
TEST(DownloadNames, LongNamesKeepTheirExtensionAndWholeCharacters) {
  std::string stem;
  for (int i = 0; i < 150; ++i) stem += "\xC3\xA9";  // 300 bytes
  const std::string name = safe_download_name(stem + ".tar.gz");
  EXPECT_LE(name.size(), 200u);
  EXPECT_TRUE(name.ends_with("\xC3\xA9.gz")) << name;
}

// The number goes before the extension, or at the end when there is none, and a free name comes
// back unchanged.
TEST(DownloadNames, AreNumberedUntilFreeAndNeverOverwrite) {
  // "report (1).pdf" is taken as well, so the search has to go on to 2 and cannot stop after one
  // try.
  std::set<std::string> existing = {"report.pdf", "report (1).pdf", "notes"};
  auto taken = [&](const std::string& name) { return existing.count(name) > 0; };
  EXPECT_EQ(unique_download_name("report.pdf", taken), "report (2).pdf");
  EXPECT_EQ(unique_download_name("notes", taken), "notes (1)");
  EXPECT_EQ(unique_download_name("fresh.txt", taken), "fresh.txt");
  // With a callback that finds each name taken, the search must give up and return nullopt; an
  // unbounded one would hang here.
  EXPECT_EQ(unique_download_name("x.txt", [](const std::string&) { return true; }), std::nullopt);
}

// Only one " (n)" directly before the extension is taken off, so "a (2) (3).tar" becomes "a
// (2).tar". Zero, empty or non-digit numbers, a missing space and a missing stem give nullopt,
// meaning that the name was not numbered.
TEST(DownloadNames, NumberedNamesUndoneAndAddressesNamed) {
  const std::pair<std::string, std::optional<std::string>> unnumbered[] = {
      {"report (1).txt", "report.txt"}, {"report (12)", "report"}, {"a (2) (3).tar", "a (2).tar"},
      {"report.txt", std::nullopt},     {"report (0).txt", std::nullopt}, {"report ().txt", std::nullopt},
      {"(1).txt", std::nullopt},        {"report (x1).txt", std::nullopt}, {"report(1).txt", std::nullopt},
  };
  for (const auto& [name, plain] : unnumbered) EXPECT_EQ(unnumbered_download_name(name), plain) << name;
  // The last path segment is used, without query or fragment. Percent escapes are decoded before
  // directories are cut off: ..%2F..%2Fevil.sh first turns into a path and only then into evil.sh.
  const std::pair<std::string, std::string> addressed[] = {
      {"http://127.0.0.1:8788/files/report.csv", "report.csv"},
      {"http://127.0.0.1:8788/files/Q3%20report.csv?x=1#top", "Q3 report.csv"},
      {"http://127.0.0.1:8788/files/..%2F..%2Fevil.sh", "evil.sh"},
      {"http://127.0.0.1:8788/", "download"},
      {"data:text/plain,hello", "download"},
      {"not an address", "download"},
  };
  for (const auto& [address, name] : addressed) EXPECT_EQ(download_name_from_address(address), name) << address;
}

// EXPECT_EQ compares doubles exactly, so the function has to return the very value of a level. At
// either end the same level comes back.
TEST(Zoom, StepsThroughTheSameLevelsAndStopsAtTheEnds) {
  EXPECT_EQ(next_zoom(1.0, Zoom::In), 1.1);
  EXPECT_EQ(next_zoom(1.0, Zoom::Out), 0.9);
  // 1.0999 is taken as the 1.1 step, so zooming in gives 1.25; a strict search for the next larger
  // level would return 1.1 and the user would see no change.
  EXPECT_EQ(next_zoom(1.0999, Zoom::In), 1.25) << "a factor read back inexactly is still its step";
  EXPECT_EQ(next_zoom(1.2, Zoom::Out), 1.1) << "between steps, the next one down";
  EXPECT_EQ(next_zoom(5.0, Zoom::In), 5.0);
  EXPECT_EQ(next_zoom(0.25, Zoom::Out), 0.25);
  EXPECT_EQ(next_zoom(3.0, Zoom::Reset), 1.0);
}

}  // namespace
}  // namespace quelmar::pages
