/*
 * Reads a media file through an open descriptor with FFmpeg and either describes its streams,
 * converts it to MP4 or WAV, measures peak and RMS levels per bin, or stabilises its picture in
 * two passes. Each job opens its own Input, then moves packets through a decoder, a step that
 * reshapes the frames (scaler, resampler, level sink or filter graph) and, where a file is
 * written, an encoder and a muxer. Helpers report trouble as words in a string, empty meaning
 * success, and the public functions turn that into an Outcome. At the end the stages are flushed
 * in the order the data takes, since a flushed stage accepts nothing more. Cancellation is a
 * shared atomic flag, polled between packets and also handed to FFmpeg so that a long read can
 * break off.
 */
#include "media/media_worker.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "media/fd_source.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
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

Outcome failure(std::string error) { return Outcome{false, false, std::move(error)}; }

// FFmpeg calls this during input operations and gives up with an error once it answers non-zero. A
// cancelled read therefore looks like a failed one, which is why callers look at the flag again
// before they report an error.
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
  // The demuxer goes first because it still refers to the I/O context. With custom I/O, closing
  // the demuxer leaves that context to its owner, so it is freed here. The buffer is taken from
  // the context and not from the pointer allocated in open(), as FFmpeg may have replaced it
  // meanwhile.
  ~Input() {
    avformat_close_input(&format_);
    if (io_) {
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
  }

  // Returns an empty string on success and words otherwise. A failure half way leaves the members
  // set for the destructor, which copes with either pointer being null. The descriptor is not
  // closed here, so it stays with the caller and must remain open as long as this object is read
  // from.
  std::string open(int fd, const std::atomic<bool>* cancel) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::string("cannot read the file: ") + std::strerror(errno);
    // Seeking and the recorded size both need a regular file; a pipe or a folder ends here.
    if (!S_ISREG(info.st_mode)) return "not a file";
    source_ = FdSource{fd, 0, static_cast<int64_t>(info.st_size)};
    constexpr int kBufferSize = 256 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) return "out of memory";
    io_ = avio_alloc_context(buffer, kBufferSize, 0, &source_, readFd, nullptr, seekFd);
    // Until the context exists nothing else owns the buffer, so this path has to free it by hand.
    if (!io_) {
      av_free(buffer);
      return "out of memory";
    }
    format_ = avformat_alloc_context();
    if (!format_) return "out of memory";
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // FFmpeg uses this hook when a demuxer wants to open a further file, as playlist formats do.
    // Replacing it keeps such requests away from the library's default opener.
    format_->io_open = refuseNestedOpen;
    if (cancel) format_->interrupt_callback = AVIOInterruptCB{interrupted, const_cast<std::atomic<bool>*>(cancel)};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "", 0);
    int code = avformat_open_input(&format_, "", nullptr, &options);
    av_dict_free(&options);
    if (code < 0) {
      // avformat_open_input frees a context the caller allocated when it fails, so the member must
      // not reach the destructor with the old address.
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

// A missing time counts as 0, so callers that must tell the two apart test for AV_NOPTS_VALUE
// themselves. For example 180000 in a base of 1/90000 gives 2.0 seconds.
double secondsOf(int64_t value, AVRational base) {
  return value == AV_NOPTS_VALUE ? 0 : static_cast<double>(value) * av_q2d(base);
}

std::string layoutName(const AVChannelLayout& layout) {
  char text[128] = {};
  if (av_channel_layout_describe(&layout, text, sizeof text) < 0) return {};
  return text;
}

// Cover art is stored as a video stream with one attached picture. Leaving it out keeps a song
// with a cover from being treated as a film.
bool isPicture(const AVStream* stream) {
  return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// The n-th audio stream's index in the container, or -1.
int audioStreamIndex(const AVFormatContext* format, int nth) {
  int seen = 0;
  // The counter moves on audio streams alone, because the type test comes first in the condition.
  // With the streams picture, sound, sound and nth = 1, index 1 is compared as 0 and index 2 as 1,
  // so the answer is 2.
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && seen++ == nth) return static_cast<int>(i);
  return -1;
}

int videoStreamIndex(const AVFormatContext* format) {
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (isPicture(format->streams[i])) return static_cast<int>(i);
  return -1;
}

// On failure the result is null and `error` holds the reason; on success `error` is left as it
// was.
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
  // The decoder reads packet times in this base; it has to be known before the decoder is opened.
  context->pkt_timebase = stream->time_base;
  // Zero lets FFmpeg choose the number of threads. Threaded decoding can hold several frames back,
  // so the null packet at the end matters for more than reordered frames.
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
  // The caller owns the returned layout and has to uninitialise it. An unspecified or custom order
  // is replaced by the usual layout for its count before anything is compared, so two unnamed
  // channels are treated as stereo.
  AVChannelLayout wanted{};
  if (source.order == AV_CHANNEL_ORDER_UNSPEC || source.order == AV_CHANNEL_ORDER_CUSTOM)
    av_channel_layout_default(&wanted, source.nb_channels);
  else
    av_channel_layout_copy(&wanted, &source);
  // An encoder without a list states no restriction, so the wanted layout is passed on as it is.
  if (!codec->ch_layouts) return wanted;
  const AVChannelLayout* sameCount = nullptr;
  // The list ends with an entry of zero channels. An exact match returns at once, while the first
  // entry of equal count is only remembered, since an exact one may still follow.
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
  // The input, request, progress function and flag are kept by reference and must outlive the
  // object. The output path is copied.
  Conversion(Input& input, const fs::path& output, const ConvertRequest& request,
             const std::function<void(double)>& progress, const std::atomic<bool>& cancel)
      : input_(input), outputPath_(output), request_(request), progress_(progress), cancel_(cancel) {}
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  // Cleans up after a run that stopped early. A finished run has already closed the file, and
  // avio_closep set the pointer to null, so it is not closed twice.
  ~Conversion() {
    if (output_) {
      if (output_->pb) avio_closep(&output_->pb);
      avformat_free_context(output_);
    }
  }

  // Runs once per object: picks the streams, opens the codecs, writes the header, pumps packets,
  // flushes and writes the trailer. It may leave a partial file behind on failure; convert()
  // removes it.
  Outcome run() {
    AVFormatContext* in = input_.format();
    const int nth = request_.audioTrack.value_or(0);
    audioIndex_ = audioStreamIndex(in, nth);
    // A track asked for by number must exist. Without a request the first track is tried, and its
    // absence is no error as long as an MP4 still has a picture.
    if (request_.audioTrack && audioIndex_ < 0)
      return failure("the file has no audio track " + std::to_string(nth + 1));
    // For WAV the picture index stays -1, which no packet carries, so picture packets fall through
    // the loop unused.
    if (request_.target == Target::Mp4) videoIndex_ = videoStreamIndex(in);
    if (request_.target == Target::Wav && audioIndex_ < 0) return failure("the file holds no sound");
    if (videoIndex_ < 0 && audioIndex_ < 0) return failure("the file holds no picture and no sound");
    startTime_ = in->start_time == AV_NOPTS_VALUE ? 0 : in->start_time;
    duration_ = in->duration > 0 ? static_cast<double>(in->duration) / AV_TIME_BASE : 0;

    const bool mp4 = request_.target == Target::Mp4;
    if (const int code = avformat_alloc_output_context2(&output_, nullptr, mp4 ? "mp4" : "wav", nullptr); code < 0)
      return failure("cannot set up the output (" + errorText(code) + ")");
    std::string error;
    // Both streams must be added before the header is written, because the muxer takes its list of
    // streams from then on as final.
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
      // The flag is looked at first, as an interrupted read arrives here as an ordinary error code
      // and would otherwise be taken for the end of the input and finished as a whole file.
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
    // The decoder is emptied first, and its last frames still go into the encoder. Only then does
    // the encoder get its null frame, after which it would refuse more.
    if (videoIndex_ >= 0) {
      error = decode(video_.decoder.get(), nullptr, [this](AVFrame* f) { return encodeVideo(f); });
      if (error.empty()) error = encode(video_.encoder.get(), video_.stream, nullptr);
      if (!error.empty()) return failure(error);
    }
    // Sound has two more places where samples wait, the resampler and the queue. They are emptied
    // between the decoder and the encoder, or the last fraction of a second would be lost.
    if (audioIndex_ >= 0) {
      error = decode(audio_.decoder.get(), nullptr, [this](AVFrame* f) { return encodeAudio(f); });
      if (error.empty()) error = drainAudio(true);
      if (error.empty()) error = encode(audio_.encoder.get(), audio_.stream, nullptr);
      if (!error.empty()) return failure(error);
    }
    if (cancel_.load()) return cancelled();
    // Counts frames of both kinds, so one usable stream is enough. Without this test a file of
    // undecodable packets would end as a valid but empty result.
    if (framesOut_ == 0) return failure("nothing in the file could be decoded");
    if (const int code = av_write_trailer(output_); code < 0)
      return failure("cannot finish the converted file (" + errorText(code) + ")");
    // Closing flushes what is still buffered, so a full disk may show itself only here. The result
    // is checked before success is reported.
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

  // Time is taken relative to the input's start. A packet at 5 s of a 20 s file gives 0.25. Steps
  // smaller than 0.01 are held back, and so are times that jump backwards, so the reported value
  // only grows. The cap of 0.99 keeps 1.0 for a file that is finished.
  void report(int64_t pts, AVRational base) {
    if (!progress_ || duration_ <= 0 || pts == AV_NOPTS_VALUE) return;
    const double at = (secondsOf(pts, base) - static_cast<double>(startTime_) / AV_TIME_BASE) / duration_;
    const double fraction = std::clamp(at, 0.0, 0.99);
    if (fraction < reported_ + 0.01) return;
    reported_ = fraction;
    progress_(fraction);
  }

  // Opens the decoder, sets the encoder up from what it found, and only then adds the output
  // stream, whose parameters are copied from the opened encoder.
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
    // The input may state no usable rate. The fallback feeds the encoder's rate hint and the key
    // frame distance; frames keep their own times.
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{30, 1};
    e->framerate = rate;
    // Sharing the source's base lets frame times pass without rounding, so footage with a variable
    // frame rate keeps its uneven spacing.
    e->time_base = source->time_base;
    e->color_range = d->color_range;
    e->color_primaries = d->color_primaries;
    e->color_trc = d->color_trc;
    e->colorspace = d->colorspace;
    e->thread_count = 0;
    // Containers such as MP4 keep the codec's headers once in the file and not in the stream, and
    // the encoder has to know this before it is opened.
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set(&options, "crf", "18", 0);
    // A key frame at least every two seconds: stills and seeks in the editor decode from a near one.
    e->gop_size = std::max(1, static_cast<int>(std::lround(2 * av_q2d(rate))));
    const int code = avcodec_open2(e, codec, &options);
    av_dict_free(&options);
    if (code < 0) return "cannot open the H.264 encoder (" + errorText(code) + ")";
    video_.stream = avformat_new_stream(output_, nullptr);
    // The copy has to follow avcodec_open2, which produces the header data that the container
    // stores.
    if (!video_.stream || avcodec_parameters_from_context(video_.stream->codecpar, e) < 0)
      return "cannot set up the output's picture";
    // This is a wish: the muxer may settle on another base when the header is written, which is
    // why encode() rescales every packet.
    video_.stream->time_base = e->time_base;
    video_.stream->avg_frame_rate = rate;
    video_.stream->sample_aspect_ratio = e->sample_aspect_ratio;
    // The source's orientation stays.
    if (const uint8_t* matrix = av_stream_get_side_data(source, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
      // Decoded frames are not rotated, so the turn has to travel as data with the stream. The
      // matrix is 3 by 3 numbers of 32 bits, 36 bytes in all; without it a clip filmed upright on
      // a phone would play on its side.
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

  // Prepares all of the sound path but the resampler, which encodeAudio() builds from the first
  // decoded frame. The sample rate is kept, so only the sample format and possibly the channel
  // layout change.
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
    // One tick is one sample, which lets drainAudio() advance its time by simply adding the number
    // of samples it sent.
    e->time_base = AVRational{1, e->sample_rate};
    AVDictionary* options = nullptr;
    // Stereo gets 2 × 96000 = 192000 bits a second; eight channels reach the limit of 768000 and
    // more channels do not raise it. WAV is uncompressed and needs neither setting.
    if (mp4) {
      // The encoder's fast coder takes a fraction of the default one's time (which costs more than the
      // picture's encoding on a small clip); the higher rate keeps the sound as clean.
      e->bit_rate = std::min<int64_t>(int64_t{96000} * e->ch_layout.nb_channels, 768000);
      av_dict_set(&options, "aac_coder", "fast", 0);
    }
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int opened = avcodec_open2(e, codec, &options);
    av_dict_free(&options);
    if (opened < 0) return std::string("cannot open the ") + codec->name + " encoder (" + errorText(opened) + ")";
    audio_.stream = avformat_new_stream(output_, nullptr);
    if (!audio_.stream || avcodec_parameters_from_context(audio_.stream->codecpar, e) < 0)
      return "cannot set up the output's sound";
    audio_.stream->time_base = e->time_base;
    // AAC demands frames of a fixed size, while PCM reports 0 and takes any. For PCM 4096 samples
    // are used as a convenient piece.
    audio_.frameSize = e->frame_size > 0 ? e->frame_size : 4096;
    // Room for four encoder frames to begin with; encodeAudio() enlarges the queue when a decoded
    // frame needs more.
    audio_.fifo.reset(av_audio_fifo_alloc(e->sample_fmt, e->ch_layout.nb_channels, audio_.frameSize * 4));
    audio_.chunk.reset(av_frame_alloc());
    if (!audio_.fifo || !audio_.chunk) return "out of memory";
    return {};
  }

  // Sends one packet (null: the end) and hands every frame out; undecodable data is skipped, as a player
  // skips it.
  template <typename Sink>
  std::string decode(AVCodecContext* decoder, const AVPacket* packet, Sink&& sink) {
    // Each call takes out every frame that is ready before it returns, so the decoder has room
    // again when the next packet comes.
    int code = avcodec_send_packet(decoder, packet);
    if (code < 0 && code != AVERROR(EAGAIN) && code != AVERROR_EOF) {
      ++decodeErrors_;
      // A damaged packet is skipped and the conversion goes on. The end signal has no packet to
      // skip, so that case continues below to collect the frames still held.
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
      // The sink gets the frame for the length of the call; its data is released right after, so
      // the sink must copy what it wants to keep.
      std::string error = sink(frame.get());
      av_frame_unref(frame.get());
      if (!error.empty()) return error;
    }
  }

  // A null frame flushes the encoder. One frame in can mean no packet or several out, as encoders
  // look ahead and reorder, so the loop runs until it asks for more input or reports its end.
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
      // Converts from the encoder's ticks to the muxer's. If the encoder counts in 1/1000 and the
      // stream in 1/16000, a packet at 40 is written at 640.
      av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
      // The muxer takes over the packet's data and leaves the packet blank, so the same one can be
      // filled again in the next round.
      code = av_interleaved_write_frame(output_, packet.get());
      if (code < 0) return "cannot write the converted file (" + errorText(code) + ")";
    }
  }

  // Times are moved so that the file starts at zero. With a start of 1400000 microseconds and a
  // base of 1/90000 the shift is 126000 ticks, so a frame at 129600 gets 3600, which is 0.04 s. A
  // frame without a time is placed one tick after the one before it.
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
    // sws_getCachedContext either returns the context it was given or frees it and makes a new
    // one, so ownership is released to it and taken back. A picture whose size or format changes
    // in mid-stream gets a new scaler and still lands in the encoder's fixed size.
    video_.scaler.reset(sws_getCachedContext(video_.scaler.release(), frame->width, frame->height,
                                             static_cast<AVPixelFormat>(frame->format), e->width, e->height, e->pix_fmt,
                                             SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!video_.scaler) return "cannot convert the picture's format";
    AVFrame* out = video_.scaled.get();
    // The encoder may still hold a reference to the picture sent last. This gives the frame a
    // buffer of its own in that case, so drawing the next picture does not alter a queued one.
    if (av_frame_make_writable(out) < 0) return "out of memory";
    sws_scale(video_.scaler.get(), frame->data, frame->linesize, 0, frame->height, out->data, out->linesize);
    out->pts = pts;
    ++framesOut_;
    return encode(e, video_.stream, out);
  }

  // Resamples one decoded frame into the queue and encodes as many whole encoder frames as the
  // queue then holds. Decoded and encoded frames rarely have the same length, which is the reason
  // for the queue.
  std::string encodeAudio(AVFrame* frame) {
    AVCodecContext* e = audio_.encoder.get();
    // Built from the first frame and not from the stream's parameters, so that it matches what the
    // decoder really delivers.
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
      // Places the first sample relative to the file's start. Sound that begins 0.5 s in at 48000
      // Hz starts at 24000, which keeps it in step with the picture. A time before the start is
      // raised to 0. From here on times come from counting samples.
      audio_.nextPts = std::max<int64_t>(0, av_rescale_q(first, source->time_base, e->time_base) -
                                                av_rescale_q(startTime_, AV_TIME_BASE_Q, e->time_base));
    }
    // An upper bound that includes samples the resampler still holds, so the buffer and the queue
    // are sized for the worst case and not for the exact outcome.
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
    // An allocation of zero samples is refused by FFmpeg, hence at least one.
    if (av_samples_alloc_array_and_samples(&buffer, nullptr, e->ch_layout.nb_channels, std::max(room, 1), e->sample_fmt,
                                           0) < 0)
      return false;
    const int n =
        swr_convert(audio_.resampler.get(), buffer, room,
                    frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, frame ? frame->nb_samples : 0);
    bool ok = n >= 0;
    if (n > 0) ok = av_audio_fifo_write(audio_.fifo.get(), reinterpret_cast<void**>(buffer), n) == n;
    // All planes lie in one block that the first pointer owns; the array of pointers is a second
    // allocation and is freed after it.
    av_freep(&buffer[0]);
    av_freep(&buffer);
    return ok;
  }

  // Encodes whole encoder frames from the queue; at the end also what the resampler holds and the rest.
  std::string drainAudio(bool end) {
    // No resampler means no sound frame was ever decoded, so the queue is empty and there is
    // nothing to flush.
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
    // With encoder frames of 1024 and 2500 samples queued, two frames go out and 452 samples wait
    // for the next call. At the end those 452 are sent as one short last frame.
    while (av_audio_fifo_size(audio_.fifo.get()) >= audio_.frameSize ||
           (end && av_audio_fifo_size(audio_.fifo.get()) > 0)) {
      const int n = std::min(audio_.frameSize, av_audio_fifo_size(audio_.fifo.get()));
      // The chunk is used again when its length fits and its buffer can be written. It is
      // allocated anew for the first frame, for a shorter last one, or when it cannot be made
      // writable because memory ran out.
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
  // A static local is initialised once even when several workers arrive together. The log level
  // holds for the whole process, not for one job.
  static const bool once = [] {
    av_log_set_level(AV_LOG_ERROR);
    return true;
  }();
  (void)once;
}

}  // namespace

// Reads headers and the stream analysis that opening does, and cannot be cancelled. `result` is
// overwritten only after the file has opened, so a failed probe leaves it untouched.
Outcome probe(int fd, ProbeResult& result) {
  quietLibraries();
  Input input;
  if (std::string error = input.open(fd, nullptr); !error.empty()) return failure(error);
  const AVFormatContext* format = input.format();
  result = ProbeResult{};
  // This is the demuxer's name, which can be a list of related formats separated by commas, as for
  // MP4 and QuickTime files.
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
      // The stream's base rate is preferred and the average rate is the fallback. A denominator of
      // zero means no known rate and is reported as 0.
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
  // Cancelled runs count as not ok, so their partial file goes too. Removal is best effort: the
  // file may never have been created, and the first error is the one worth reporting.
  if (!outcome.ok) {
    std::error_code ignored;
    fs::remove(output, ignored);
  }
  return outcome;
}

namespace {

// Each decoded frame as planar float of full scale 1, converted once per frame: the decoder's own planes
// when it gives planar float (MP3, AAC, Vorbis, Opus), else converted by the resampler at the same rate and
// layout into buffers kept from frame to frame.
class PlanarFloat {
 public:
  // Makes the planes of `frame`; an error in words when its format cannot be read.
  std::string take(const AVFrame* frame) {
    // The planes stay valid until the next call, and for planar float input also only as long as
    // the frame itself, since they point into it without a copy.
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int channels = frame->ch_layout.nb_channels;
    planes_.resize(static_cast<size_t>(channels));
    if (format == AV_SAMPLE_FMT_FLTP) {
      for (int c = 0; c < channels; ++c) planes_[static_cast<size_t>(c)] = reinterpret_cast<const float*>(frame->extended_data[c]);
      return {};
    }
    // The format, rate or layout can change between frames of one stream, and a converter set up
    // for the old one would misread the data.
    if (!converter_ || format != format_ || frame->sample_rate != rate_ ||
        av_channel_layout_compare(&frame->ch_layout, &layout_) != 0) {
      if (std::string error = setUp(frame); !error.empty()) return error;
    }
    const size_t frames = static_cast<size_t>(frame->nb_samples);
    if (buffer_.size() < frames * static_cast<size_t>(channels)) buffer_.resize(frames * static_cast<size_t>(channels));
    outputs_.resize(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
      // The planes follow each other in one buffer. For two channels of 1024 samples, channel 0
      // starts at 0 and channel 1 at 1024. The buffer grows when needed and is never shrunk.
      float* plane = buffer_.data() + static_cast<size_t>(c) * frames;
      outputs_[static_cast<size_t>(c)] = reinterpret_cast<uint8_t*>(plane);
      planes_[static_cast<size_t>(c)] = plane;
    }
    const int made = swr_convert(converter_.get(), outputs_.data(), frame->nb_samples,
                                 const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    // At an unchanged rate every sample that goes in comes out at once. Any other count would
    // leave part of the planes stale.
    if (made != frame->nb_samples) return "the sound's sample format cannot be read";
    return {};
  }

  const float* plane(int channel) const { return planes_[static_cast<size_t>(channel)]; }

  ~PlanarFloat() { av_channel_layout_uninit(&layout_); }

 private:
  std::string setUp(const AVFrame* frame) {
    // The old converter is dropped before anything can fail, so after an error the next frame
    // finds none and tries the set-up again.
    converter_.reset();
    av_channel_layout_uninit(&layout_);
    format_ = static_cast<AVSampleFormat>(frame->format);
    rate_ = frame->sample_rate;
    if (av_channel_layout_copy(&layout_, &frame->ch_layout) < 0) return "out of memory";
    SwrContext* made = nullptr;
    if (swr_alloc_set_opts2(&made, &layout_, AV_SAMPLE_FMT_FLTP, rate_, &layout_, format_, rate_, 0, nullptr) < 0 ||
        swr_init(made) < 0) {
      swr_free(&made);
      return "the sound's sample format cannot be read";
    }
    converter_.reset(made);
    return {};
  }

  std::unique_ptr<SwrContext, SwrFree> converter_;
  AVSampleFormat format_ = AV_SAMPLE_FMT_NONE;
  int rate_ = 0;
  AVChannelLayout layout_{};
  std::vector<float> buffer_;
  std::vector<uint8_t*> outputs_;
  std::vector<const float*> planes_;
};

// Fills the levels from decoded frames. Bin edges are frame counts; the nudge keeps float error from
// moving a frame across one (the page's own waveform places frames the same way).
class LevelSink {
 public:
  // A positive count fixes the number of bins in advance; zero or less lets add() extend the lists
  // as sound arrives.
  LevelSink(Levels& levels, int64_t fixedBins) : levels_(levels), growing_(fixedBins <= 0) {
    if (!growing_) resize(fixedBins);
  }

  // Splits a frame over the bins it touches. At 48000 Hz and 100 bins a second a bin holds 480
  // samples. A frame of 1024 starting at 0.016 s begins in bin 1 (1.6 rounded down) and fills it
  // up to sample 192, bin 2 takes 192 to 672, and bin 3 the remaining 352. An empty frame changes
  // nothing.
  std::string add(const AVFrame* frame, double start) {
    const int frames = frame->nb_samples;
    const int channels = frame->ch_layout.nb_channels;
    const double sampleRate = frame->sample_rate;
    if (frames <= 0 || channels <= 0 || sampleRate <= 0) return {};
    if (std::string error = samples_.take(frame); !error.empty()) return error;
    const double rate = levels_.binsPerSecond;
    end_ = std::max(end_, start + frames / sampleRate);
    if (growing_) {
      // Sound ending at 1.0 s with 100 bins a second needs exactly 100. Without the nudge a
      // product of 100.0000000001 would round up to 101 and add an empty bin.
      const double wanted = std::ceil(end_ * rate - kEdgeNudge);
      if (wanted > static_cast<double>(kMaxWaveformBins)) return "the sound is too long for a waveform";
      if (static_cast<int64_t>(wanted) > count()) resize(static_cast<int64_t>(wanted));
    }
    const int64_t last = count() - 1;
    if (last < 0) return {};
    int frameAt = 0;
    while (frameAt < frames) {
      const double raw = std::floor((start + frameAt / sampleRate) * rate + kEdgeNudge);
      // The bin is kept within the list. With a fixed count, sound beyond the last edge is added
      // to the last bin, which also takes the whole rest of the frame in one step.
      const int64_t bin = raw < 0 ? 0 : raw > static_cast<double>(last) ? last : static_cast<int64_t>(raw);
      int64_t end = bin == last ? frames
                                : static_cast<int64_t>(std::ceil(((bin + 1) / rate - start) * sampleRate - kEdgeNudge));
      // Rounding may put the computed edge at or before the current sample. Taking at least one
      // sample guarantees that the loop moves on.
      if (end <= frameAt) end = frameAt + 1;
      if (end > frames) end = frames;
      float peak = 0;
      double sum = 0;
      for (int c = 0; c < channels; ++c) {
        const float* plane = samples_.plane(c);
        for (int64_t i = frameAt; i < end; ++i) {
          const float v = plane[i];
          peak = std::max(peak, std::fabs(v));
          sum += static_cast<double>(v) * v;
        }
      }
      auto& binPeak = levels_.peaks[static_cast<size_t>(bin)];
      if (peak > binPeak) binPeak = peak;
      levels_.sums[static_cast<size_t>(bin)] += sum;
      // Samples of all channels are counted together, in the same way their squares are summed, so
      // the RMS is a mean over time and channels. The peak is the loudest of any channel.
      levels_.counts[static_cast<size_t>(bin)] += static_cast<double>((end - frameAt) * channels);
      frameAt = static_cast<int>(end);
    }
    return {};
  }

  // Where the decoded sound ends, in seconds.
  double end() const { return end_; }

 private:
  static constexpr double kEdgeNudge = 1e-6;
  int64_t count() const { return static_cast<int64_t>(levels_.peaks.size()); }
  void resize(int64_t n) {
    levels_.peaks.resize(static_cast<size_t>(n), 0.0f);
    levels_.sums.resize(static_cast<size_t>(n), 0.0);
    levels_.counts.resize(static_cast<size_t>(n), 0.0);
  }

  Levels& levels_;
  bool growing_;
  double end_ = 0;
  PlanarFloat samples_;
};

// The bins are filled as a side effect while decoding, so `levels` may hold partial data when the
// outcome is not ok.
Outcome readLevels(Input& input, const WaveformRequest& request, Levels& levels,
                   const std::function<void(double)>& progress, const std::atomic<bool>& cancel) {
  AVFormatContext* in = input.format();
  const int nth = request.audioTrack.value_or(0);
  const int index = audioStreamIndex(in, nth);
  if (index < 0) return failure(request.audioTrack ? "the file has no audio track " + std::to_string(nth + 1)
                                                  : "the file holds no sound");
  for (unsigned i = 0; i < in->nb_streams; ++i)
    if (static_cast<int>(i) != index) in->streams[i]->discard = AVDISCARD_ALL;
  const AVStream* stream = in->streams[index];
  std::string error;
  CodecContext decoder = openDecoder(stream, error);
  if (!decoder) return failure(error);

  const double start = in->start_time == AV_NOPTS_VALUE ? 0 : static_cast<double>(in->start_time) / AV_TIME_BASE;
  // This value serves the progress alone; the number of bins follows from the request. The
  // stream's own length is preferred to the container's, and if neither is known no progress is
  // given before the final 1.0.
  double duration = request.duration.value_or(0);
  if (duration <= 0) duration = stream->duration > 0 ? secondsOf(stream->duration, stream->time_base)
                                : in->duration > 0 ? static_cast<double>(in->duration) / AV_TIME_BASE : 0;
  levels = Levels{};
  levels.binsPerSecond = request.binsPerSecond;
  int64_t fixed = 0;
  if (request.duration) {
    // A requested 2.505 s at 100 bins a second gives 250.5, rounded up to 251 bins. The limit is
    // tested as a floating-point number, before the conversion to an integer could overflow.
    const double bins = std::ceil(*request.duration * request.binsPerSecond);
    if (bins > static_cast<double>(kMaxWaveformBins)) return failure("the sound is too long for a waveform");
    fixed = std::max<int64_t>(1, static_cast<int64_t>(bins));
  }
  LevelSink sink(levels, fixed);

  double reported = 0;
  double next = 0;  // where a frame without a time follows on
  int64_t frames = 0;
  const auto take = [&](AVFrame* frame) -> std::string {
    const int64_t pts = frame->best_effort_timestamp;
    // Sound before the file's start is moved to 0. A frame without a time continues where the
    // previous one ended, so it does not fall on top of the first bins.
    const double at = pts == AV_NOPTS_VALUE ? next : std::max(0.0, secondsOf(pts, stream->time_base) - start);
    if (frame->sample_rate > 0) next = at + static_cast<double>(frame->nb_samples) / frame->sample_rate;
    ++frames;
    if (std::string e = sink.add(frame, at); !e.empty()) return e;
    if (progress && duration > 0) {
      const double fraction = std::clamp(next / duration, 0.0, 0.99);
      if (fraction >= reported + 0.01) progress(reported = fraction);
    }
    return {};
  };

  Packet packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  if (!packet || !frame) return failure("out of memory");
  // Sends one packet (null: the end) and takes every frame; undecodable data is skipped, as a player does.
  const auto decode = [&](const AVPacket* p) -> std::string {
    const int sent = avcodec_send_packet(decoder.get(), p);
    // A refused packet is skipped, but a refused end signal still goes on to collect the decoder's
    // remaining frames.
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF && p) return {};
    for (;;) {
      const int code = avcodec_receive_frame(decoder.get(), frame.get());
      if (code < 0) return {};
      std::string e = take(frame.get());
      av_frame_unref(frame.get());
      if (!e.empty()) return e;
    }
  };
  for (;;) {
    if (cancel.load()) return Outcome{false, true, "cancelled"};
    const int code = av_read_frame(in, packet.get());
    if (code == AVERROR_EOF) break;
    if (code < 0) {
      if (cancel.load()) return Outcome{false, true, "cancelled"};
      if (code == AVERROR(EAGAIN)) continue;
      break;  // a read error past what could be read ends the sound, as its end does
    }
    if (packet->stream_index == index) error = decode(packet.get());
    av_packet_unref(packet.get());
    if (!error.empty()) return failure(error);
  }
  // The decoder can hold frames back, so it is emptied before the count of frames is judged.
  if (!(error = decode(nullptr)).empty()) return failure(error);
  if (cancel.load()) return Outcome{false, true, "cancelled"};
  if (frames == 0) return failure("nothing of the sound could be decoded");
  if (progress) progress(1.0);
  return Outcome{true, false, {}};
}

}  // namespace

// Takes the root of the mean square for each bin. Two samples of 0.6 and 0.8 sum to 1.0 in
// squares, and the root of 1.0 / 2 is about 0.707. Bins that received no sample stay 0, which also
// avoids a division by zero.
std::vector<float> Levels::rms() const {
  std::vector<float> out(peaks.size(), 0.0f);
  for (size_t b = 0; b < out.size(); ++b)
    if (counts[b] > 0) out[b] = static_cast<float>(std::sqrt(sums[b] / counts[b]));
  return out;
}

Outcome waveform(int fd, const WaveformRequest& request, Levels& levels, const std::function<void(double)>& progress,
                 const std::atomic<bool>& cancel) {
  quietLibraries();
  // Written as a negated comparison so that a value that is not a number is refused as well; every
  // plain comparison with it would be false.
  if (!(request.binsPerSecond > 0) || request.binsPerSecond > 1000) return failure("bins per second out of range");
  if (request.duration && (!std::isfinite(*request.duration) || *request.duration <= 0))
    return failure("the duration is out of range");
  Input input;
  if (std::string error = input.open(fd, &cancel); !error.empty())
    return cancel.load() ? Outcome{false, true, "cancelled"} : failure(error);
  return readLevels(input, request, levels, progress, cancel);
}

const char* mimeTypeOf(Target target) { return target == Target::Wav ? "audio/wav" : "video/mp4"; }

namespace {

// Writes the shortest text that reads back as the same number, independent of the locale, so a
// decimal comma can never get into a command line.
std::string numberText(double value) {
  char text[64];
  const auto [end, code] = std::to_chars(text, text + sizeof text, value);
  return code == std::errc() ? std::string(text, end) : std::string("0");
}

// The whole text has to be a finite number. "12" is taken, while "12s", an empty text and "inf"
// give nothing.
std::optional<double> numberOf(const std::string& text) {
  double value = 0;
  const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (code != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The working files a command line may name, each resolved inside the run's folder (the input is the
// descriptor the run was given).
constexpr const char* kInputName = "input.mp4";
constexpr const char* kTransformsName = "transforms.trf";
constexpr const char* kOutputName = "output.mp4";

// What one pass's command line asks for.
struct PassPlan {
  double seek = 0;
  // Without a length the pass runs to the end of the file.
  std::optional<double> length;
  bool sound = true;  // "-an" leaves it out
  std::string filterName;
  std::vector<std::pair<std::string, std::string>> filterOptions;
  std::string preset;
  std::string crf;
  bool copySound = false;
  bool nullOutput = false;
  std::string output;
};

// Reads a pass's command line; only what the stabiliser's own command lines say is taken.
std::string readPass(const std::vector<std::string>& args, const fs::path& folder, PassPlan& plan) {
  // Walks the arguments once; an option with a value moves the index one further. Whatever matches
  // no branch is refused by name, and this includes a known option whose value is missing or out
  // of range, such as a negative "-ss".
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool last = i + 1 == args.size();
    const std::string* value = last ? nullptr : &args[i + 1];
    // A missing or unreadable number becomes -1, which fails the range tests of both "-ss" and
    // "-t" and so ends in the refusal below.
    const double number = value ? numberOf(*value).value_or(-1) : -1;
    if (a == "-ss" && number >= 0) {
      plan.seek = number, ++i;
    } else if (a == "-t" && number > 0) {
      plan.length = number, ++i;
    } else if (a == "-i" && value && *value == kInputName) {
      ++i;
    } else if (a == "-an") {
      plan.sound = false;
    } else if (a == "-f" && value && *value == "null") {
      plan.nullOutput = true, ++i;
    } else if (a == "-preset" && value) {
      plan.preset = *value, ++i;
    } else if (a == "-crf" && value) {
      plan.crf = *value, ++i;
    } else if (a == "-c:a" && value && *value == "copy") {
      plan.copySound = true, ++i;
    } else if (a == "-vf" && value) {
      const std::string& spec = *value;
      const size_t eq = spec.find('=');
      plan.filterName = spec.substr(0, eq);
      // Splits "vidstabdetect=shakiness=5:accuracy=8" into the filter's name before the first
      // equals sign and the pairs (shakiness, 5) and (accuracy, 8). A name without options skips
      // the loop.
      for (size_t at = eq == std::string::npos ? spec.size() : eq + 1; at < spec.size();) {
        const size_t colon = std::min(spec.find(':', at), spec.size());
        const std::string pair = spec.substr(at, colon - at);
        const size_t sep = pair.find('=');
        if (sep == std::string::npos) return "unsupported filter option " + pair;
        std::string key = pair.substr(0, sep), text = pair.substr(sep + 1);
        // Both passes refer to the transforms file by its bare name, which is accepted alone and
        // turned into a path in the run's folder. The options are later set one by one, so a colon
        // in the folder's path does no harm here.
        if (key == "result" || key == "input") {
          if (text != kTransformsName) return "unsupported working file " + text;
          text = (folder / text).string();
        }
        plan.filterOptions.emplace_back(std::move(key), std::move(text));
        at = colon + 1;
      }
      ++i;
    } else if (last && (a == "-" || a == kOutputName)) {
      plan.output = a;
    } else {
      return "unsupported argument " + a;
    }
  }
  if (plan.filterName.empty()) return "no filter";
  // The dash and the null format belong together: either one without the other is refused, as is a
  // line without an output.
  if (plan.output.empty() || (plan.output == "-") != plan.nullOutput) return "no output";
  return {};
}

struct GraphFree {
  void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};

// One pass: the range of the file's picture through the pass's filter, into nothing or into an MP4 file.
class StabilizePass {
 public:
  // The input, plan, progress function and flag are held by reference and must outlive the pass.
  StabilizePass(Input& input, const PassPlan& plan, const fs::path& folder, StabilizeStage stage,
                const std::function<void(StabilizeStage, double)>& progress, const std::atomic<bool>& cancel)
      : input_(input), plan_(plan), folder_(folder), stage_(stage), progress_(progress), cancel_(cancel) {}
  StabilizePass(const StabilizePass&) = delete;
  StabilizePass& operator=(const StabilizePass&) = delete;
  ~StabilizePass() {
    if (output_) {
      if (output_->pb) avio_closep(&output_->pb);
      avformat_free_context(output_);
    }
  }

  // Seeks to the range, feeds its frames to the filter and flushes decoder, filter and encoder in
  // that order. The detecting pass opens no output, so there the frames are dropped after the
  // filter has seen them.
  Outcome run() {
    AVFormatContext* in = input_.format();
    videoIndex_ = videoStreamIndex(in);
    if (videoIndex_ < 0) return failure("the file holds no picture");
    const AVStream* stream = in->streams[videoIndex_];
    std::string error;
    decoder_ = openDecoder(stream, error);
    if (!decoder_) return failure(error);
    start_ = in->start_time == AV_NOPTS_VALUE ? 0 : static_cast<double>(in->start_time) / AV_TIME_BASE;
    const double duration = in->duration > 0 ? static_cast<double>(in->duration) / AV_TIME_BASE : 0;
    // The length of the range in seconds, used to turn times into progress. It is 0 when neither
    // the plan nor the file gives a length, and report() then stays silent.
    span_ = plan_.length ? *plan_.length : std::max(0.0, duration - plan_.seek);
    rate_ = av_guess_frame_rate(in, const_cast<AVStream*>(stream), nullptr);
    if (rate_.num <= 0 || rate_.den <= 0) rate_ = AVRational{30, 1};
    // A quarter of a frame's time, 0.01 s at 25 frames a second. It absorbs rounding of times at
    // the range's edges without letting a neighbouring frame in.
    tolerance_ = 0.25 * av_q2d(av_inv_q(rate_));
    if (plan_.seek > 0) {
      // The plan counts from the file's first moment, so the start time is added back. The seek
      // lands on a key frame at or before the target, and decodeSome() discards the frames in
      // between, which still have to be decoded for the later ones to be right.
      const int64_t at = av_rescale_q(static_cast<int64_t>((plan_.seek + start_) * AV_TIME_BASE), AV_TIME_BASE_Q,
                                      stream->time_base);
      av_seek_frame(in, videoIndex_, at, AVSEEK_FLAG_BACKWARD);  // from the start when it cannot seek
    }

    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    filtered_.reset(av_frame_alloc());
    if (!packet || !frame || !filtered_) return failure("out of memory");
    bool ended = false;
    while (!ended) {
      if (cancel_.load()) return cancelled();
      const int code = av_read_frame(in, packet.get());
      if (code == AVERROR_EOF) break;
      if (code < 0) {
        if (cancel_.load()) return cancelled();
        if (code == AVERROR(EAGAIN)) continue;
        break;
      }
      if (packet->stream_index == videoIndex_) {
        error = decodeSome(packet.get(), frame.get(), ended);
      } else if (packet->stream_index == soundIndex_ && soundOut_) {
        error = copySound(packet.get());
      }
      av_packet_unref(packet.get());
      if (!error.empty()) return failure(error);
    }
    // Not needed once a frame past the range was seen, as frames come out in display order and
    // those still held lie later.
    if (!ended && (error = decodeSome(nullptr, frame.get(), ended), !error.empty())) return failure(error);
    if (cancel_.load()) return cancelled();
    if (framesIn_ == 0) return failure("no frame of the range could be decoded");
    // A null frame tells the filter that the input has ended, so it releases the frames it kept
    // for looking ahead. These are then drained and encoded before the encoder itself is flushed.
    if (source_ && av_buffersrc_add_frame_flags(source_, nullptr, 0) < 0) return failure("the filter failed");
    if (!(error = drainFilter()).empty()) return failure(error);
    if (output_) {
      if (!(error = encode(nullptr)).empty()) return failure(error);
      if (const int code = av_write_trailer(output_); code < 0)
        return failure("cannot finish the stabilised file (" + errorText(code) + ")");
      if (const int code = avio_closep(&output_->pb); code < 0)
        return failure("cannot finish the stabilised file (" + errorText(code) + ")");
    }
    graph_.reset();  // the detecting filter finishes its transforms file as it goes
    if (progress_) progress_(stage_, 1.0);
    return Outcome{true, false, {}};
  }

 private:
  Outcome cancelled() { return Outcome{false, true, "cancelled"}; }

  // Frames of the range go into the filter; the first one sets the filter (and the output) up.
  std::string decodeSome(const AVPacket* packet, AVFrame* frame, bool& ended) {
    const int sent = avcodec_send_packet(decoder_.get(), packet);
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF && packet) return {};  // skipped, as a player does
    const AVRational base = input_.format()->streams[videoIndex_]->time_base;
    for (;;) {
      const int code = avcodec_receive_frame(decoder_.get(), frame);
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
      if (code < 0) return {};
      const int64_t pts = frame->best_effort_timestamp;
      // Seconds since the file's start. With a seek of 2, a length of 3 and 25 frames a second,
      // frames before 1.99 are dropped and the first at or after 4.99 ends the range, leaving 2.00
      // to 4.96, which is 75 frames.
      const double t = secondsOf(pts, base) - start_;
      if (pts == AV_NOPTS_VALUE || t < plan_.seek - tolerance_) {
        av_frame_unref(frame);
        continue;
      }
      if (plan_.length && t >= plan_.seek + *plan_.length - tolerance_) {
        av_frame_unref(frame);
        ended = true;
        return {};
      }
      if (firstPts_ == AV_NOPTS_VALUE) firstPts_ = pts;
      if (!graph_) {
        if (std::string error = setUp(frame); !error.empty()) return error;
      }
      // Output times begin at 0 with the first frame kept, whatever the seek was.
      frame->pts = pts - firstPts_;
      if (lastPts_ != AV_NOPTS_VALUE && frame->pts <= lastPts_) {  // a repeated time: dropped
        av_frame_unref(frame);
        continue;
      }
      lastPts_ = frame->pts;
      ++framesIn_;
      // With this flag the filter takes its own reference, and the frame stays with this function
      // to be released on the next line whether or not the call worked.
      const int added = av_buffersrc_add_frame_flags(source_, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
      av_frame_unref(frame);
      if (added < 0) return "the " + plan_.filterName + " filter failed (" + errorText(added) + ")";
      if (std::string error = drainFilter(); !error.empty()) return error;
      report(t);
      // Returns as if all were well; run() looks at the flag before it does anything further and
      // reports the cancellation.
      if (cancel_.load()) return {};
    }
  }

  void report(double t) {
    if (!progress_ || span_ <= 0) return;
    const double fraction = std::clamp((t - plan_.seek) / span_, 0.0, 0.99);
    if (fraction < reported_ + 0.01) return;
    reported_ = fraction;
    progress_(stage_, fraction);
  }

  // Builds source, stabiliser and sink from the first frame's real size and format. The output is
  // opened last, because its size and time base are known only after the graph has been
  // configured.
  std::string setUp(const AVFrame* frame) {
    const AVStream* stream = input_.format()->streams[videoIndex_];
    graph_.reset(avfilter_graph_alloc());
    if (!graph_) return "out of memory";
    graph_->nb_threads = 1;
    // An unknown pixel shape is given as 0, which is replaced by square pixels.
    const AVRational sar = frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : AVRational{1, 1};
    const std::string args = "video_size=" + std::to_string(frame->width) + "x" + std::to_string(frame->height) +
                             ":pix_fmt=" + std::to_string(frame->format) + ":time_base=" +
                             std::to_string(stream->time_base.num) + "/" + std::to_string(stream->time_base.den) +
                             ":pixel_aspect=" + std::to_string(sar.num) + "/" + std::to_string(sar.den);
    if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr,
                                     graph_.get()) < 0 ||
        avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                     graph_.get()) < 0)
      return "cannot set up the filter";
    const AVFilter* filter = avfilter_get_by_name(plan_.filterName.c_str());
    if (!filter) return "this FFmpeg has no " + plan_.filterName + " filter";
    // The filter is allocated without being started, so the plan's options can be set in between;
    // avfilter_init_str then starts it with them.
    AVFilterContext* stabilizer = avfilter_graph_alloc_filter(graph_.get(), filter, "stabilizer");
    if (!stabilizer) return "out of memory";
    for (const auto& [key, value] : plan_.filterOptions)
      if (const int code = av_opt_set(stabilizer, key.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN); code < 0)
        return "the " + plan_.filterName + " filter refuses " + key + "=" + value + " (" + errorText(code) + ")";
    if (const int code = avfilter_init_str(stabilizer, nullptr); code < 0)
      return "cannot start the " + plan_.filterName + " filter (" + errorText(code) + ")";
    if (avfilter_link(source_, 0, stabilizer, 0) < 0 || avfilter_link(stabilizer, 0, sink_, 0) < 0)
      return "cannot set up the filter";
    if (const int code = avfilter_graph_config(graph_.get(), nullptr); code < 0)
      return "cannot set up the filter (" + errorText(code) + ")";
    return plan_.nullOutput ? std::string() : openOutput();
  }

  std::string openOutput() {
    AVFormatContext* in = input_.format();
    if (const int code = avformat_alloc_output_context2(&output_, nullptr, "mp4", nullptr); code < 0)
      return "cannot set up the output (" + errorText(code) + ")";
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return "the H.264 encoder is missing";
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) return "out of memory";
    AVCodecContext* e = encoder_.get();
    // Taken from the filter's output and rounded down to even numbers, which 4:2:0 needs: 1919
    // becomes 1918.
    e->width = av_buffersink_get_w(sink_) & ~1;
    e->height = av_buffersink_get_h(sink_) & ~1;
    if (e->width <= 0 || e->height <= 0) return "the picture has no size";
    e->pix_fmt = AV_PIX_FMT_YUV420P;
    e->sample_aspect_ratio = av_buffersink_get_sample_aspect_ratio(sink_);
    e->framerate = rate_;
    e->time_base = av_buffersink_get_time_base(sink_);
    e->color_range = decoder_->color_range;
    e->color_primaries = decoder_->color_primaries;
    e->color_trc = decoder_->color_trc;
    e->colorspace = decoder_->colorspace;
    e->thread_count = 0;
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    // Options the plan left empty are not set, so the encoder's own default applies.
    if (!plan_.preset.empty()) av_dict_set(&options, "preset", plan_.preset.c_str(), 0);
    if (!plan_.crf.empty()) av_dict_set(&options, "crf", plan_.crf.c_str(), 0);
    const int opened = avcodec_open2(e, codec, &options);
    av_dict_free(&options);
    if (opened < 0) return "cannot open the H.264 encoder (" + errorText(opened) + ")";
    videoOut_ = avformat_new_stream(output_, nullptr);
    if (!videoOut_ || avcodec_parameters_from_context(videoOut_->codecpar, e) < 0)
      return "cannot set up the output's picture";
    videoOut_->time_base = e->time_base;
    videoOut_->avg_frame_rate = rate_;
    scaled_.reset(av_frame_alloc());
    if (!scaled_) return "out of memory";
    scaled_->format = e->pix_fmt;
    scaled_->width = e->width;
    scaled_->height = e->height;
    if (av_frame_get_buffer(scaled_.get(), 0) < 0) return "out of memory";
    // The sound is copied as it is, where MP4 holds its codec.
    const int sound = plan_.sound && plan_.copySound ? audioStreamIndex(in, 0) : -1;
    // A query result of 1 means the container can hold the codec. In any other case the file is
    // written without sound, which is not treated as an error.
    if (sound >= 0 &&
        avformat_query_codec(output_->oformat, in->streams[sound]->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 1) {
      soundIndex_ = sound;
      soundOut_ = avformat_new_stream(output_, nullptr);
      if (!soundOut_ || avcodec_parameters_copy(soundOut_->codecpar, in->streams[sound]->codecpar) < 0)
        return "cannot set up the output's sound";
      // Tags differ between containers. Zero lets the MP4 muxer choose its own, where a tag
      // carried over from the source might be refused.
      soundOut_->codecpar->codec_tag = 0;
      soundOut_->time_base = in->streams[sound]->time_base;
    }
    const fs::path path = folder_ / plan_.output;
    if (const int code = avio_open(&output_->pb, path.c_str(), AVIO_FLAG_WRITE); code < 0)
      return "cannot write the stabilised file (" + errorText(code) + ")";
    if (const int code = avformat_write_header(output_, nullptr); code < 0)
      return "cannot write the stabilised file (" + errorText(code) + ")";
    return {};
  }

  // Takes every finished frame out of the graph. This has to happen in the detecting pass too,
  // although it keeps none of them, because asking the sink for frames is what makes the filter
  // work.
  std::string drainFilter() {
    // Without a sink no frame of the range ever set the graph up.
    if (!sink_) return {};
    for (;;) {
      const int code = av_buffersink_get_frame(sink_, filtered_.get());
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
      if (code < 0) return "the " + plan_.filterName + " filter failed (" + errorText(code) + ")";
      std::string error;
      if (encoder_) {
        AVFrame* f = filtered_.get();
        AVCodecContext* e = encoder_.get();
        scaler_.reset(sws_getCachedContext(scaler_.release(), f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                           e->width, e->height, e->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!scaler_) error = "cannot convert the picture's format";
        else if (av_frame_make_writable(scaled_.get()) < 0) error = "out of memory";
        else {
          sws_scale(scaler_.get(), f->data, f->linesize, 0, f->height, scaled_->data, scaled_->linesize);
          scaled_->pts = f->pts;
          error = encode(scaled_.get());
        }
      }
      av_frame_unref(filtered_.get());
      if (!error.empty()) return error;
    }
  }

  std::string encode(const AVFrame* frame) {
    int code = avcodec_send_frame(encoder_.get(), frame);
    if (code < 0 && code != AVERROR_EOF) return "the H.264 encoder failed (" + errorText(code) + ")";
    Packet packet(av_packet_alloc());
    if (!packet) return "out of memory";
    for (;;) {
      code = avcodec_receive_packet(encoder_.get(), packet.get());
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
      if (code < 0) return "the H.264 encoder failed (" + errorText(code) + ")";
      packet->stream_index = videoOut_->index;
      av_packet_rescale_ts(packet.get(), encoder_->time_base, videoOut_->time_base);
      if (code = av_interleaved_write_frame(output_, packet.get()); code < 0)
        return "cannot write the stabilised file (" + errorText(code) + ")";
    }
  }

  // Sound packets of the range, moved to start with it.
  std::string copySound(AVPacket* packet) {
    const AVStream* source = input_.format()->streams[soundIndex_];
    // A packet without a time cannot be placed in the range, so it is left out.
    if (packet->pts == AV_NOPTS_VALUE) return {};
    const double t = secondsOf(packet->pts, source->time_base) - start_;
    if (t < plan_.seek - 1e-6 || (plan_.length && t >= plan_.seek + *plan_.length)) return {};
    // The range's start in the sound's own ticks. With a seek of 2 s, a start of 0 and a base of
    // 1/48000 it is 96000, so a packet at 96512 is written at 512.
    const int64_t shift =
        av_rescale_q(static_cast<int64_t>((plan_.seek + start_) * AV_TIME_BASE), AV_TIME_BASE_Q, source->time_base);
    packet->pts -= shift;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
    if (packet->dts != AV_NOPTS_VALUE && packet->dts < 0) return {};
    packet->stream_index = soundOut_->index;
    av_packet_rescale_ts(packet, source->time_base, soundOut_->time_base);
    // The byte position belonged to the input file and means nothing in the new one.
    packet->pos = -1;
    if (const int code = av_interleaved_write_frame(output_, packet); code < 0)
      return "cannot write the stabilised file (" + errorText(code) + ")";
    return {};
  }

  Input& input_;
  const PassPlan& plan_;
  fs::path folder_;
  StabilizeStage stage_;
  const std::function<void(StabilizeStage, double)>& progress_;
  const std::atomic<bool>& cancel_;
  int videoIndex_ = -1;
  int soundIndex_ = -1;
  CodecContext decoder_;
  CodecContext encoder_;
  std::unique_ptr<AVFilterGraph, GraphFree> graph_;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  Frame filtered_;
  Frame scaled_;
  std::unique_ptr<SwsContext, SwsFree> scaler_;
  AVFormatContext* output_ = nullptr;
  AVStream* videoOut_ = nullptr;
  AVStream* soundOut_ = nullptr;
  AVRational rate_{30, 1};
  double start_ = 0;
  double span_ = 0;
  double tolerance_ = 0;
  double reported_ = 0;
  // The first is counted in the input's own times, the second after the shift to zero, so the two
  // must not be compared with each other.
  int64_t firstPts_ = AV_NOPTS_VALUE;
  int64_t lastPts_ = AV_NOPTS_VALUE;
  int64_t framesIn_ = 0;
};

}  // namespace

// Turns a strength of 0 to 100 into the options of both passes; a value that is not finite counts
// as 50. At 50 the shakiness is 5, the accuracy 8 (7.5 rounded up) and the smoothing 15. At 0 the
// lower limits 1, 3 and 1 apply, at 100 the values are 10, 15 and 30.
VidstabArguments vidstabArguments(const StabilizeRequest& request) {
  const double s = std::clamp(std::isfinite(request.strength) ? request.strength : 50.0, 0.0, 100.0);
  const long shakiness = std::clamp(std::lround(s / 10), 1L, 10L);
  const long accuracy = std::clamp(std::lround(s / 100 * 15), 3L, 15L);
  const long smoothing = std::max(1L, std::lround(s / 100 * 30));
  const int zoom = request.cropMode == "auto" ? -1 : 0;
  std::vector<std::string> input;
  // Both ends must be given for a range to apply. A start of 0 needs no seek, and an end at or
  // before the start sets no length, so the pass then runs to the end of the file.
  const bool ranged = request.inPoint && request.outPoint;
  if (ranged && *request.inPoint > 0) input.insert(input.end(), {"-ss", numberText(*request.inPoint)});
  input.insert(input.end(), {"-i", kInputName});
  if (ranged && *request.outPoint > *request.inPoint)
    input.insert(input.end(), {"-t", numberText(*request.outPoint - *request.inPoint)});
  // Both passes start from the same range, as the second applies the movements that the first
  // recorded frame by frame.
  VidstabArguments args{input, input};
  args.detect.insert(args.detect.end(),
                     {"-an", "-vf",
                      "vidstabdetect=shakiness=" + std::to_string(shakiness) + ":accuracy=" + std::to_string(accuracy) +
                          ":result=" + kTransformsName,
                      "-f", "null", "-"});
  args.transform.insert(args.transform.end(),
                        {"-vf",
                         std::string("vidstabtransform=input=") + kTransformsName + ":smoothing=" +
                             std::to_string(smoothing) + ":zoom=" + std::to_string(zoom) + ":interpol=bicubic",
                         "-preset", "slow", "-crf", "15", "-c:a", "copy", kOutputName});
  return args;
}

// Runs the detecting pass and then the stabilising one, stopping at the first that does not
// succeed. The passes share nothing but the transforms file in the folder, whose fixed names mean
// that two runs must not use one folder at the same time.
Outcome stabilize(int fd, const fs::path& folder, const StabilizeRequest& request,
                  const std::function<void(StabilizeStage, double)>& progress, const std::atomic<bool>& cancel) {
  quietLibraries();
  const VidstabArguments args = vidstabArguments(request);
  const fs::path transforms = folder / kTransformsName;
  const fs::path output = folder / kOutputName;
  Outcome outcome{true, false, {}};
  const std::pair<const std::vector<std::string>*, StabilizeStage> passes[] = {
      {&args.detect, StabilizeStage::Detecting}, {&args.transform, StabilizeStage::Stabilizing}};
  for (const auto& [line, stage] : passes) {
    const char* name = stage == StabilizeStage::Detecting ? "vidstabdetect" : "vidstabtransform";
    PassPlan plan;
    if (std::string error = readPass(*line, folder, plan); !error.empty()) {
      outcome = failure(std::string(name) + " failed: " + error);
      break;
    }
    // A new input for each pass, since the first has already been read to the end of the range.
    Input input;
    if (std::string error = input.open(fd, &cancel); !error.empty()) {
      outcome = cancel.load() ? Outcome{false, true, "cancelled"} : failure(std::string(name) + " failed: " + error);
      break;
    }
    outcome = StabilizePass(input, plan, folder, stage, progress, cancel).run();
    if (!outcome.ok) {
      // Names the pass in the error but leaves a cancellation's text alone, so it stays exactly
      // "cancelled".
      if (!outcome.cancelled) outcome.error = std::string(name) + " failed: " + outcome.error;
      break;
    }
  }
  std::error_code ignored;
  // The transforms file is of no use after the run and goes in every case, while the output is
  // kept only when both passes succeeded.
  fs::remove(transforms, ignored);
  if (!outcome.ok) fs::remove(output, ignored);
  return outcome;
}


}  // namespace vexmoor::media
