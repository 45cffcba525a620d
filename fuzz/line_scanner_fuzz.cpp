// The ready-line scanner, fed the stream in pieces whose sizes the input
// chooses, must agree with a plain whole-stream splitter on the payloads it
// delivers and on where it stops.
//
// Input: byte 0 = header. Its low four bits give how many piece-size bytes
// follow. A high nibble of 1 asks for a long run (rarely, as such inputs are
// slow): the first "\x01" of the stream then stands for a run of 'a' about as
// long as the longest kept payload (the byte after it picks the exact
// length), so the size limit is reached. The rest is the stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "ready/line_scanner.h"
#include "reference_utf8.h"

namespace {

using quelmar::kMaxReadyPayload;
using quelmar::kReadyMarker;

struct Expected {
  std::vector<std::string> payloads;
  std::size_t stop_at = std::string::npos;  // offset of the LF ending the first invalid line
  bool stops_at_end = false;                // the invalid line is the last one, without LF
};



QUELMAR_UNTRACED Expected reference(std::string_view stream) {
  Expected out;
  std::size_t start = 0;
  while (start < stream.size()) {
    const std::size_t lf = stream.find('\n', start);
    const bool had_lf = lf != std::string_view::npos;
    std::string_view line = stream.substr(start, had_lf ? lf - start : std::string_view::npos);
    if (!reference_valid_utf8(line)) {
      if (had_lf) out.stop_at = lf; else out.stops_at_end = true;
      return out;
    }
    if (had_lf && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(kReadyMarker)) {
      std::string_view payload = line.substr(kReadyMarker.size());
      out.payloads.emplace_back(payload.size() > kMaxReadyPayload ? std::string_view() : payload);
    }
    if (!had_lf) break;
    start = lf + 1;
  }
  return out;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "line scanner disagrees with the reference: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t header = data[0];
  std::size_t nsizes = header & 0x0F;
  const bool long_runs = (header & 0xF0) == 0x10;
  if (nsizes > size - 1) nsizes = size - 1;
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < nsizes; ++i) {
    const std::uint8_t b = data[1 + i];
    // Long streams get long pieces, or a run would take millions of feeds.
    sizes.push_back(b >= 0xF8 ? std::size_t{8192} << (b - 0xF8) % 4 : long_runs ? b * std::size_t{4099} : b);
  }
  // At least one piece size must move forward.
  if (std::ranges::all_of(sizes, [](std::size_t n) { return n == 0; })) sizes.push_back(8192);

  std::string stream(reinterpret_cast<const char*>(data) + 1 + nsizes, size - 1 - nsizes);
  if (long_runs) {
    // Found with find, not a traced loop over every byte.
    if (const std::size_t at = stream.find('\x01'); at != std::string::npos) {
      // Lengths around the limit: the byte after it picks the exact one.
      const std::size_t extra = at + 1 < stream.size() ? static_cast<std::uint8_t>(stream[at + 1]) % 5 : 0;
      const std::size_t taken = at + 1 < stream.size() ? 2 : 1;
      stream.replace(at, taken, kMaxReadyPayload - 2 + extra, 'a');
    }
  }

  const Expected expected = reference(stream);

  std::vector<std::string> got;
  quelmar::ReadyLineScanner scanner([&](std::string payload) { got.push_back(std::move(payload)); });
  std::size_t offset = 0;
  std::size_t turn = 0;
  bool stopped = false;
  while (offset < stream.size()) {
    // Size 0 feeds an empty piece: that must change nothing.
    const std::size_t n = std::min(sizes[turn++ % sizes.size()], stream.size() - offset);
    const bool more = scanner.feed(std::string_view(stream).substr(offset, n));
    if (!more) {
      // Stopped on this piece: it must hold the LF that ended the invalid line.
      if (expected.stop_at == std::string::npos || expected.stop_at < offset ||
          expected.stop_at >= offset + n) {
        fail("stopped at the wrong piece");
      }
      if (scanner.feed("QUELMAR_READY late\n") || scanner.finish()) fail("a stopped scanner went on");
      stopped = true;
      break;
    }
    offset += n;
  }
  if (!stopped) {
    if (expected.stop_at != std::string::npos) fail("did not stop at an invalid line");
    const bool finished = scanner.finish();
    if (finished == expected.stops_at_end) fail("finish disagrees on the last line");
  }
  if (got != expected.payloads) fail("payloads differ");
  return 0;
}
