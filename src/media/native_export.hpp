// The export's encoder: composed frames (RGBA, straight alpha ignored) and the page's mixed sound (32-bit
// float, interleaved) encoded and muxed with the system's FFmpeg libraries at the settings' codec,
// container, size, frame rate, bit rate and quality.
//
// The file is written under a temporary name beside the chosen one and renamed to it by `finish`; a
// failed or abandoned export removes the temporary file, so nothing partial is ever left under the
// chosen name. Frames are converted with swscale from the caller's bytes into one kept frame of the
// encoder's format: nothing is allocated per frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/media_worker.hpp"

namespace vexmoor::media {

struct ExportSettings {
  std::string format = "mp4";     // "mp4", "mov", "webm"
  std::string codec = "h264";     // "h264", "h265", "vp9", "av1", "prores"
  std::string proresProfile = "hq";  // "hq" or "4444"
  int width = 1920;
  int height = 1080;
  double frameRate = 30;
  int64_t bitrateKbps = 0;        // 0: the quality decides (a constant-quality encode)
  int quality = 80;               // 50..100
  int keyframeInterval = 0;       // frames; 0: the encoder's own choice
  bool blueFirst = false;         // the frames' bytes come as BGRA rather than RGBA
  std::string audioCodec;         // "aac", "mp3", "wav" (PCM), "opus"; empty: no sound track
  int64_t audioBitrateKbps = 192;
  int sampleRate = 48000;
  int channels = 2;
  int bitDepth = 16;              // PCM: 16 or 24
};

// The libavcodec encoder that writes `codec`, or empty when the libraries have none of them.
std::string videoEncoderFor(const std::string& codec);
std::string audioEncoderFor(const std::string& codec, int bitDepth);

// Which export codecs each container can be written with here: {"mp4": ["h264", ...], ...}, from the
// encoders the libraries really have and what each container's muxer takes.
struct EncoderCapabilities {
  std::map<std::string, std::vector<std::string>> video;
  std::map<std::string, std::vector<std::string>> audio;
};
EncoderCapabilities encoderCapabilities();

// A quality of 50..100 as the encoder's constant-quality figure (CRF for x264/x265, CRF for VP9 and AV1,
// qscale for ProRes): 100 is the best.
int crfFor(const std::string& codec, int quality);

class ExportEncoder {
 public:
  ~ExportEncoder();
  ExportEncoder(const ExportEncoder&) = delete;
  ExportEncoder& operator=(const ExportEncoder&) = delete;

  // Opens the encoders and the temporary file beside `output`. Fails with why in words.
  static std::unique_ptr<ExportEncoder> open(const ExportSettings& settings, const std::filesystem::path& output,
                                             std::string& error);

  // Bytes each frame takes: width × height × 4 (RGBA, or BGRA where the settings say so).
  size_t frameBytes() const;
  // Encodes the next frame (frame n is shown from n / frameRate).
  Outcome addFrame(const uint8_t* rgba, size_t size);
  // Adds interleaved float samples (`frames` × channels values) of the mix at the settings' rate.
  Outcome addAudio(const float* samples, size_t frames);
  // Flushes the encoders, writes the index and renames the file to the chosen name.
  Outcome finish();
  // Stops and removes the temporary file (also done by the destructor of an unfinished export).
  void abandon();

  int64_t framesWritten() const { return frames_; }
  // The sound's channels (0 without a sound track).
  int audioChannels() const;
  const std::filesystem::path& outputPath() const { return output_; }
  const std::filesystem::path& temporaryPath() const { return temporary_; }

  struct State;

 private:
  ExportEncoder() = default;
  std::unique_ptr<State> state_;
  std::filesystem::path output_;
  std::filesystem::path temporary_;
  int64_t frames_ = 0;
  bool finished_ = false;
};

}  // namespace vexmoor::media
