// Probing and converting media files with the system's FFmpeg libraries, for files the page cannot read
// itself. Input always comes in as an open file descriptor that the caller has checked: the libraries are
// never given a name or address to open, and a container that asks to open further files (playlists,
// concatenation lists, references) is refused, so what a file says cannot make the worker read elsewhere.
//
// Conversions keep the source's sample rate and channel layout (7.1 included) and its frame timing.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vexmoor::media {

struct StreamInfo {
  int index = 0;              // in the container
  std::string type;           // "video", "audio", "subtitle", "data", "attachment"
  std::string codec;          // the libraries' codec name, e.g. "prores", "pcm_s16le"
  double duration = 0;        // seconds; 0 when the container does not say
  int width = 0;              // video
  int height = 0;             // video
  double frameRate = 0;       // video: the container's base frame rate
  int channels = 0;           // audio
  int sampleRate = 0;         // audio
  std::string channelLayout;  // audio, e.g. "stereo", "7.1"
};

struct ProbeResult {
  std::string container;  // the demuxer's name, e.g. "avi", "mov,mp4,m4a,3gp,3g2,mj2"
  double duration = 0;    // seconds
  int64_t size = 0;       // bytes
  std::vector<StreamInfo> streams;
};

// What a conversion makes.
enum class Target {
  Mp4,  // H.264 (8-bit 4:2:0) and AAC in MP4: the first video stream and the chosen (or first) audio stream
  Wav,  // the chosen (or first) audio stream as 32-bit float WAV
};

struct ConvertRequest {
  Target target = Target::Mp4;
  std::optional<int> audioTrack;  // the n-th audio stream (0-based), not the container's stream index
};

struct Outcome {
  bool ok = false;
  bool cancelled = false;
  std::string error;  // when not ok: what went wrong, in words
};

// Reads what the file holds. Fails with an error text when the file is not media the libraries read.
Outcome probe(int fd, ProbeResult& result);

// Converts the file read from `fd` into `output` (created or replaced). `progress` gets fractions 0..1,
// rising, at most about a hundred times; `cancel` is polled throughout, and a cancelled conversion removes
// what it wrote. A failed one removes it as well.
Outcome convert(int fd, const std::filesystem::path& output, const ConvertRequest& request,
                const std::function<void(double)>& progress, const std::atomic<bool>& cancel);

// Stabilisation with vid.stab, in two passes over a range of the file: the first measures the camera's
// motion into a transforms file, the second re-encodes the range with the smoothed motion taken out.
struct StabilizeRequest {
  double strength = 50;            // 0..100
  std::string cropMode = "auto";   // "auto" zooms in to hide the moving borders
  std::optional<double> inPoint;   // the range in source seconds; the whole file without one
  std::optional<double> outPoint;
};

// Both passes' command lines, as ffmpeg would take them, with the working files named "input.mp4",
// "transforms.trf" and "output.mp4" (a run's own folder holds the last two).
struct VidstabArguments {
  std::vector<std::string> detect;
  std::vector<std::string> transform;
};
VidstabArguments vidstabArguments(const StabilizeRequest& request);

enum class StabilizeStage { Detecting, Stabilizing };

// Runs both passes over the file read from `fd`, writing "transforms.trf" and "output.mp4" into `folder`
// (which must exist and belong to this run alone). `progress` gets each pass's fractions 0..1; `cancel`
// is polled throughout. A cancelled or failed run leaves neither file; a finished one leaves only
// "output.mp4" (H.264, starting at the range's start; the sound is copied where MP4 holds its codec).
Outcome stabilize(int fd, const std::filesystem::path& folder, const StabilizeRequest& request,
                  const std::function<void(StabilizeStage, double)>& progress, const std::atomic<bool>& cancel);

// A waveform: per bin of 1/binsPerSecond seconds, the largest magnitude over every channel (full scale
// 1) and the mean square, of the sound as decoded (no resampling, no mixing). A frame at t seconds (from
// the container's start) falls into bin floor(t * binsPerSecond), the last bin taking what lies beyond.
struct WaveformRequest {
  double binsPerSecond = 100;
  // How long the sound is taken to be: ceil(duration * binsPerSecond) bins. Without it the bins end
  // with the decoded sound.
  std::optional<double> duration;
  std::optional<int> audioTrack;  // the n-th audio stream (0-based); the first without it
};

// The most bins a waveform has (at 100 a second, more than a day of sound).
inline constexpr int64_t kMaxWaveformBins = int64_t{1} << 23;

struct Levels {
  double binsPerSecond = 0;
  std::vector<float> peaks;
  std::vector<double> sums;    // of squares
  std::vector<double> counts;  // samples (frames times channels)
  std::vector<float> rms() const;
};

// Decodes the chosen audio stream of the file read from `fd` into `levels`. `progress` gets fractions
// 0..1, rising, at most about a hundred times; `cancel` is polled throughout.
Outcome waveform(int fd, const WaveformRequest& request, Levels& levels, const std::function<void(double)>& progress,
                 const std::atomic<bool>& cancel);

// The MIME type of what `target` makes.
const char* mimeTypeOf(Target target);

}  // namespace vexmoor::media
