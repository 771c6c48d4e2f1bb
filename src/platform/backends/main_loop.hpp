// What the backend's worker threads may hand to the main loop. WebKit's objects (requests, responses, the
// streams it gives, script values and replies) and the strings inside them are for the main thread only:
// touched, and released, there. A worker gets plain C++ values, asks the main loop for the rest, and
// drops its references through it.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vexmoor::platform {

// Whether the calling thread is the one running the main loop (the default main context's owner).
bool onMainThread();

// Runs `task` on the main loop: at once when called there, queued when called from another thread.
void onMainLoop(std::function<void()> task);

namespace glib {

// A deleter that frees on the main loop, whichever thread lets go.
template <auto Free>
struct FreeOnMainLoop {
  template <class T>
  void operator()(T* object) const {
    if (object != nullptr) onMainLoop([object] { Free(object); });
  }
};
// An owner of a main-thread object that may be dropped on any thread.
template <class T, auto Free = g_object_unref>
using MainOwned = std::unique_ptr<T, FreeOnMainLoop<Free>>;

}  // namespace glib

// A request body whose stream only the main thread may read (a stream WebKit gave). A worker's `read`
// hands the reading to the main loop, which reads the stream there straight into the worker's memory,
// a chunk per turn of the loop, while the worker waits.
class MainLoopBody : public std::enable_shared_from_this<MainLoopBody> {
 public:
  // On the main thread. Takes a reference to `stream`; none: a request without a body.
  static std::shared_ptr<MainLoopBody> make(GInputStream* stream);
  MainLoopBody(const MainLoopBody&) = delete;
  MainLoopBody& operator=(const MainLoopBody&) = delete;

  // Reads the rest of the body into `into` (room for `capacity` bytes): the count read, or nothing when it
  // could not be read, is longer than `capacity`, or the main loop has ended. From any thread; one read at
  // a time. The caller waits on the main loop: it must hold nothing the main thread may wait for.
  std::optional<size_t> read(uint8_t* into, size_t capacity);

  // On the main thread once its loop has ended: the reads waiting now and any later ones fail, so that no
  // worker waits for a loop that no longer runs.
  static void closeAll();

 private:
  enum class State { Idle, Wanted, Read, Failed };

  explicit MainLoopBody(GInputStream* stream);
  // On the main thread: reads the next chunk of the read under way; true once it is over.
  bool advance();
  void close();

  glib::MainOwned<GInputStream> stream_;  // read on the main thread only
  std::mutex mutex_;
  std::condition_variable over_;
  uint8_t* into_ = nullptr;
  size_t capacity_ = 0;
  size_t got_ = 0;
  State state_ = State::Idle;
  bool closed_ = false;
};

}  // namespace vexmoor::platform
