// The interpolation plug-in: in-between frames for slow motion made natively ("plugin:interpolation|…"),
// with the frames carried as request bodies on the local scheme.
//
// Commands (every argument is checked; a bad one is refused with an error reply):
//   open {width, height, block, radius, levels} -> {session, frameBytes, upload}   a session for frames of
//                                  that size matched at that quality (see checkInterpolationSettings); at
//                                  most kMaxInterpolationSessions at once. `upload`: the session's own
//                                  address with a random token only this reply carries
//   close {session}                -> null; requests under way finish first
// On the local scheme, POSTed to the session's address:
//   <upload>/pair                  body: frame A then frame B, 2 × frameBytes RGBA bytes; answered with their
//                                  field once it is computed: ⌈width / block⌉ × ⌈height / block⌉ vectors, dx
//                                  then dy as 32-bit floats in the machine's order, blocks in row order. The
//                                  session holds the pair until the next one
//   <upload>/frame/<t>             no body; answered with the frameBytes RGBA bytes of the frame at fraction
//                                  t (a decimal number, 0 … 1) between the held pair
// A request for a session that is not open, or without its token, is refused alike (403); a body of
// another length (422) or a frame before any pair (409) is refused with why in words.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "media/frame_interpolation.hpp"
#include "shell/ipc.hpp"
#include "shell/uploads.hpp"

namespace vexmoor {

inline constexpr const char* kInterpolationUploadPrefix = "/interpolation/";
inline constexpr size_t kMaxInterpolationSessions = 4;

class InterpolationPlugin : public CommandModule {
 public:
  // `threads`: how many make a frame (0: one per processor this process may run on).
  explicit InterpolationPlugin(std::shared_ptr<UploadRoutes> uploads, unsigned threads = 0);
  ~InterpolationPlugin() override;
  void call(const std::string& command, const CommandCall& call, Responder responder) override;

 private:
  struct Session;
  void open(const CommandCall& call, const Responder& responder);
  SchemeResponse upload(std::string_view path, const platform::SchemeUpload& upload);
  media::RowPool& pool();

  std::shared_ptr<UploadRoutes> uploads_;
  unsigned threads_;
  std::mutex mutex_;
  int next_ = 1;
  std::map<int, std::shared_ptr<Session>> sessions_;
  // Started with the first session; one piece of work at a time.
  std::mutex poolMutex_;
  std::unique_ptr<media::RowPool> pool_;
};

}  // namespace vexmoor
