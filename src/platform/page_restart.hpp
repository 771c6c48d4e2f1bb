// When to bring the page back after its web process ended unexpectedly: at most once every few seconds,
// and not at all once the page keeps ending right after it was reloaded.
#pragma once

#include <chrono>
#include <optional>

namespace vexmoor::platform {

class PageRestartPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kMinimumInterval = std::chrono::seconds(5);
  // A page that ends this soon after a reload counts as ending at load.
  static constexpr Clock::duration kEndedAtLoad = std::chrono::seconds(15);
  static constexpr int kMaximumEndsAtLoad = 3;

  // The page's process ended at `now`: how long to wait before reloading, or nothing when the page
  // ended at load too often to try again.
  std::optional<Clock::duration> pageEnded(Clock::time_point now) {
    if (!lastReload_) return Clock::duration::zero();
    endsAtLoad_ = now - *lastReload_ < kEndedAtLoad ? endsAtLoad_ + 1 : 0;
    if (endsAtLoad_ >= kMaximumEndsAtLoad) return std::nullopt;
    const auto next = *lastReload_ + kMinimumInterval;
    return next > now ? next - now : Clock::duration::zero();
  }

  void reloaded(Clock::time_point now) { lastReload_ = now; }

  int endsAtLoad() const { return endsAtLoad_; }

 private:
  std::optional<Clock::time_point> lastReload_;
  int endsAtLoad_ = 0;
};

}  // namespace vexmoor::platform
