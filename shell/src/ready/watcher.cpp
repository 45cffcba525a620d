#include "ready/watcher.h"

#include <system_error>
#include <thread>

#include "app/main_window.h"
#include "failure/failure_display.h"
#include "failure/texts.h"
#include "menu/base_url.h"
#include "ready/channel.h"
#include "ready/engine_end.h"
#include "ready/payload.h"
#include "ready/reader.h"
#include "url/url.h"

namespace quelmar {

namespace {

// Waits for the first ready payload until the deadline; the channel is gone
// when this returns, so the reader drops every later payload at once instead
// of queueing it for nobody.
std::optional<std::string> first_payload(OutputPipe pipe, std::chrono::steady_clock::duration limit) {
  auto [sender, receiver] = make_payload_channel();
  try {
    std::thread(run_reader, std::move(pipe), std::move(sender)).detach();
  } catch (const std::system_error&) {
    // No thread for the reader: the sender died with the failed start, so
    // the wait below ends at once with the did-not-start text.
  }
  rehearse_hand_over();
  auto payload = receiver.receive_until(std::chrono::steady_clock::now() + limit);
  if (!payload) return std::nullopt;
  return std::move(*payload);
}

}  // namespace

void run_watcher(const toolkit::AppHandle& app, OutputPipe pipe, std::optional<ExitWatch> engine,
                 std::chrono::steady_clock::duration limit) {
  const std::optional<std::string> payload = first_payload(std::move(pipe), limit);
  if (!payload) {
    show_failure(app, kEngineDidNotStart);
    return;
  }
  // Parsed once: the base address and the navigation both come from it.
  const auto url = parse_url(announced_address(*payload));
  if (url) {
    std::string base = base_address(*url);
    app.set_trusted_origin(base);
    auto& base_url = app.state<BaseUrl>();
    std::lock_guard lock(base_url.lock);
    base_url.address = std::move(base);
  }
  auto window = app.get_window(kMainWindow);
  if (window && url) window->navigate(url->href);
  // The engine's own end, not only its output's: an engine may close its
  // standard output and go on serving.
  if (!engine) return;
  const EngineEnd end = engine->wait();
  engine.reset();  // its own handle too (Windows)
  on_engine_end(app, end, url ? std::optional<Url>(*url) : std::nullopt);
}

void start_watcher(const toolkit::AppHandle& app, OutputPipe pipe, std::optional<ExitWatch> engine) {
  try {
    std::thread(run_watcher, app, std::move(pipe), std::move(engine),
                std::chrono::steady_clock::duration(kReadinessLimit))
        .detach();
  } catch (const std::system_error&) {
    // The engine runs but nobody can wait for it: say so now rather than
    // leave the loader page turning forever.
    show_failure(app, kEngineDidNotStart);
  }
}

}  // namespace quelmar
