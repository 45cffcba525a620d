#include "ready/reader.h"

#include <array>

#include "ready/line_scanner.h"

namespace quelmar {

void run_reader(OutputPipe pipe, PayloadSender sender) {
  // A failed send means the watcher has stopped listening; the payload is
  // dropped and reading goes on, so the engine never blocks on its output.
  ReadyLineScanner scanner([&sender](std::string payload) { sender.send(std::move(payload)); });
  std::array<char, kReadChunk> buffer;
  for (;;) {
    Result<std::size_t> got = pipe.read(buffer);
    if (!got) break;
    if (*got == 0) {
      scanner.finish();
      break;
    }
    if (!scanner.feed(std::string_view(buffer.data(), *got))) break;
  }
  pipe.close();
}

}  // namespace quelmar
