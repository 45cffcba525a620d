#include "ready/reader.h"

#include <array>
#include <optional>

#include "ready/line_scanner.h"

namespace quelmar {

void run_reader(OutputPipe pipe, PayloadSender sender) {
  std::optional<PayloadSender> listening(std::move(sender));
  // A failed send means the watcher has taken its payload and let go of the
  // channel: this payload and every later one is dropped, and reading goes on
  // without looking for ready lines, so the engine never blocks on its output.
  ReadyLineScanner scanner([&listening](std::string payload) {
    if (listening && !listening->send(std::move(payload))) listening.reset();
  });
  std::array<char, kReadChunk> buffer;
  for (;;) {
    Result<std::size_t> got = pipe.read(buffer);
    if (!got) break;
    if (*got == 0) {
      scanner.finish();
      break;
    }
    if (listening && !scanner.feed(std::string_view(buffer.data(), *got))) {
      // A line that is not UTF-8 ends the delivery of lines: the watcher
      // learns at once that no sender is left. The output is still drained
      // to its end, or the engine's next write would fail or kill it.
      listening.reset();
    }
  }
  pipe.close();
}

}  // namespace quelmar
