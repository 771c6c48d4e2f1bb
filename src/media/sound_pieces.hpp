// Stretches ("pieces") of a long file's sound decoded natively, so the page plays a long file from
// pieces around the playhead where its own decoders cannot read the codec (WebKitGTK has no MP3 or
// Vorbis decoder for scripts), and never decodes the file whole.
//
// The sound plug-in ("plugin:sound|<command>"):
//   open {file: {name, size, sample}, stream?} -> {session, channels, sampleRate, duration, upload}
//                                  a session on the n-th audio stream (0-based, the first without one) of a
//                                  file the user chose through the page's file input, described as the media
//                                  plug-in's `create` takes it and checked the same way (InputPicks): the page
//                                  names no path. At most kMaxSoundSessions at once. `upload`: the session's
//                                  own address with a random token only this reply carries
//   close {session}                -> null; requests under way finish first
// On the local scheme, POSTed (no body) to the session's address:
//   <upload>/piece/<first>/<frames>/<rate>   answered with `frames` frames of the stream from frame `first`
//                                  at `rate` frames a second (at most kMaxPieceFrames), interleaved 32-bit
//                                  floats in the machine's order, `channels` to a frame; silence where the
//                                  stream has no sound. A piece that starts where the session's last one
//                                  ended goes on decoding from there (decoder and resampler run on), so
//                                  pieces asked in order join sample for sample as one decode would.
// A request for a session that is not open, or without its token, is refused (403); bad numbers (422).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/input_picks.hpp"
#include "shell/ipc.hpp"
#include "shell/uploads.hpp"

namespace vexmoor {

namespace media {

// One audio stream of an open file, decoded in pieces at any rate (the source's channels, at most 8).
class PieceDecoder {
 public:
  PieceDecoder();
  ~PieceDecoder();
  PieceDecoder(const PieceDecoder&) = delete;
  PieceDecoder& operator=(const PieceDecoder&) = delete;

  // Opens the n-th audio stream of the file behind `fd` (kept open by the caller for the decoder's life).
  // Empty on success, else why in words.
  std::string open(int fd, int nth);

  int channels() const;
  int sourceRate() const;
  double duration() const;

  // Frames [first, first + frames) at `rate` into `out` (frames × channels() floats, interleaved).
  // Empty on success, else why in words.
  std::string decode(int64_t first, int64_t frames, int rate, float* out);

  // How many decodes started from a seek (the others went on from the piece before).
  int64_t seeks() const { return seeks_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  int64_t seeks_ = 0;
};

}  // namespace media

inline constexpr const char* kSoundUploadPrefix = "/sound/";
inline constexpr size_t kMaxSoundSessions = 64;
// About 87 s at 48 kHz: the most one request answers (the page asks longer stretches in several).
inline constexpr int64_t kMaxPieceFrames = int64_t{1} << 22;
inline constexpr int kMaxPieceRate = 384000;

class SoundPiecesPlugin : public CommandModule {
 public:
  SoundPiecesPlugin(std::shared_ptr<const InputPicks> picks, std::shared_ptr<UploadRoutes> uploads);
  ~SoundPiecesPlugin() override;
  void call(const std::string& command, const CommandCall& call, Responder responder) override;

 private:
  struct Session;
  void open(const CommandCall& call, const Responder& responder);
  SchemeResponse piece(std::string_view path, const platform::SchemeUpload& upload);

  std::shared_ptr<const InputPicks> picks_;
  std::shared_ptr<UploadRoutes> uploads_;
  std::mutex mutex_;
  int next_ = 1;
  std::map<int, std::shared_ptr<Session>> sessions_;
  // Opening reads the file (its streams): off the calling thread. Stopped first in the destructor.
  std::unique_ptr<BackgroundWorker> opening_ = std::make_unique<BackgroundWorker>();
};

}  // namespace vexmoor
