/*
 * Decides by address, origin and user gesture what a page may open, visit or download, and builds
 * file names that can be written on disk. The address rules parse their input first and mostly
 * refuse what does not parse; the origin checks all compare results of origin_of, where two
 * missing origins must not count as equal. A suggested name is made safe first, and numbering then
 * works on that safe form. Nothing here keeps state, so the functions can be called in any order.
 */
#include "pages/page_rules.h"

#include <cctype>
#include <iterator>

#include "common/utf8.h"
#include "url/url.h"
#include "url/url_internal.h"

namespace quelmar::pages {

namespace {

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  // The cast matters: std::tolower is undefined for a negative char, which bytes of UTF-8 above
  // 0x7F can be.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

NewWindow decide_new_window(std::string_view address, bool user_gesture) {
  if (!user_gesture) return NewWindow::Refuse;
  const auto url = parse_url(address);
  // A mailto: address is refused here even with a gesture; only web addresses pass.
  return url && is_web_scheme(url->scheme) ? NewWindow::OpenInDefaultBrowser : NewWindow::Refuse;
}

bool is_blank_address(std::string_view address) {
  if (address.empty()) return true;
  const auto url = parse_url(address);
  return url && url->scheme == "about" && url->path == "blank";
}

PopupAddress decide_popup_address(std::string_view address, std::string_view trusted_origin) {
  const auto url = parse_url(address);
  if (!url) return PopupAddress::Nothing;
  if (is_web_scheme(url->scheme)) {
    const auto trusted = origin_of(trusted_origin);
    // Without the test of `trusted`, an unknown engine origin would equal an address that has no
    // origin either, and the address would be fetched.
    return trusted && origin_of(address) == trusted ? PopupAddress::FetchFromEngine
                                                    : PopupAddress::OpenInDefaultBrowser;
  }
  return url->scheme == "mailto" ? PopupAddress::OpenInMailProgram : PopupAddress::Nothing;
}

Navigation decide_navigation(std::string_view address, bool user_gesture, std::string_view builtin_origin) {
  // A plain prefix test, so `builtin_origin` needs its closing slash: without it, a longer host
  // name beginning with the same text would match too.
  if (address.starts_with(builtin_origin)) return Navigation::Allow;
  const auto url = parse_url(address);
  if (!url) return Navigation::Refuse;
  // What a web view shows by itself; the rest would only give an error page.
  if (is_web_scheme(url->scheme) || url->scheme == "about" || url->scheme == "data" || url->scheme == "blob") {
    return Navigation::Allow;
  }
  if (url->scheme == "mailto") return user_gesture ? Navigation::OpenInDefaultHandler : Navigation::Refuse;
  return Navigation::Refuse;
}

std::optional<std::string> origin_of(std::string_view address) {
  auto url = parse_url(address);
  if (url && url->scheme == "blob") url = parse_url(url->path);
  if (!url || !is_web_scheme(url->scheme) || !url->host) return std::nullopt;
  std::string origin = url->scheme + "://" + *url->host;
  if (url->port) origin += ":" + std::to_string(*url->port);
  return origin;
}

bool download_allowed(std::string_view download_address, std::string_view page_address,
                      std::optional<std::string_view> initiator, std::string_view trusted_origin) {
  const auto trusted = origin_of(trusted_origin);
  // `trusted` must be known before any comparison, since two empty optionals compare equal and an
  // opaque page would then pass for the engine's.
  if (!trusted || origin_of(page_address) != trusted) return false;
  if (!initiator || origin_of(*initiator) != trusted) return false;
  if (origin_of(download_address) == trusted) return true;
  const auto download = parse_url(download_address);
  // A data: address has no origin to compare; it is let through only because page and initiator
  // have both matched by now.
  return download && download->scheme == "data";
}

bool frame_is_foreign(std::string_view frame_address, std::string_view trusted_origin) {
  // Exact matches only: any other about: address has no origin and counts as foreign, as does
  // every other frame while the trusted origin is unknown.
  if (frame_address == "about:blank" || frame_address == "about:srcdoc") return false;
  const auto trusted = origin_of(trusted_origin);
  return !trusted || origin_of(frame_address) != trusted;
}

bool download_whole(std::uint64_t received, std::optional<std::uint64_t> announced) {
  return !announced || received == *announced;
}

namespace {

// What Windows opens as a device whatever extension follows: the part
// before the first dot, trailing spaces ignored (older systems also had
// CLOCK$). The superscript digits are Windows' own reading of COM and LPT.
bool is_device_name(std::string_view name) {
  std::string stem = lower_ascii(name.substr(0, name.find('.')));
  // For a stem of spaces only, find_last_not_of gives npos, and npos + 1 is 0, so the whole stem
  // is erased. "con .txt" becomes "con".
  stem.erase(stem.find_last_not_of(' ') + 1);
  static constexpr std::string_view kWhole[] = {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"};
  for (std::string_view device : kWhole) {
    if (stem == device) return true;
  }
  if (!stem.starts_with("com") && !stem.starts_with("lpt")) return false;
  // The prefix test above guarantees three characters. "com1" leaves "1" and is a device; "com10"
  // leaves "10" and is not.
  const std::string_view number = std::string_view(stem).substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

constexpr std::string_view kTrim = " .";

std::string trimmed(const std::string& name) {
  const auto first = name.find_first_not_of(kTrim);
  return first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(kTrim) - first + 1);
}

// Long names lose the end of their stem, never the extension, and are cut
// at a character's start.
std::string shortened(const std::string& name) {
  constexpr std::size_t kLimit = 200;
  if (name.size() <= kLimit) return name;
  const auto dot = name.rfind('.');
  // An extension counts up to 16 bytes with its dot; a longer one is cut like the rest of the
  // name, so `keep` never starts below 184.
  std::string extension = dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : "";
  std::size_t keep = kLimit - extension.size();
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  // The cut may leave the stem ending as a name must not.
  std::string stem = name.substr(0, keep);
  // For a 250-byte name ending in ".pdf", `keep` starts at 196 and moves back while the first byte
  // dropped is a UTF-8 continuation byte.
  stem.erase(stem.find_last_not_of(kTrim) + 1);
  return stem + extension;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  // Only the last component, whichever separator the page used.
  if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  std::string name;
  for (char32_t cp : to_code_points(suggested)) {
    // Slashes need no entry, as the cut above removed them. The direction marks are replaced
    // because they can make a name display in another order than its bytes, hiding the real
    // extension.
    const bool forbidden = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) ||
                           std::u32string_view(U"<>:\"|?*").find(cp) != std::u32string_view::npos ||
                           cp == 0x202E || cp == 0x202D || cp == 0x200E || cp == 0x200F || cp == 0xFEFF;
    append_utf8(name, forbidden ? U'_' : cp);
  }
  // Each step may undo another's work (a cut stem ending in spaces, a device
  // name left by the cut, a prefix that makes the name too long): until none
  // changes the name.
  std::string before;
  do {
    before = name;
    name = trimmed(name);
    if (name.empty()) name = "download";
    // "aux. " is trimmed to "aux" and becomes "_aux"; the second pass changes nothing and ends the
    // loop.
    if (is_device_name(name)) name.insert(0, "_");
    name = shortened(name);
  } while (name != before);
  return name;
}

// Only the last extension stays behind the number: "a.tar.gz" with 1 gives "a.tar (1).gz". The
// number can add up to 7 bytes to the 200 of a safe name.
std::string numbered_download_name(std::string_view safe_name, unsigned n) {
  if (n == 0) return std::string(safe_name);
  const auto dot = safe_name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot > 0;
  const std::string_view stem = has_extension ? safe_name.substr(0, dot) : safe_name;
  const std::string_view extension = has_extension ? safe_name.substr(dot) : std::string_view();
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
}

std::optional<std::string> unnumbered_download_name(std::string_view name) {
  const auto dot = name.rfind('.');
  const std::string_view stem = dot != std::string_view::npos && dot > 0 ? name.substr(0, dot) : name;
  const std::string_view extension = name.substr(stem.size());
  const auto open = stem.rfind(" (");
  if (open == std::string_view::npos || open == 0 || !stem.ends_with(')')) return std::nullopt;
  // In "report (1)" `open` is 6 and the size 10, so one character is taken from index 8: "1". The
  // checks above keep the length from going below zero; "a ()" gives empty digits.
  const std::string_view digits = stem.substr(open + 2, stem.size() - open - 3);
  // Accepts just what numbered_download_name writes, 1 to 9999 without leading zeros, so "report
  // (2024).txt" also counts as numbered.
  if (digits.empty() || digits.size() > 4 || digits[0] == '0' ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(stem.substr(0, open)) + std::string(extension);
}

std::string download_name_from_address(std::string_view address) {
  const auto url = parse_url(address);
  if (!url || !is_web_scheme(url->scheme)) return safe_download_name("");
  const std::string_view path = url->path;
  // The segment is cut before decoding, so an encoded slash survives until safe_download_name cuts
  // again: "a%2Fb.txt" ends as "b.txt".
  return safe_download_name(url_detail::percent_decode(path.substr(path.rfind('/') + 1)));
}

std::optional<std::string> unique_download_name(std::string_view safe_name,
                                                const std::function<bool(const std::string&)>& taken) {
  for (unsigned n = 0; n <= kMaxDownloadNumber; ++n) {
    std::string candidate = numbered_download_name(safe_name, n);
    // A free answer reserves nothing; another program may take the name before the caller creates
    // the file.
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

double next_zoom(double current, Zoom change) {
  constexpr double kSlack = 0.001;  // factors read back from a web view are not exact
  switch (change) {
    case Zoom::Reset:
      return 1.0;
    case Zoom::In:
      for (double step : kZoomSteps) {
        // With 1.1 read back as 1.0999, a bare comparison would return 1.1 again and the zoom
        // would stick; the slack moves on to 1.25. The steps must stay in ascending order.
        if (step > current + kSlack) return step;
      }
      // At or above the largest step, zooming in returns 5.0.
      return std::end(kZoomSteps)[-1];
    case Zoom::Out:
      for (auto step = std::rbegin(kZoomSteps); step != std::rend(kZoomSteps); ++step) {
        if (*step < current - kSlack) return *step;
      }
      return kZoomSteps[0];
  }
  return 1.0;
}

}  // namespace quelmar::pages
