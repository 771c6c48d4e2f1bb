#pragma once

// FFmpeg reading a file through an open descriptor (never by its path), and refusing every other file
// or address a container names.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace vexmoor::media {

// The file behind the descriptor, read with pread so that the descriptor's own offset does not matter.
struct FdSource {
  int fd = -1;
  int64_t position = 0;
  int64_t size = 0;
};

inline int readFd(void* opaque, uint8_t* buffer, int wanted) {
  auto* source = static_cast<FdSource*>(opaque);
  for (;;) {
    const ssize_t n = ::pread(source->fd, buffer, static_cast<size_t>(wanted), source->position);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(errno);
    if (n == 0) return AVERROR_EOF;
    source->position += n;
    return static_cast<int>(n);
  }
}

inline int64_t seekFd(void* opaque, int64_t offset, int whence) {
  auto* source = static_cast<FdSource*>(opaque);
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return source->size;
    case SEEK_SET:
      break;
    case SEEK_CUR:
      offset += source->position;
      break;
    case SEEK_END:
      offset += source->size;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  source->position = offset;
  return offset;
}

// A container that names other files or addresses (playlists, concatenation lists, external references)
// asks through this to open them: always refused.
inline int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

inline std::string errorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace vexmoor::media
