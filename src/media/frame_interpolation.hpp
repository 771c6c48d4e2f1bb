// In-between frames for slow motion, made natively: the page's flow kernel (src/wasm/flow, the same
// source and so the same vectors and pixels as its WebAssembly build) with its work shared out in
// rows between kept threads. A session holds one frame size and quality; its pair of frames, the
// kernel's scratch and the field are kept from pair to pair, so making a frame allocates nothing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vexmoor::media {

// Threads that run the parts of one piece of work at once, the calling thread among them; a part is
// taken by whichever thread is free, so parts of unequal cost even out. One piece of work at a time.
class RowPool {
 public:
  // `threads`: how many run the parts, the caller included (at least 1).
  explicit RowPool(unsigned threads);
  RowPool(const RowPool&) = delete;
  RowPool& operator=(const RowPool&) = delete;
  ~RowPool();

  unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

  // Calls work(part) for every part in [0, parts) and returns once every call has returned.
  template <typename Work>
  void run(int parts, const Work& work) {
    runParts(
        parts, [](const void* context, int part) { (*static_cast<const Work*>(context))(part); }, &work);
  }

 private:
  using Part = void (*)(const void*, int);
  void runParts(int parts, Part part, const void* context);
  // Runs parts of the work of `generation` while it has parts left untaken.
  void take(uint64_t generation, Part part, const void* context, int parts);
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  Part part_ = nullptr;
  const void* context_ = nullptr;
  int parts_ = 0;
  // The work's generation (high 32 bits) and its next untaken part (low 32 bits), taken together: a
  // thread that comes late for one piece of work never takes a part of the next.
  std::atomic<uint64_t> next_{0};
  std::atomic<int> done_{0};  // parts of the current work finished
  uint64_t generation_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// A frame size and the quality's matching settings (see INTERPOLATION_QUALITY_PRESETS in the page).
struct InterpolationSettings {
  int width = 0;
  int height = 0;
  int block = 0;
  int radius = 0;
  int levels = 0;
};

// Bounds on a session: frames up to 8K (8192 × 4320 pixels), blocks of 2 … 64, a search of up to
// 64 pixels, up to 8 pyramid levels.
inline constexpr int64_t kMaxInterpolationPixels = int64_t{8192} * 4320;
inline constexpr int kMaxInterpolationSide = 8192;

// Why the settings cannot be used, or nothing when they can.
std::optional<std::string> checkInterpolationSettings(const InterpolationSettings& settings);

class FrameInterpolator {
 public:
  // `settings` must have passed checkInterpolationSettings.
  explicit FrameInterpolator(const InterpolationSettings& settings);

  const InterpolationSettings& settings() const { return settings_; }
  size_t frameBytes() const { return frameBytes_; }
  // The pair's bytes, frame A then frame B (2 × frameBytes): written by the caller, then computeField.
  uint8_t* pair() { return pair_.data(); }
  // The field of the pair held (the level-0 vectors, dx then dy per block, blocks in row order).
  void computeField(RowPool& pool);
  const std::vector<float>& field() const { return field_; }
  int fieldWidth() const { return fieldWidth_; }
  int fieldHeight() const { return fieldHeight_; }
  // The frame at fraction t (0 … 1) of the pair along its field, into `out` (frameBytes RGBA bytes).
  void warp(RowPool& pool, double t, uint8_t* out) const;

 private:
  InterpolationSettings settings_;
  size_t frameBytes_;
  int fieldWidth_;
  int fieldHeight_;
  std::vector<uint8_t> pair_;
  std::vector<uint8_t> scratch_;
  std::vector<float> field_;
};

}  // namespace vexmoor::media
