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

// The page's address with "restore=0" taken out of its query: a start that offers the autosaved work.
std::string addressRestoring(std::string_view address);

// What the shell does about its page's web process, whatever it is showing: every end of the process
// that the shell did not ask for is answered, by reloading the page (which then offers what it
// autosaved) or by the shell's own give-up page, never by nothing. Plain C++: the web view's backend
// feeds it what happened and carries out what it answers.
class PageRestarts {
 public:
  using Clock = PageRestartPolicy::Clock;

  enum class State {
    Page,        // the editor's page is shown or loading
    ReloadDue,   // its process ended; a reload waits on its timer
    GaveUp,      // the shell's own page is shown (or loading), with its link to start without restoring
    Quitting,    // the shell is closing: nothing is brought back
  };

  struct Answer {
    enum class Kind { Nothing, ReloadAfter, ShowGaveUpPage } kind = Kind::Nothing;
    Clock::duration delay{};  // for ReloadAfter
    bool operator==(const Answer&) const = default;
  };

  // The web process ended at `now`. `byShell`: the shell's own call ended it (not a crash).
  Answer processEnded(bool byShell, Clock::time_point now);

  // The reload's wait is over: the page is loaded again from `currentAddress`. Returns the address to
  // load, or nothing when a plain reload of the current address does.
  std::optional<std::string> reloadNow(std::string_view currentAddress, Clock::time_point now);

  // The give-up page is about to be loaded in place of the page at `pageAddress`: its link leads to
  // the returned address. Its own load is the next one to start.
  std::string showingGaveUpPage(std::string_view pageAddress);

  // A load started in the web view. Under the give-up page, any load but the give-up page's own is a
  // start the user asked for (its link, a reload): the count of ends at load begins again.
  void loadStarted();

  void quitting() { state_ = State::Quitting; }

  State state() const { return state_; }
  int endsAtLoad() const { return policy_.endsAtLoad(); }
  // Where the give-up page's link leads (empty unless it is shown).
  const std::string& gaveUpAddress() const { return gaveUpAddress_; }

 private:
  State state_ = State::Page;
  PageRestartPolicy policy_;
  std::string gaveUpAddress_;
  bool ownLoadPending_ = false;
};

// The shell's own page after the page ended at load `crashes` times: what happened, and a link that
// loads `restartAddress`.
std::string gaveUpPage(int crashes, std::string_view restartAddress);

}  // namespace vexmoor::platform
