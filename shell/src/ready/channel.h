#pragma once
// An unbounded first-in, first-out channel with one sender and one receiver.
// Sends never block; the receiver waits until a deadline and learns when the
// sender is gone (payloads already queued still come first). A send after the
// receiver is gone is dropped.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace quelmar {

namespace detail {
struct ChannelState {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::string> queue;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

enum class ReceiveFailure { Timeout, Disconnected };

class PayloadSender {
 public:
  explicit PayloadSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  PayloadSender(PayloadSender&&) = default;
  PayloadSender& operator=(PayloadSender&&) = delete;
  ~PayloadSender() {
    if (!state_) return;
    {
      std::lock_guard guard(state_->lock);
      state_->sender_alive = false;
    }
    state_->ready.notify_all();
  }
  // False when the receiver is gone; the payload is then dropped.
  bool send(std::string payload) {
    {
      std::lock_guard guard(state_->lock);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(payload));
    }
    state_->ready.notify_all();
    return true;
  }

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

class PayloadReceiver {
 public:
  explicit PayloadReceiver(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  PayloadReceiver(PayloadReceiver&&) = default;
  PayloadReceiver& operator=(PayloadReceiver&&) = delete;
  ~PayloadReceiver() {
    if (!state_) return;
    std::lock_guard guard(state_->lock);
    state_->receiver_alive = false;
    state_->queue.clear();
  }
  // The next payload, or why there is none by the deadline.
  std::expected<std::string, ReceiveFailure> receive_until(
      std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(state_->lock);
    const bool woke = state_->ready.wait_until(
        guard, deadline, [&] { return !state_->queue.empty() || !state_->sender_alive; });
    if (!state_->queue.empty()) {
      std::string payload = std::move(state_->queue.front());
      state_->queue.pop_front();
      return payload;
    }
    return std::unexpected(woke ? ReceiveFailure::Disconnected : ReceiveFailure::Timeout);
  }

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

inline std::pair<PayloadSender, PayloadReceiver> make_payload_channel() {
  auto state = std::make_shared<detail::ChannelState>();
  return {PayloadSender(state), PayloadReceiver(state)};
}

}  // namespace quelmar
