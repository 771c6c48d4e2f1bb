/*
 * Shares the flow kernel's work out in rows among the threads of a RowPool. FrameInterpolator
 * holds the buffers: the caller fills the pair, computeField derives the motion field from it, and
 * warp then reads both to make a frame at any fraction. Each step hands the pool a lambda and
 * waits for all its parts, so the buffers are free again when the call returns.
 */
#include "media/frame_interpolation.hpp"

#include <algorithm>

#include "flow/flow.hpp"

namespace vexmoor::media {

RowPool::RowPool(unsigned threads) {
  // Counting starts at 1 because the calling thread does its share in runParts; a pool of one
  // thread starts no worker.
  for (unsigned i = 1; i < std::max(threads, 1u); ++i) workers_.emplace_back([this] { loop(); });
}

RowPool::~RowPool() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a worker between testing its condition and going to sleep cannot
    // miss the wake-up.
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void RowPool::take(uint64_t generation, Part part, const void* context, int parts) {
  uint64_t next = next_.load();
  for (;;) {
    // Part 2 of generation 5 is 0x0000000500000002. A failed exchange reloads `next`, so both the
    // generation and the bound are tested again before another try.
    if (next >> 32 != (generation & 0xffffffffu) || static_cast<int>(next & 0xffffffffu) >= parts) return;
    if (!next_.compare_exchange_weak(next, next + 1)) continue;
    part(context, static_cast<int>(next & 0xffffffffu));
    if (done_.fetch_add(1) + 1 == parts) {
      // Taking the mutex keeps this notification from falling between the caller's test of done_
      // and its sleep.
      std::lock_guard lock(mutex_);
      finished_.notify_all();
    }
    next = next_.load();
  }
}

void RowPool::runParts(int parts, Part part, const void* context) {
  if (parts <= 0) return;
  uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = ++generation_;
    part_ = part;
    context_ = context;
    parts_ = parts;
    done_.store(0);
    next_.store((generation & 0xffffffffu) << 32);
  }
  wake_.notify_all();
  take(generation, part, context, parts);
  // Every part is taken; the caller returns once those the workers took are finished (a worker that
  // has not woken yet takes none of them).
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return done_.load() == parts; });
}

void RowPool::loop() {
  uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    // `context` points to the caller's work object, which lives only until runParts returns. A
    // late worker may hold a stale copy, but it gets no part and so never uses it.
    const Part part = part_;
    const void* context = context_;
    const int parts = parts_;
    lock.unlock();
    take(seen, part, context, parts);
    lock.lock();
  }
}

std::optional<std::string> checkInterpolationSettings(const InterpolationSettings& s) {
  if (s.width < 1 || s.height < 1 || s.width > kMaxInterpolationSide || s.height > kMaxInterpolationSide ||
      int64_t{s.width} * s.height > kMaxInterpolationPixels)
    return "the frame size must be 1 … 8192 pixels a side and at most 8192 × 4320 pixels";
  if (s.block < 2 || s.block > 64) return "the block size must be 2 … 64";
  if (s.radius < 0 || s.radius > 64) return "the search radius must be 0 … 64";
  if (s.levels < 1 || s.levels > 8) return "the pyramid must have 1 … 8 levels";
  return std::nullopt;
}

// The field's size is rounded up so that a partial block at the edge has a vector: 1920 × 1080
// with blocks of 16 gives 120 × 68. The buffers are sized from members declared before them, so
// the order of declaration matters.
FrameInterpolator::FrameInterpolator(const InterpolationSettings& settings)
    : settings_(settings),
      frameBytes_(static_cast<size_t>(settings.width) * settings.height * 4),
      fieldWidth_((settings.width + settings.block - 1) / settings.block),
      fieldHeight_((settings.height + settings.block - 1) / settings.block),
      pair_(2 * frameBytes_),
      scratch_(
          static_cast<size_t>(vx_flow_scratch_bytes(settings.width, settings.height, settings.block, settings.levels))),
      field_(static_cast<size_t>(fieldWidth_) * fieldHeight_ * 2) {}

namespace {
// Rows of pixels per part: enough to outweigh taking it, few enough to spread a level over the threads.
constexpr int kRowsPerPart = 8;
}  // namespace

void FrameInterpolator::computeField(RowPool& pool) {
  const InterpolationSettings& s = settings_;
  VxFlowPyramid pyramid;
  vx_flow_layout(pair_.data(), pair_.data() + frameBytes_, s.width, s.height, s.block, s.radius, s.levels,
                 field_.data(), scratch_.data(), &pyramid);
  // A level is complete before the next begins, because run waits for its parts. With 20 rows
  // there are 3 parts, the last one covering rows 16 to 19.
  for (int k = 0; k < pyramid.levels; ++k) {
    const int rows = pyramid.level[k].h;
    pool.run((rows + kRowsPerPart - 1) / kRowsPerPart, [&](int part) {
      vx_flow_make_rows(&pyramid, k, part * kRowsPerPart, std::min(rows, (part + 1) * kRowsPerPart));
    });
  }
  // One block row per part: the search's cost varies with the picture.
  for (int k = pyramid.levels - 1; k >= 0; --k)
    pool.run(pyramid.level[k].bh, [&](int part) { vx_flow_search_rows(&pyramid, k, part, part + 1); });
}

void FrameInterpolator::warp(RowPool& pool, double t, uint8_t* out) const {
  const InterpolationSettings& s = settings_;
  const uint8_t* a = pair_.data();
  const uint8_t* b = a + frameBytes_;
  pool.run((s.height + kRowsPerPart - 1) / kRowsPerPart, [&](int part) {
    vx_flow_warp_rows(a, b, s.width, s.height, field_.data(), fieldWidth_, fieldHeight_, s.block, t, out,
                      part * kRowsPerPart, (part + 1) * kRowsPerPart);
  });
}

}  // namespace vexmoor::media
