/*
 * Runs work on the thread that owns GLib's default main context, and lets other threads read a
 * main-thread stream through it. A read records its destination under the body's mutex, queues
 * `advance` on the loop and sleeps on a condition variable. `advance` fills that memory chunk by
 * chunk, then sets the outcome and wakes the reader. Bodies are also listed weakly, so that
 * `closeAll` can wake readers once the loop is gone.
 */
#include "platform/backends/main_loop.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace vexmoor::platform {
namespace {

// How much of a body one turn of the main loop reads, so that the window keeps answering meanwhile.
constexpr size_t kChunkBytes = size_t{1} << 20;

// The bodies that may still be read, for closeAll.
struct LiveBodies {
  std::mutex mutex;
  std::vector<std::weak_ptr<MainLoopBody>> bodies;
};

LiveBodies& liveBodies() {
  static LiveBodies live;
  return live;
}

}  // namespace

bool onMainThread() { return g_main_context_is_owner(g_main_context_default()); }

void onMainLoop(std::function<void()> task) {
  if (onMainThread()) return task();
  auto queued = std::make_unique<std::function<void()>>(std::move(task));
  // The queued copy belongs to the source: its destroy notifier deletes it, whether or not the
  // task ever ran.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      queued.release(), +[](gpointer p) { std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(p)); });
}

MainLoopBody::MainLoopBody(GInputStream* stream)
    : stream_(stream != nullptr ? G_INPUT_STREAM(g_object_ref(stream)) : nullptr) {}

std::shared_ptr<MainLoopBody> MainLoopBody::make(GInputStream* stream) {
  std::shared_ptr<MainLoopBody> body(new MainLoopBody(stream));
  auto& live = liveBodies();
  std::lock_guard lock(live.mutex);
  // Dropping expired entries here keeps the list from growing with every request.
  std::erase_if(live.bodies, [](const std::weak_ptr<MainLoopBody>& b) { return b.expired(); });
  live.bodies.push_back(body);
  return body;
}

std::optional<size_t> MainLoopBody::read(uint8_t* into, size_t capacity) {
  if (!stream_) return size_t{0};
  {
    std::lock_guard lock(mutex_);
    // A second read during the first is refused, since it would overwrite the first one's
    // destination.
    if (closed_ || state_ == State::Wanted) return std::nullopt;
    into_ = into;
    capacity_ = capacity;
    got_ = 0;
    state_ = State::Wanted;
  }
  // Waiting here for an idle source would block the very loop that has to run it, so the main
  // thread reads to the end itself.
  if (onMainThread()) {
    while (!advance()) {
    }
  } else {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source, +[](gpointer self) -> gboolean {
          return (*static_cast<std::shared_ptr<MainLoopBody>*>(self))->advance() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        new std::shared_ptr<MainLoopBody>(shared_from_this()),
        +[](gpointer self) { delete static_cast<std::shared_ptr<MainLoopBody>*>(self); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }
  std::unique_lock lock(mutex_);
  over_.wait(lock, [this] { return closed_ || state_ != State::Wanted; });
  const bool read = state_ == State::Read;
  state_ = State::Idle;
  return read ? std::optional<size_t>(got_) : std::nullopt;
}

bool MainLoopBody::advance() {
  uint8_t* at = nullptr;
  size_t room = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || state_ != State::Wanted) return true;
    at = into_ + got_;
    room = capacity_ - got_;
  }
  // Once the room is full, one more byte tells whether the body ends there.
  uint8_t probe = 0;
  const bool probing = room == 0;
  g_autoptr(GError) error = nullptr;
  // Read without the mutex, so a slow stream does not hold it.
  const gssize n = g_input_stream_read(stream_.get(), probing ? &probe : at, probing ? 1 : std::min(room, kChunkBytes),
                                       nullptr, &error);
  std::lock_guard lock(mutex_);
  if (n > 0 && !probing) {
    got_ += static_cast<size_t>(n);
    return false;
  }
  // With a capacity of 10, a 10-byte body probes 0 bytes and ends as Read; an 11-byte body probes
  // 1 and fails, as does a stream error (-1).
  state_ = n == 0 ? State::Read : State::Failed;
  over_.notify_all();
  return true;
}

void MainLoopBody::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  over_.notify_all();
}

void MainLoopBody::closeAll() {
  std::vector<std::shared_ptr<MainLoopBody>> open;
  {
    auto& live = liveBodies();
    std::lock_guard lock(live.mutex);
    for (const auto& weak : live.bodies)
      if (auto body = weak.lock()) open.push_back(std::move(body));
    live.bodies.clear();
  }
  // Closed outside the list's lock; the strong references keep each body alive until then.
  for (const auto& body : open) body->close();
}

}  // namespace vexmoor::platform
