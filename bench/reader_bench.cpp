// Reader throughput: the shell's run_reader on a real pipe against a floor
// that reads the same pipe in 8192-byte pieces and drops them. A writer
// thread pushes the same prepared bytes in both cases; a ready line at the
// end proves the reader saw the whole stream.
//
// Prints one JSON object per line: {"name":..., "mbps":[runs...]}.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_process.h"
#include "ready/channel.h"
#include "ready/reader.h"

using namespace quelmar;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kGiB = std::size_t{1} << 30;

// One block of whole lines, written again and again until `total` bytes.
std::string block_of_lines(std::size_t line_length, bool some_non_ascii) {
  std::string line;
  if (line_length <= 200) {
    line = "2024-05-01T12:00:00.123Z INFO  engine::http: GET /api/chat 200 in 3 ms";
  } else {
    // A long JSON-ish log record; with some_non_ascii, a two-byte character
    // every 50 bytes or so (about 2% of the bytes).
    while (line.size() + 64 < line_length) {
      line += some_non_ascii ? "{\"k\":\"value with caf\xC3\xA9 and text\",\"n\":12345}," : "{\"k\":\"value with cafe and text\",\"n\":123456},";
    }
  }
  line.resize(line_length - 1, ' ');
  line += '\n';
  std::string block;
  while (block.size() < (std::size_t{1} << 20)) block += line;
  return block;
}

void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      std::perror("write");
      std::exit(1);
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Whole blocks only (`total` is a multiple of the block size), so the ready
// line starts a line of its own.
void writer(int fd, const std::string& block, std::size_t total) {
  for (std::size_t sent = 0; sent < total; sent += block.size()) write_all(fd, block.data(), block.size());
  const std::string ready = "QUELMAR_READY {\"url\":\"http://127.0.0.1:1/\"}\n";
  write_all(fd, ready.data(), ready.size());
  ::close(fd);
}

double run_once(bool floor, const std::string& block, std::size_t total) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::exit(1);
  const auto start = Clock::now();
  std::thread w(writer, fds[1], std::cref(block), total);
  if (floor) {
    std::array<char, kReadChunk> buffer;
    for (;;) {
      const ssize_t got = ::read(fds[0], buffer.data(), buffer.size());
      if (got <= 0) break;
    }
    ::close(fds[0]);
  } else {
    auto [sender, receiver] = make_payload_channel();
    run_reader(OutputPipe(OwnedHandle(fds[0])), std::move(sender));
    if (!receiver.receive_until(Clock::now())) {
      std::fprintf(stderr, "the reader did not deliver the ready line at the end of the stream\n");
      std::exit(1);
    }
  }
  const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  w.join();
  return static_cast<double>(total) / elapsed / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::size_t requested = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : kGiB;
  struct Stream {
    const char* name;
    std::string block;
  };
  const std::vector<Stream> streams = {
      {"80-byte ASCII lines", block_of_lines(80, false)},
      {"1 MiB ASCII lines", block_of_lines(1 << 20, false)},
      {"1 MiB lines, 2% non-ASCII", block_of_lines(1 << 20, true)},
  };
  for (const Stream& s : streams) {
    const std::size_t total = requested / s.block.size() * s.block.size();
    std::vector<double> reader, floor;
    // Interleaved, so drift in the machine affects both alike.
    for (int i = 0; i < runs; ++i) {
      floor.push_back(run_once(true, s.block, total));
      reader.push_back(run_once(false, s.block, total));
    }
    auto print = [&](const char* which, const std::vector<double>& v) {
      std::printf("{\"stream\":\"%s\",\"which\":\"%s\",\"bytes\":%zu,\"mbps\":[", s.name, which, total);
      for (std::size_t i = 0; i < v.size(); ++i) std::printf("%s%.1f", i ? "," : "", v[i]);
      std::printf("]}\n");
    };
    print("reader", reader);
    print("floor", floor);
    std::fflush(stdout);
  }
}
