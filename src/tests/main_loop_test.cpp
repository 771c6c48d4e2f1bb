// What the backend's workers hand to the main loop: a request body read there for a worker, and references
// let go of there. The stream here stands in for the web view's and notes the thread of every read and of
// its release.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/backends/main_loop.hpp"

using namespace vexmoor::platform;

namespace {

std::atomic<int> readsOnMain{0};
std::atomic<int> readsElsewhere{0};

}  // namespace

// A stream of `data` that fails at `failAt` and counts the threads it is read on.
struct NotingStream {
  GInputStream parent;
  std::string* data;
  size_t at;
  size_t failAt;
};
struct NotingStreamClass {
  GInputStreamClass parent;
};
G_DEFINE_TYPE(NotingStream, noting_stream, G_TYPE_INPUT_STREAM)

static gssize notingStreamRead(GInputStream* stream, void* into, gsize count, GCancellable*, GError** error) {
  auto* self = reinterpret_cast<NotingStream*>(stream);
  (onMainThread() ? readsOnMain : readsElsewhere)++;
  if (self->at >= self->failAt) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the body broke off");
    return -1;
  }
  const size_t n = std::min({count, self->data->size() - self->at, self->failAt - self->at});
  std::memcpy(into, self->data->data() + self->at, n);
  self->at += n;
  return static_cast<gssize>(n);
}

static void notingStreamFinalize(GObject* object) {
  delete reinterpret_cast<NotingStream*>(object)->data;
  G_OBJECT_CLASS(noting_stream_parent_class)->finalize(object);
}

static void noting_stream_class_init(NotingStreamClass* type) {
  G_INPUT_STREAM_CLASS(type)->read_fn = notingStreamRead;
  G_OBJECT_CLASS(type)->finalize = notingStreamFinalize;
}

static void noting_stream_init(NotingStream* self) {
  self->data = new std::string();
  self->at = 0;
  self->failAt = SIZE_MAX;
}

namespace {

GInputStream* notingStream(std::string data, size_t failAt = SIZE_MAX) {
  auto* stream = static_cast<NotingStream*>(g_object_new(noting_stream_get_type(), nullptr));
  *stream->data = std::move(data);
  stream->failAt = failAt;
  return G_INPUT_STREAM(stream);
}

// Where an object was let go of: nothing while it lives.
struct Release {
  std::atomic<bool> done{false};
  std::atomic<bool> onMain{false};
};
void noteRelease(GObject* object, Release& release) {
  g_object_weak_ref(
      object,
      +[](gpointer data, GObject*) {
        auto* r = static_cast<Release*>(data);
        r->onMain = onMainThread();
        r->done = true;
      },
      &release);
}

// Runs the main loop on this thread until `done` holds (the worker wakes it when it has finished).
void runMainLoopUntil(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

}  // namespace

TEST(MainLoopBody, IsReadOnTheMainLoopIntoTheWorkersMemoryAndLetGoOfThere) {
  constexpr size_t kMiB = size_t{1} << 20;
  struct Case {
    const char* name;
    size_t size;      // the body's length
    size_t capacity;  // the room the worker gives
    size_t failAt;    // where the stream breaks off
    std::optional<size_t> expected;
  };
  const std::vector<Case> cases = {
      {"several chunks, filling the room exactly", 3 * kMiB + 5, 3 * kMiB + 5, SIZE_MAX, 3 * kMiB + 5},
      {"shorter than the room", 1000, 4096, SIZE_MAX, 1000},
      {"one byte longer than the room", 2 * kMiB + 1, 2 * kMiB, SIZE_MAX, std::nullopt},
      {"empty", 0, 64, SIZE_MAX, 0},
      {"no room for a byte of it", 1, 0, SIZE_MAX, std::nullopt},
      {"broken off after the first chunk", 3 * kMiB, 3 * kMiB, kMiB + 3, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    readsOnMain = 0;
    readsElsewhere = 0;
    const std::string data = pattern(c.size);
    Release stream;
    std::shared_ptr<MainLoopBody> body;
    {
      GInputStream* s = notingStream(data, c.failAt);
      noteRelease(G_OBJECT(s), stream);
      body = MainLoopBody::make(s);
      g_object_unref(s);
    }
    std::vector<uint8_t> room(c.capacity + 16, 0xee);
    std::optional<size_t> got;
    std::atomic<bool> finished{false};
    // The worker drops the last reference to the body, as a scheme job does when its task ends there.
    std::thread worker([&, body = std::move(body)]() mutable {
      got = body->read(room.data(), c.capacity);
      body.reset();
      finished = true;
      g_main_context_wakeup(nullptr);
    });
    runMainLoopUntil([&] { return finished.load() && stream.done.load(); });
    worker.join();
    EXPECT_EQ(got, c.expected);
    if (got) {
      EXPECT_EQ(std::string(room.begin(), room.begin() + *got), data.substr(0, *got));
    }
    EXPECT_EQ(room[c.capacity], 0xee) << "written past the room";
    EXPECT_GT(readsOnMain.load(), 0);
    EXPECT_EQ(readsElsewhere.load(), 0) << "the stream was read off the main thread";
    EXPECT_TRUE(stream.onMain.load()) << "the stream was let go of off the main thread";
  }
}

TEST(MainLoopBody, WithoutAStreamReadsNothingAndAfterTheLoopHasEndedFails) {
  uint8_t byte = 0;
  EXPECT_EQ(MainLoopBody::make(nullptr)->read(&byte, 1), size_t{0});

  // The loop does not run: closing lets the waiting worker go (the read fails, whenever it began), and the
  // read it asked for is not made later either.
  readsOnMain = 0;
  readsElsewhere = 0;
  GInputStream* s = notingStream("abc");
  const auto body = MainLoopBody::make(s);
  g_object_unref(s);
  std::vector<uint8_t> room(8, 0xee);
  std::optional<size_t> got = 99;
  std::thread worker([&] { got = body->read(room.data(), room.size()); });
  MainLoopBody::closeAll();
  worker.join();
  EXPECT_EQ(got, std::nullopt);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(readsOnMain.load() + readsElsewhere.load(), 0);
  EXPECT_EQ(room, std::vector<uint8_t>(8, 0xee));
  EXPECT_EQ(body->read(room.data(), room.size()), std::nullopt);
}

TEST(MainOwned, AReferenceDroppedOnAWorkerIsLetGoOfOnTheMainLoop) {
  Release release;
  glib::MainOwned<GObject> owned(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  noteRelease(owned.get(), release);
  std::thread([owned = std::move(owned)]() mutable { owned.reset(); }).join();
  EXPECT_FALSE(release.done.load()) << "let go of on the worker";
  runMainLoopUntil([&] { return release.done.load(); });
  EXPECT_TRUE(release.onMain.load());
}
