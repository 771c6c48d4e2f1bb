// The export's encoder: composed frames (RGBA, straight alpha ignored) and the page's mixed sound (32-bit
// float, interleaved) encoded and muxed with the system's FFmpeg libraries at the settings' codec,
// container, size, frame rate, bit rate and quality.
//
// The file is written under a temporary name beside the chosen one and renamed to it by `finish`; a
// failed or abandoned export removes the temporary file, so nothing partial is ever left under the
// chosen name. Frames are converted with swscale from the caller's bytes into a kept picture of the
// encoder's format: nothing is allocated per frame. Callers that receive frames on several threads
// convert each on its own thread with a converter of their own (`PictureConverter`) and hand the
// encoder the converted picture, so that only the encoding itself is done one frame after another.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/media_worker.hpp"

struct AVFrame;
struct SwsContext;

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
  // The frames may come as I420 planes (BT.709 at limited range, converted by the page) where the
  // encoder takes 4:2:0 pictures: half the bytes of RGBA. Elsewhere they come as RGBA (or BGRA).
  bool planesWanted = false;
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

// What a converted picture is: the encoder's size and pixel format, and how the frames' bytes come.
struct PictureFormat {
  int width = 0;
  int height = 0;
  int pixelFormat = -1;  // an AVPixelFormat
  bool blueFirst = false;
  bool planes = false;  // the frames come as I420 planes, back to back, rows unpadded
};

// Converts frames (RGBA or BGRA, sRGB at full range) into one kept picture of the encoder's format
// (BT.709 at limited range), or copies I420 planes into it. Not shared between threads: each
// converting thread has one of its own.
class PictureConverter {
 public:
  ~PictureConverter();
  PictureConverter(const PictureConverter&) = delete;
  PictureConverter& operator=(const PictureConverter&) = delete;

  // Null, with why in words, where the conversion cannot be set up.
  static std::unique_ptr<PictureConverter> make(const PictureFormat& format, std::string& error);

  size_t frameBytes() const { return frameBytesOf(format_); }
  static size_t frameBytesOf(const PictureFormat& format);
  // Converts a whole frame into the kept picture.
  Outcome convert(const uint8_t* pixels, size_t size);
  // The picture the last conversion wrote.
  AVFrame* picture() const { return picture_; }

 private:
  PictureConverter() = default;
  PictureFormat format_;
  ::SwsContext* scaler_ = nullptr;
  AVFrame* picture_ = nullptr;
};

class ExportEncoder {
 public:
  ~ExportEncoder();
  ExportEncoder(const ExportEncoder&) = delete;
  ExportEncoder& operator=(const ExportEncoder&) = delete;

  // Opens the encoders and the temporary file beside `output`. Fails with why in words.
  static std::unique_ptr<ExportEncoder> open(const ExportSettings& settings, const std::filesystem::path& output,
                                             std::string& error);

  // Bytes each frame takes: width × height × 4 (RGBA, or BGRA where the settings say so), or
  // width × height × 3 / 2 where the frames come as I420 planes.
  size_t frameBytes() const;
  // Whether the frames come as I420 planes (the settings wanted them and the encoder takes 4:2:0).
  bool takesPlanes() const { return pictureFormat_.planes; }
  // The pictures `addPicture` takes.
  const PictureFormat& pictureFormat() const { return pictureFormat_; }
  // Encodes the next frame (frame n is shown from n / frameRate).
  Outcome addFrame(const uint8_t* rgba, size_t size);
  // Encodes the next frame from a picture converted beforehand (of `pictureFormat()`); once this returns
  // the caller may convert the next frame into it.
  Outcome addPicture(AVFrame* picture);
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
  PictureFormat pictureFormat_;
  int64_t frames_ = 0;
  bool finished_ = false;
};

}  // namespace vexmoor::media
