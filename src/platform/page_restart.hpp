// When to bring the page back after its web process ended unexpectedly: after a wait that grows while
// the page keeps ending right after it was reloaded (1 s, 3 s, 10 s), and not at all once it ended at
// load that often; the shell then shows a page of its own that offers to start without restoring.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vexmoor::platform {

class PageRestartPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  // The waits before the first, second and third reload in a row that the page did not survive.
  static constexpr std::array<Clock::duration, 3> kBackOff = {std::chrono::seconds(1), std::chrono::seconds(3),
                                                              std::chrono::seconds(10)};
  // A page that ends this soon after a reload counts as ending at load.
  static constexpr Clock::duration kEndedAtLoad = std::chrono::seconds(15);
  static constexpr int kMaximumEndsAtLoad = static_cast<int>(kBackOff.size());

  // The page's process ended at `now`: how long to wait before reloading, or nothing when the page
  // ended at load too often to try again.
  std::optional<Clock::duration> pageEnded(Clock::time_point now) {
    endsAtLoad_ = lastReload_ && now - *lastReload_ < kEndedAtLoad ? endsAtLoad_ + 1 : 0;
    if (endsAtLoad_ >= kMaximumEndsAtLoad) return std::nullopt;
    return kBackOff[static_cast<size_t>(endsAtLoad_)];
  }

  void reloaded(Clock::time_point now) { lastReload_ = now; }

  // A start the user asked for: the count begins again.
  void reset() { *this = PageRestartPolicy(); }

  int endsAtLoad() const { return endsAtLoad_; }

 private:
  std::optional<Clock::time_point> lastReload_;
  int endsAtLoad_ = 0;
};

// The page's address asking it to start without restoring autosaved work ("restore=0" in its query).
std::string addressWithoutRestoring(std::string_view address);

// The shell's own page after the page ended at load `crashes` times: what happened, and a link that
// loads `restartAddress`.
std::string gaveUpPage(int crashes, std::string_view restartAddress);

}  // namespace vexmoor::platform
