#include "media/media_worker.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace vexmoor::media {

namespace {

namespace fs = std::filesystem;

std::string errorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

Outcome failure(std::string error) { return Outcome{false, false, std::move(error)}; }

// The file behind the descriptor, read with pread so that the descriptor's own offset does not matter.
struct FdSource {
  int fd = -1;
  int64_t position = 0;
  int64_t size = 0;
};

int readFd(void* opaque, uint8_t* buffer, int wanted) {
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

int64_t seekFd(void* opaque, int64_t offset, int whence) {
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
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

int interrupted(void* cancel) { return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0; }

struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoFree {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// The opened input: the container read through the descriptor.
class Input {
 public:
  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() {
    avformat_close_input(&format_);
    if (io_) {
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
  }

  std::string open(int fd, const std::atomic<bool>* cancel) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::string("cannot read the file: ") + std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return "not a file";
    source_ = FdSource{fd, 0, static_cast<int64_t>(info.st_size)};
    constexpr int kBufferSize = 256 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) return "out of memory";
    io_ = avio_alloc_context(buffer, kBufferSize, 0, &source_, readFd, nullptr, seekFd);
    if (!io_) {
      av_free(buffer);
      return "out of memory";
    }
    format_ = avformat_alloc_context();
    if (!format_) return "out of memory";
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    format_->io_open = refuseNestedOpen;
    if (cancel) format_->interrupt_callback = AVIOInterruptCB{interrupted, const_cast<std::atomic<bool>*>(cancel)};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "", 0);
    int code = avformat_open_input(&format_, "", nullptr, &options);
    av_dict_free(&options);
    if (code < 0) {
      format_ = nullptr;  // freed by the failed open
      return "not a media file the converter reads (" + errorText(code) + ")";
    }
    code = avformat_find_stream_info(format_, nullptr);
    if (code < 0) return "cannot read the streams of the file (" + errorText(code) + ")";
    return {};
  }

  AVFormatContext* format() const { return format_; }
  int64_t size() const { return source_.size; }

 private:
  FdSource source_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
};

double secondsOf(int64_t value, AVRational base) {
  return value == AV_NOPTS_VALUE ? 0 : static_cast<double>(value) * av_q2d(base);
}

std::string layoutName(const AVChannelLayout& layout) {
  char text[128] = {};
  if (av_channel_layout_describe(&layout, text, sizeof text) < 0) return {};
  return text;
}

bool isPicture(const AVStream* stream) {
  return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// The n-th audio stream's index in the container, or -1.
int audioStreamIndex(const AVFormatContext* format, int nth) {
  int seen = 0;
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && seen++ == nth) return static_cast<int>(i);
  return -1;
}

int videoStreamIndex(const AVFormatContext* format) {
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (isPicture(format->streams[i])) return static_cast<int>(i);
  return -1;
}

CodecContext openDecoder(const AVStream* stream, std::string& error) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) {
    error = std::string("no decoder for ") + avcodec_get_name(stream->codecpar->codec_id);
    return nullptr;
  }
  CodecContext context(avcodec_alloc_context3(codec));
  if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) {
    error = "cannot set up the decoder";
    return nullptr;
  }
  context->pkt_timebase = stream->time_base;
  context->thread_count = 0;
  if (const int code = avcodec_open2(context.get(), codec, nullptr); code < 0) {
    error = std::string("cannot open the ") + codec->name + " decoder (" + errorText(code) + ")";
    return nullptr;
  }
  return context;
}

// The channel layout the encoder is given: the source's when the encoder takes it, else one of the same
// channel count it takes, else the encoder's first.
AVChannelLayout encoderLayout(const AVCodec* codec, const AVChannelLayout& source) {
  AVChannelLayout wanted{};
  if (source.order == AV_CHANNEL_ORDER_UNSPEC || source.order == AV_CHANNEL_ORDER_CUSTOM)
    av_channel_layout_default(&wanted, source.nb_channels);
  else
    av_channel_layout_copy(&wanted, &source);
  if (!codec->ch_layouts) return wanted;
  const AVChannelLayout* sameCount = nullptr;
  for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels != 0; ++l) {
    if (av_channel_layout_compare(l, &wanted) == 0) return wanted;
    if (!sameCount && l->nb_channels == wanted.nb_channels) sameCount = l;
  }
  av_channel_layout_uninit(&wanted);
  AVChannelLayout chosen{};
  av_channel_layout_copy(&chosen, sameCount ? sameCount : codec->ch_layouts);
  return chosen;
}

// One conversion: the input, the output file and what goes between them.
class Conversion {
 public:
  Conversion(Input& input, const fs::path& output, const ConvertRequest& request,
             const std::function<void(double)>& progress, const std::atomic<bool>& cancel)
      : input_(input), outputPath_(output), request_(request), progress_(progress), cancel_(cancel) {}
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  ~Conversion() {
    if (output_) {
      if (output_->pb) avio_closep(&output_->pb);
      avformat_free_context(output_);
    }
  }

  Outcome run() {
    AVFormatContext* in = input_.format();
    const int nth = request_.audioTrack.value_or(0);
    audioIndex_ = audioStreamIndex(in, nth);
    if (request_.audioTrack && audioIndex_ < 0)
      return failure("the file has no audio track " + std::to_string(nth + 1));
    if (request_.target == Target::Mp4) videoIndex_ = videoStreamIndex(in);
    if (request_.target == Target::Wav && audioIndex_ < 0) return failure("the file holds no sound");
    if (videoIndex_ < 0 && audioIndex_ < 0) return failure("the file holds no picture and no sound");
    startTime_ = in->start_time == AV_NOPTS_VALUE ? 0 : in->start_time;
    duration_ = in->duration > 0 ? static_cast<double>(in->duration) / AV_TIME_BASE : 0;

    const bool mp4 = request_.target == Target::Mp4;
    if (const int code = avformat_alloc_output_context2(&output_, nullptr, mp4 ? "mp4" : "wav", nullptr); code < 0)
      return failure("cannot set up the output (" + errorText(code) + ")");
    std::string error;
    if (videoIndex_ >= 0 && !(error = openVideo()).empty()) return failure(error);
    if (audioIndex_ >= 0 && !(error = openAudio()).empty()) return failure(error);
    if (const int code = avio_open(&output_->pb, outputPath_.c_str(), AVIO_FLAG_WRITE); code < 0)
      return failure("cannot write the converted file (" + errorText(code) + ")");
    AVDictionary* options = nullptr;
    if (!mp4) av_dict_set(&options, "rf64", "auto", 0);  // WAV beyond 4 GiB
    const int written = avformat_write_header(output_, &options);
    av_dict_free(&options);
    if (written < 0) return failure("cannot write the converted file (" + errorText(written) + ")");

    Packet packet(av_packet_alloc());
    if (!packet) return failure("out of memory");
    for (;;) {
      if (cancel_.load()) return cancelled();
      const int code = av_read_frame(in, packet.get());
      if (code == AVERROR_EOF) break;
      if (code < 0) {
        if (cancel_.load()) return cancelled();
        if (code == AVERROR(EAGAIN)) continue;
        break;  // a read error past what could be read ends the input, as its end does
      }
      const int index = packet->stream_index;
      if (index == videoIndex_ || index == audioIndex_) report(packet->pts, in->streams[index]->time_base);
      if (index == videoIndex_)
        error = decode(video_.decoder.get(), packet.get(), [this](AVFrame* f) { return encodeVideo(f); });
      else if (index == audioIndex_)
        error = decode(audio_.decoder.get(), packet.get(), [this](AVFrame* f) { return encodeAudio(f); });
      av_packet_unref(packet.get());
      if (!error.empty()) return failure(error);
    }
    if (videoIndex_ >= 0) {
      error = decode(video_.decoder.get(), nullptr, [this](AVFrame* f) { return encodeVideo(f); });
      if (error.empty()) error = encode(video_.encoder.get(), video_.stream, nullptr);
      if (!error.empty()) return failure(error);
    }
    if (audioIndex_ >= 0) {
      error = decode(audio_.decoder.get(), nullptr, [this](AVFrame* f) { return encodeAudio(f); });
      if (error.empty()) error = drainAudio(true);
      if (error.empty()) error = encode(audio_.encoder.get(), audio_.stream, nullptr);
      if (!error.empty()) return failure(error);
    }
    if (cancel_.load()) return cancelled();
    if (framesOut_ == 0) return failure("nothing in the file could be decoded");
    if (const int code = av_write_trailer(output_); code < 0)
      return failure("cannot finish the converted file (" + errorText(code) + ")");
    if (const int code = avio_closep(&output_->pb); code < 0)
      return failure("cannot finish the converted file (" + errorText(code) + ")");
    if (progress_) progress_(1.0);
    return Outcome{true, false, {}};
  }

 private:
  struct VideoPath {
    CodecContext decoder;
    CodecContext encoder;
    AVStream* stream = nullptr;
    std::unique_ptr<SwsContext, SwsFree> scaler;
    Frame scaled;  // reused for every frame
    int64_t lastPts = AV_NOPTS_VALUE;
  };
  struct AudioPath {
    CodecContext decoder;
    CodecContext encoder;
    AVStream* stream = nullptr;
    std::unique_ptr<SwrContext, SwrFree> resampler;
    std::unique_ptr<AVAudioFifo, FifoFree> fifo;
    Frame chunk;  // reused for every encoder frame
    int frameSize = 0;
    int64_t nextPts = AV_NOPTS_VALUE;
  };

  Outcome cancelled() { return Outcome{false, true, "cancelled"}; }

  void report(int64_t pts, AVRational base) {
    if (!progress_ || duration_ <= 0 || pts == AV_NOPTS_VALUE) return;
    const double at = (secondsOf(pts, base) - static_cast<double>(startTime_) / AV_TIME_BASE) / duration_;
    const double fraction = std::clamp(at, 0.0, 0.99);
    if (fraction < reported_ + 0.01) return;
    reported_ = fraction;
    progress_(fraction);
  }

  std::string openVideo() {
    AVStream* source = input_.format()->streams[videoIndex_];
    std::string error;
    video_.decoder = openDecoder(source, error);
    if (!video_.decoder) return error;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return "the H.264 encoder is missing";
    video_.encoder.reset(avcodec_alloc_context3(codec));
    AVCodecContext* e = video_.encoder.get();
    const AVCodecContext* d = video_.decoder.get();
    // 4:2:0 needs even sizes.
    e->width = d->width & ~1;
    e->height = d->height & ~1;
    if (e->width <= 0 || e->height <= 0) return "the picture has no size";
    e->pix_fmt = AV_PIX_FMT_YUV420P;
    e->sample_aspect_ratio = d->sample_aspect_ratio;
    AVRational rate = av_guess_frame_rate(input_.format(), source, nullptr);
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{30, 1};
    e->framerate = rate;
    e->time_base = source->time_base;
    e->color_range = d->color_range;
    e->color_primaries = d->color_primaries;
    e->color_trc = d->color_trc;
    e->colorspace = d->colorspace;
    e->thread_count = 0;
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set(&options, "crf", "18", 0);
    const int code = avcodec_open2(e, codec, &options);
    av_dict_free(&options);
    if (code < 0) return "cannot open the H.264 encoder (" + errorText(code) + ")";
    video_.stream = avformat_new_stream(output_, nullptr);
    if (!video_.stream || avcodec_parameters_from_context(video_.stream->codecpar, e) < 0)
      return "cannot set up the output's picture";
    video_.stream->time_base = e->time_base;
    video_.stream->avg_frame_rate = rate;
    video_.stream->sample_aspect_ratio = e->sample_aspect_ratio;
    // The source's orientation stays.
    if (const uint8_t* matrix = av_stream_get_side_data(source, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
      if (uint8_t* copy = av_stream_new_side_data(video_.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)))
        std::memcpy(copy, matrix, 9 * sizeof(int32_t));
    }
    video_.scaled.reset(av_frame_alloc());
    video_.scaled->format = e->pix_fmt;
    video_.scaled->width = e->width;
    video_.scaled->height = e->height;
    if (av_frame_get_buffer(video_.scaled.get(), 0) < 0) return "out of memory";
    return {};
  }

  std::string openAudio() {
    AVStream* source = input_.format()->streams[audioIndex_];
    std::string error;
    audio_.decoder = openDecoder(source, error);
    if (!audio_.decoder) return error;
    const AVCodecContext* d = audio_.decoder.get();
    if (d->sample_rate <= 0 || d->ch_layout.nb_channels <= 0) return "the sound has no sample rate or channels";
    const bool mp4 = request_.target == Target::Mp4;
    const AVCodec* codec = avcodec_find_encoder(mp4 ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_F32LE);
    if (!codec) return mp4 ? "the AAC encoder is missing" : "the WAV encoder is missing";
    audio_.encoder.reset(avcodec_alloc_context3(codec));
    AVCodecContext* e = audio_.encoder.get();
    e->sample_fmt = mp4 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    e->sample_rate = d->sample_rate;
    AVChannelLayout layout = encoderLayout(codec, d->ch_layout);
    av_channel_layout_copy(&e->ch_layout, &layout);
    av_channel_layout_uninit(&layout);
    e->time_base = AVRational{1, e->sample_rate};
    if (mp4) e->bit_rate = std::min<int64_t>(int64_t{64000} * e->ch_layout.nb_channels, 512000);
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int code = avcodec_open2(e, codec, nullptr); code < 0)
      return std::string("cannot open the ") + codec->name + " encoder (" + errorText(code) + ")";
    audio_.stream = avformat_new_stream(output_, nullptr);
    if (!audio_.stream || avcodec_parameters_from_context(audio_.stream->codecpar, e) < 0)
      return "cannot set up the output's sound";
    audio_.stream->time_base = e->time_base;
    audio_.frameSize = e->frame_size > 0 ? e->frame_size : 4096;
    audio_.fifo.reset(av_audio_fifo_alloc(e->sample_fmt, e->ch_layout.nb_channels, audio_.frameSize * 4));
    audio_.chunk.reset(av_frame_alloc());
    if (!audio_.fifo || !audio_.chunk) return "out of memory";
    return {};
  }

  // Sends one packet (null: the end) and hands every frame out; undecodable data is skipped, as a player
  // skips it.
  template <typename Sink>
  std::string decode(AVCodecContext* decoder, const AVPacket* packet, Sink&& sink) {
    int code = avcodec_send_packet(decoder, packet);
    if (code < 0 && code != AVERROR(EAGAIN) && code != AVERROR_EOF) {
      ++decodeErrors_;
      if (packet) return {};
    }
    Frame frame(av_frame_alloc());
    if (!frame) return "out of memory";
    for (;;) {
      code = avcodec_receive_frame(decoder, frame.get());
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
      if (code < 0) {
        ++decodeErrors_;
        return {};
      }
      std::string error = sink(frame.get());
      av_frame_unref(frame.get());
      if (!error.empty()) return error;
    }
  }

  std::string encode(AVCodecContext* encoder, AVStream* stream, const AVFrame* frame) {
    int code = avcodec_send_frame(encoder, frame);
    if (code < 0 && code != AVERROR_EOF)
      return std::string("the ") + encoder->codec->name + " encoder failed (" + errorText(code) + ")";
    Packet packet(av_packet_alloc());
    if (!packet) return "out of memory";
    for (;;) {
      code = avcodec_receive_packet(encoder, packet.get());
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
      if (code < 0) return std::string("the ") + encoder->codec->name + " encoder failed (" + errorText(code) + ")";
      packet->stream_index = stream->index;
      av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
      code = av_interleaved_write_frame(output_, packet.get());
      if (code < 0) return "cannot write the converted file (" + errorText(code) + ")";
    }
  }

  std::string encodeVideo(AVFrame* frame) {
    AVCodecContext* e = video_.encoder.get();
    const AVStream* source = input_.format()->streams[videoIndex_];
    int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE)
      pts = video_.lastPts == AV_NOPTS_VALUE ? 0 : video_.lastPts + 1;
    else
      pts -= av_rescale_q(startTime_, AV_TIME_BASE_Q, source->time_base);
    if (video_.lastPts != AV_NOPTS_VALUE && pts <= video_.lastPts) return {};  // a repeated time: dropped
    video_.lastPts = pts;
    video_.scaler.reset(sws_getCachedContext(video_.scaler.release(), frame->width, frame->height,
                                             static_cast<AVPixelFormat>(frame->format), e->width, e->height, e->pix_fmt,
                                             SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!video_.scaler) return "cannot convert the picture's format";
    AVFrame* out = video_.scaled.get();
    if (av_frame_make_writable(out) < 0) return "out of memory";
    sws_scale(video_.scaler.get(), frame->data, frame->linesize, 0, frame->height, out->data, out->linesize);
    out->pts = pts;
    ++framesOut_;
    return encode(e, video_.stream, out);
  }

  std::string encodeAudio(AVFrame* frame) {
    AVCodecContext* e = audio_.encoder.get();
    if (!audio_.resampler) {
      AVChannelLayout in{};
      if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, frame->ch_layout.nb_channels);
      else
        av_channel_layout_copy(&in, &frame->ch_layout);
      SwrContext* swr = nullptr;
      const int code = swr_alloc_set_opts2(&swr, &e->ch_layout, e->sample_fmt, e->sample_rate, &in,
                                           static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&in);
      audio_.resampler.reset(swr);
      if (code < 0 || swr_init(swr) < 0) return "cannot convert the sound's format";
      const AVStream* source = input_.format()->streams[audioIndex_];
      const int64_t first = frame->best_effort_timestamp == AV_NOPTS_VALUE ? 0 : frame->best_effort_timestamp;
      audio_.nextPts = std::max<int64_t>(0, av_rescale_q(first, source->time_base, e->time_base) -
                                                av_rescale_q(startTime_, AV_TIME_BASE_Q, e->time_base));
    }
    const int room = swr_get_out_samples(audio_.resampler.get(), frame->nb_samples);
    if (room < 0) return "cannot convert the sound's format";
    if (av_audio_fifo_realloc(audio_.fifo.get(), av_audio_fifo_size(audio_.fifo.get()) + room) < 0)
      return "out of memory";
    if (!resampled(frame, room)) return "cannot convert the sound's format";
    ++framesOut_;
    return drainAudio(false);
  }

  // Resamples the frame (null: what the resampler still holds) into the queue.
  bool resampled(const AVFrame* frame, int room) {
    AVCodecContext* e = audio_.encoder.get();
    uint8_t** buffer = nullptr;
    if (av_samples_alloc_array_and_samples(&buffer, nullptr, e->ch_layout.nb_channels, std::max(room, 1), e->sample_fmt,
                                           0) < 0)
      return false;
    const int n =
        swr_convert(audio_.resampler.get(), buffer, room,
                    frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, frame ? frame->nb_samples : 0);
    bool ok = n >= 0;
    if (n > 0) ok = av_audio_fifo_write(audio_.fifo.get(), reinterpret_cast<void**>(buffer), n) == n;
    av_freep(&buffer[0]);
    av_freep(&buffer);
    return ok;
  }

  // Encodes whole encoder frames from the queue; at the end also what the resampler holds and the rest.
  std::string drainAudio(bool end) {
    if (!audio_.resampler) return {};
    AVCodecContext* e = audio_.encoder.get();
    if (end) {
      const int room = swr_get_out_samples(audio_.resampler.get(), 0);
      if (room > 0) {
        if (av_audio_fifo_realloc(audio_.fifo.get(), av_audio_fifo_size(audio_.fifo.get()) + room) < 0)
          return "out of memory";
        if (!resampled(nullptr, room)) return "cannot convert the sound's format";
      }
    }
    AVFrame* chunk = audio_.chunk.get();
    while (av_audio_fifo_size(audio_.fifo.get()) >= audio_.frameSize ||
           (end && av_audio_fifo_size(audio_.fifo.get()) > 0)) {
      const int n = std::min(audio_.frameSize, av_audio_fifo_size(audio_.fifo.get()));
      if (chunk->nb_samples != n || !chunk->buf[0] || av_frame_make_writable(chunk) < 0) {
        av_frame_unref(chunk);
        chunk->nb_samples = n;
        chunk->format = e->sample_fmt;
        chunk->sample_rate = e->sample_rate;
        if (av_channel_layout_copy(&chunk->ch_layout, &e->ch_layout) < 0 || av_frame_get_buffer(chunk, 0) < 0)
          return "out of memory";
      }
      if (av_audio_fifo_read(audio_.fifo.get(), reinterpret_cast<void**>(chunk->data), n) != n)
        return "cannot convert the sound's format";
      chunk->pts = audio_.nextPts;
      audio_.nextPts += n;
      if (std::string error = encode(e, audio_.stream, chunk); !error.empty()) return error;
    }
    return {};
  }

  Input& input_;
  fs::path outputPath_;
  const ConvertRequest& request_;
  const std::function<void(double)>& progress_;
  const std::atomic<bool>& cancel_;
  AVFormatContext* output_ = nullptr;
  int videoIndex_ = -1;
  int audioIndex_ = -1;
  int64_t startTime_ = 0;
  double duration_ = 0;
  double reported_ = 0;
  int64_t framesOut_ = 0;
  int64_t decodeErrors_ = 0;
  VideoPath video_;
  AudioPath audio_;
};

// The libraries write only errors to standard error; their per-run statistics would fill the shell's log.
void quietLibraries() {
  static const bool once = [] {
    av_log_set_level(AV_LOG_ERROR);
    return true;
  }();
  (void)once;
}

}  // namespace

Outcome probe(int fd, ProbeResult& result) {
  quietLibraries();
  Input input;
  if (std::string error = input.open(fd, nullptr); !error.empty()) return failure(error);
  const AVFormatContext* format = input.format();
  result = ProbeResult{};
  result.container = format->iformat->name;
  result.size = input.size();
  result.duration = format->duration > 0 ? static_cast<double>(format->duration) / AV_TIME_BASE : 0;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    const AVCodecParameters* p = stream->codecpar;
    StreamInfo info;
    info.index = static_cast<int>(i);
    const char* type = av_get_media_type_string(p->codec_type);
    info.type = type ? type : "unknown";
    info.codec = avcodec_get_name(p->codec_id);
    info.duration = stream->duration > 0 ? secondsOf(stream->duration, stream->time_base) : 0;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
      info.width = p->width;
      info.height = p->height;
      const AVRational rate = stream->r_frame_rate.num > 0 ? stream->r_frame_rate : stream->avg_frame_rate;
      info.frameRate = rate.den > 0 ? av_q2d(rate) : 0;
    } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
      info.channels = p->ch_layout.nb_channels;
      info.sampleRate = p->sample_rate;
      // A layout the file leaves open is named as a conversion lays it out (the usual one for the count).
      if (p->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        AVChannelLayout usual{};
        av_channel_layout_default(&usual, p->ch_layout.nb_channels);
        info.channelLayout = layoutName(usual);
        av_channel_layout_uninit(&usual);
      } else {
        info.channelLayout = layoutName(p->ch_layout);
      }
    }
    result.streams.push_back(std::move(info));
  }
  return Outcome{true, false, {}};
}

Outcome convert(int fd, const fs::path& output, const ConvertRequest& request,
                const std::function<void(double)>& progress, const std::atomic<bool>& cancel) {
  quietLibraries();
  Outcome outcome;
  {
    Input input;
    if (std::string error = input.open(fd, &cancel); !error.empty())
      outcome = cancel.load() ? Outcome{false, true, "cancelled"} : failure(error);
    else
      outcome = Conversion(input, output, request, progress, cancel).run();
  }
  if (!outcome.ok) {
    std::error_code ignored;
    fs::remove(output, ignored);
  }
  return outcome;
}

const char* mimeTypeOf(Target target) { return target == Target::Wav ? "audio/wav" : "video/mp4"; }

}  // namespace vexmoor::media
