/*
 * Decodes chosen stretches of a file's audio stream into interleaved float samples and serves them
 * as the bodies of upload answers. The `open` command probes a picked file into a session and
 * answers with an address carrying its number and token; each request under that address names a
 * first frame, a count and a rate. The decoder either goes on from where the last piece stopped,
 * using frames it kept past that piece's end, or seeks and realigns itself first. `mutex_` guards
 * the table of sessions, while a session's own mutex guards its decoder, so one long decode does
 * not hold up other sessions.
 */
#include "media/sound_pieces.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <optional>

#include "media/fd_source.hpp"
#include "media/upload_token.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace vexmoor {

namespace media {

namespace {

// Seconds decoded before a piece that starts from a seek: the decoder's first frames after a seek (an
// MP3's bit reservoir, a resampler's history) are not yet what one decode from the start gives.
constexpr double kSeekMargin = 0.5;
// A piece that starts at most this far past the last one's end decodes on through the gap.
constexpr double kDecodeThroughSeconds = 1.0;
constexpr int kMaxChannels = 8;

// The remainder in [0, b) for a negative `a` too, where % alone gives a negative one:
// floorMod(-1000, 147) is 29, not -118. `b` must be positive.
int64_t floorMod(int64_t a, int64_t b) { return ((a % b) + b) % b; }

}  // namespace

struct PieceDecoder::State {
  // The I/O context keeps this member's address, so a State must stay where it is once `open` has
  // run; PieceDecoder holds it through a pointer for that.
  FdSource source;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int channels = 0;
  int sourceRate = 0;
  double duration = 0;

  // Where decoding stands: the rate it resamples to, the frame index (at that rate) of the next frame the
  // resampler gives, and whether the stream has been decoded to its end.
  int rate = 0;
  // False before the first seek and again once the stream has ended; either way the next piece has
  // to seek.
  bool positioned = false;
  bool aligned = false;  // the first frame after a seek has set `next`
  // The decoder has been given its end-of-input packet and is only handing out what it still
  // holds.
  bool draining = false;
  bool ended = false;
  int64_t next = 0;
  // It stands in for the position of the first frame after the seek when that frame has no
  // timestamp.
  int64_t seekSample = 0;  // the source sample a seek aimed at
  int64_t dropLeft = 0;    // source samples still to drop to land on the rate's grid
  // The sample format and rate the resampler was built for; `convert` builds it anew when a frame
  // differs from them.
  int swrFormat = -1;
  int swrRate = 0;
  // Frames made past the last piece's end, [carryStart, next), kept for the next piece; and the kept buffers.
  std::vector<float> carry;
  int64_t carryStart = 0;
  // It trades places with `carry` at each continued piece, so both vectors keep their capacity.
  std::vector<float> spare;
  std::vector<float> scratch;
  // The piece being filled.
  int64_t first = 0;
  int64_t frames = 0;
  // The caller's buffer, set for the length of one `decode`.
  float* out = nullptr;

  // The format context goes before the I/O context it reads through. With custom I/O, closing the
  // format leaves `io` alone, so it is freed here, and its buffer through `io->buffer` because
  // FFmpeg may have replaced the one first allocated.
  ~State() {
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }

  int64_t carryFrames() const { return channels ? static_cast<int64_t>(carry.size()) / channels : 0; }

  // Frames [at, at + n) of `data`: what falls in the piece is copied into it, what lies after it is kept.
  void deliver(const float* data, int64_t at, int64_t n) {
    const int64_t end = first + frames;
    // For a piece [1000, 1500) and 300 frames at 1400, the first 100 land at offset 400 of `out`
    // and the other 200 are kept from 1500 on. Frames before `first`, such as those of the seek
    // margin, fall in neither range and are dropped.
    const int64_t from = std::max(at, first), to = std::min(at + n, end);
    if (to > from)
      std::memcpy(out + (from - first) * channels, data + (from - at) * channels,
                  static_cast<size_t>(to - from) * channels * sizeof(float));
    const int64_t keepFrom = std::max(at, end);
    if (keepFrom < at + n) {
      // Only the first kept run sets the start; later runs follow it without a gap because `next`
      // advances by exactly what was delivered.
      if (carry.empty()) carryStart = keepFrom;
      carry.insert(carry.end(), data + (keepFrom - at) * channels, data + n * channels);
    }
  }

  std::string seek(int64_t firstFrame, int toRate) {
    const AVStream* s = format->streams[stream];
    // Frame 96000 at 48000 is 2.0 s, so the seek aims at 1.5 s. Near the start of the stream the
    // margin is cut short at 0.
    const double at = std::max(0.0, static_cast<double>(firstFrame) / toRate - kSeekMargin);
    int64_t ts = av_rescale_q(static_cast<int64_t>(at * AV_TIME_BASE), AVRational{1, AV_TIME_BASE}, s->time_base);
    // A stream's timestamps may begin at something other than zero, while pieces count from its
    // first sample.
    if (s->start_time != AV_NOPTS_VALUE) ts += s->start_time;
    // Backward lands at or before the target; landing after it could leave the start of the piece
    // undecoded.
    if (const int code = av_seek_frame(format, stream, ts, AVSEEK_FLAG_BACKWARD); code < 0)
      return "cannot seek in the file (" + errorText(code) + ")";
    // Drops frames from before the seek and also takes a drained decoder out of its end state,
    // without which it would accept no more packets.
    avcodec_flush_buffers(decoder);
    // The old resampler holds samples from the former position and may have another output rate;
    // `convert` makes a new one at the next frame.
    swr_free(&swr);
    swrFormat = -1;
    rate = toRate;
    positioned = true;
    aligned = false;
    draining = false;
    ended = false;
    carry.clear();
    seekSample = static_cast<int64_t>(at * sourceRate);
    return {};
  }

  std::string setUpResampler(const AVFrame& f) {
    swr_free(&swr);
    AVChannelLayout in{};
    // A layout that gives only a channel count, or a custom order, is replaced by the default
    // layout for that count.
    if (f.ch_layout.order == AV_CHANNEL_ORDER_NATIVE) av_channel_layout_copy(&in, &f.ch_layout);
    else av_channel_layout_default(&in, f.ch_layout.nb_channels);
    AVChannelLayout outLayout{};
    // With equal counts the output takes the input's layout, so channels pass through without
    // being remixed.
    if (in.nb_channels == channels) av_channel_layout_copy(&outLayout, &in);
    else av_channel_layout_default(&outLayout, channels);
    const int code = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, rate, &in,
                                         static_cast<AVSampleFormat>(f.format), f.sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&outLayout);
    if (code < 0 || swr_init(swr) < 0) return "cannot set up the resampler";
    swrFormat = f.format;
    swrRate = f.sample_rate;
    return {};
  }

  // Resamples `n` source samples of the frame from sample `skip` on and hands them on.
  std::string convert(const AVFrame& f, int skip, int n) {
    if (!swr || f.format != swrFormat || f.sample_rate != swrRate)
      if (std::string why = setUpResampler(f); !why.empty()) return why;
    const uint8_t* planes[kMaxChannels] = {};
    const int bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(f.format));
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f.format));
    const int count = std::min(f.ch_layout.nb_channels, kMaxChannels);
    // Planar audio has one plane per channel, packed audio a single plane with the channels side
    // by side. Skipping 100 samples of 16-bit stereo thus moves each plane by 200 bytes, or the
    // packed one by 400.
    for (int c = 0; c < (planar ? count : 1); ++c)
      planes[c] = f.extended_data[c] + static_cast<size_t>(skip) * bytes * (planar ? 1 : f.ch_layout.nb_channels);
    // An upper bound that counts what the resampler already holds, so the output always fits and
    // nothing piles up inside for want of room.
    const int room = swr_get_out_samples(swr, n);
    if (room < 0) return "the resampler failed";
    if (scratch.size() < static_cast<size_t>(room) * channels) scratch.resize(static_cast<size_t>(room) * channels);
    uint8_t* target = reinterpret_cast<uint8_t*>(scratch.data());
    const int made = swr_convert(swr, &target, room, n > 0 ? planes : nullptr, n);
    if (made < 0) return "the resampler failed";
    deliver(scratch.data(), next, made);
    // Advances by the frames really made, not by `n`: the resampler holds some back and gives them
    // with later input.
    next += made;
    return {};
  }

  // One step: a frame decoded and handed on, a packet fed, or the end reached.
  std::string step() {
    const int code = avcodec_receive_frame(decoder, frame);
    if (code == AVERROR(EAGAIN)) {
      // Flushing after a bad frame ends the decoder's drain, so it can ask for input when none is
      // left. Ending here keeps the loop from reading past the end.
      if (draining) {
        ended = true;
        return {};
      }
      const int read = av_read_frame(format, packet);
      // An I/O error counts as the end of the stream: what was decoded is still given and the rest
      // of the piece stays silent.
      if (read == AVERROR_EOF || read == AVERROR(EIO)) {
        draining = true;
        // An empty packet starts the drain, in which the decoder gives its delayed frames and then
        // reports the end.
        avcodec_send_packet(decoder, nullptr);
        return {};
      }
      if (read < 0) return "cannot read the file (" + errorText(read) + ")";
      if (packet->stream_index == stream) avcodec_send_packet(decoder, packet);  // a bad packet is skipped
      av_packet_unref(packet);
      return {};
    }
    if (code == AVERROR_EOF) {
      // What the resampler still holds.
      if (swr) {
        for (;;) {
          const int room = std::max(swr_get_out_samples(swr, 0), 0);
          if (room == 0) break;
          if (scratch.size() < static_cast<size_t>(room) * channels) scratch.resize(static_cast<size_t>(room) * channels);
          uint8_t* target = reinterpret_cast<uint8_t*>(scratch.data());
          // Null input makes the resampler give up its tail; the loop runs until it yields nothing
          // more.
          const int made = swr_convert(swr, &target, room, nullptr, 0);
          if (made <= 0) break;
          deliver(scratch.data(), next, made);
          next += made;
        }
      }
      ended = true;
      return {};
    }
    if (code < 0) {
      // A frame the decoder could not make: the stream goes on.
      avcodec_flush_buffers(decoder);
      return {};
    }
    std::string why;
    int skip = 0;
    if (!aligned) {
      // The first frame after a seek: its first sample on the grid where source and piece frames meet
      // (both rates' common step), so every decode's frames fall on the same instants.
      const AVStream* s = format->streams[stream];
      int64_t at = frame->best_effort_timestamp;
      int64_t sample = seekSample;
      if (at != AV_NOPTS_VALUE) {
        // Undoes the offset `seek` added, so `sample` counts from the stream's first sample.
        if (s->start_time != AV_NOPTS_VALUE) at -= s->start_time;
        sample = av_rescale_q(at, s->time_base, AVRational{1, frame->sample_rate});
      }
      // From 44100 to 48000 the common divisor is 300, so 147 source samples span exactly 160
      // piece frames. A first sample of 66000 drops 3 to reach 66003 = 449 × 147, and `next`
      // becomes 449 × 160 = 71840, the same instant at the new rate.
      const int64_t common = std::gcd(static_cast<int64_t>(frame->sample_rate), static_cast<int64_t>(rate));
      const int64_t sourceStep = frame->sample_rate / common, pieceStep = rate / common;
      dropLeft = floorMod(-sample, sourceStep);
      next = (sample + dropLeft) / sourceStep * pieceStep;
      carryStart = next;
      aligned = true;
    }
    if (dropLeft > 0) {
      // The samples to drop can outnumber those of a short frame; what is left over is taken from
      // the following frames.
      skip = static_cast<int>(std::min<int64_t>(dropLeft, frame->nb_samples));
      dropLeft -= skip;
    }
    if (frame->nb_samples > skip) why = convert(*frame, skip, frame->nb_samples - skip);
    av_frame_unref(frame);
    return why;
  }
};

PieceDecoder::PieceDecoder() : state_(std::make_unique<State>()) {}
PieceDecoder::~PieceDecoder() = default;

int PieceDecoder::channels() const { return state_->channels; }
int PieceDecoder::sourceRate() const { return state_->sourceRate; }
double PieceDecoder::duration() const { return state_->duration; }

// `nth` counts audio streams only, from 0. A failure returns at once and leaves whatever was
// already made to the State's destructor.
std::string PieceDecoder::open(int fd, int nth) {
  State& s = *state_;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::string("cannot read the file: ") + std::strerror(errno);
  if (!S_ISREG(info.st_mode)) return "not a file";
  s.source = FdSource{fd, 0, static_cast<int64_t>(info.st_size)};
  constexpr int kBufferSize = 256 * 1024;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (!buffer) return "out of memory";
  s.io = avio_alloc_context(buffer, kBufferSize, 0, &s.source, readFd, nullptr, seekFd);
  if (!s.io) {
    // No I/O context owns the buffer yet, so the destructor would not find it.
    av_free(buffer);
    return "out of memory";
  }
  s.format = avformat_alloc_context();
  if (!s.format) return "out of memory";
  s.format->pb = s.io;
  // Tells FFmpeg that `pb` belongs to the caller, so closing the format does not close it too.
  s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Demuxers open further files that a container names, a playlist's entries for one, through this
  // hook; it replaces FFmpeg's default opener.
  s.format->io_open = refuseNestedOpen;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "", 0);
  int code = avformat_open_input(&s.format, "", nullptr, &options);
  av_dict_free(&options);
  if (code < 0) {
    s.format = nullptr;  // freed by the failed open
    return "not a media file the decoder reads (" + errorText(code) + ")";
  }
  if ((code = avformat_find_stream_info(s.format, nullptr)) < 0)
    return "cannot read the streams of the file (" + errorText(code) + ")";
  int seen = 0;
  // `seen` grows only at audio streams, since the type is tested first. With video, audio, audio
  // and `nth` 1, stream 2 is chosen.
  for (unsigned i = 0; i < s.format->nb_streams; ++i)
    if (s.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && seen++ == nth) s.stream = static_cast<int>(i);
  if (s.stream < 0) return "the file has no audio stream " + std::to_string(nth);
  // Lets the demuxer skip the packets of the other streams rather than hand them to `step` to be
  // thrown away.
  for (unsigned i = 0; i < s.format->nb_streams; ++i)
    if (static_cast<int>(i) != s.stream) s.format->streams[i]->discard = AVDISCARD_ALL;
  const AVStream* stream = s.format->streams[s.stream];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return std::string("no decoder for ") + avcodec_get_name(stream->codecpar->codec_id);
  s.decoder = avcodec_alloc_context3(codec);
  if (!s.decoder || avcodec_parameters_to_context(s.decoder, stream->codecpar) < 0) return "cannot set up the decoder";
  // The decoder needs the packets' time base to work out and adjust frame timestamps, on which the
  // alignment after a seek relies.
  s.decoder->pkt_timebase = stream->time_base;
  if ((code = avcodec_open2(s.decoder, codec, nullptr)) < 0)
    return std::string("cannot open the ") + codec->name + " decoder (" + errorText(code) + ")";
  s.channels = std::min(s.decoder->ch_layout.nb_channels, kMaxChannels);
  s.sourceRate = s.decoder->sample_rate;
  if (s.channels <= 0 || s.sourceRate <= 0) return "the audio stream says no channels or rate";
  // The stream's own length is preferred to the container's, which covers all streams; with
  // neither known, the duration stays 0.
  if (stream->duration != AV_NOPTS_VALUE) s.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  else if (s.format->duration != AV_NOPTS_VALUE) s.duration = static_cast<double>(s.format->duration) / AV_TIME_BASE;
  s.packet = av_packet_alloc();
  s.frame = av_frame_alloc();
  if (!s.packet || !s.frame) return "out of memory";
  return {};
}

// Fills `out` with `frames` × channels values from frame `first`, counted at `rate`. The buffer
// starts as silence, so whatever lies past the stream's end, or is never decoded, reads as zeros
// rather than as an error.
std::string PieceDecoder::decode(int64_t first, int64_t frames, int rate, float* out) {
  State& s = *state_;
  if (!s.decoder) return "the decoder is not open";
  std::fill(out, out + frames * s.channels, 0.0f);
  s.first = first;
  s.frames = frames;
  s.out = out;
  // Going on needs the same rate and a start that is neither before the kept frames nor more than
  // a second past `next`. At 48000 with `next` at 100000, a piece from 148000 decodes on and one
  // from 148001 seeks.
  const bool goesOn = s.positioned && s.rate == rate && s.aligned && first >= s.carryStart &&
                      first <= s.next + static_cast<int64_t>(kDecodeThroughSeconds * rate);
  if (goesOn) {
    // What the last piece made past its end, then on from there.
    std::swap(s.carry, s.spare);
    s.carry.clear();
    const int64_t at = s.carryStart;
    s.carryStart = s.next;
    if (!s.spare.empty()) s.deliver(s.spare.data(), at, static_cast<int64_t>(s.spare.size()) / s.channels);
  } else {
    ++seeks_;
    if (std::string why = s.seek(first, rate); !why.empty()) return why;
  }
  // Until the first frame after a seek has aligned the decoder, `next` is still the old position
  // and says nothing about progress.
  while (!s.ended && (!s.aligned || s.next < first + frames))
    if (std::string why = s.step(); !why.empty()) return why;
  // Past its end the stream decodes nothing more: a later piece asks afresh.
  if (s.ended) s.positioned = false;
  // With nothing kept, the earliest frame a continued piece can start from is the next one
  // decoded.
  if (s.carry.empty()) s.carryStart = s.next;
  s.out = nullptr;
  return {};
}

}  // namespace media

// Held by shared pointers: a piece under way keeps its session alive after `close` has taken it
// out of the table.
struct SoundPiecesPlugin::Session {
  int id = 0;
  std::string token;
  FileHandle file;
  // Declared after `file` and so destroyed before it, which keeps the descriptor open for as long
  // as the decoder exists.
  media::PieceDecoder decoder;  // with its kept buffers
  std::mutex mutex;             // one piece of a session at a time
};

namespace {

// Accepts plain decimal digits only, without sign or spaces, up to `most`. At most 18 digits are
// read, which cannot overflow 64 bits, so the limit can be tested after the loop.
std::optional<int64_t> digits(std::string_view text, int64_t most) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > most) return std::nullopt;
  return n;
}

}  // namespace

SoundPiecesPlugin::SoundPiecesPlugin(std::shared_ptr<const InputPicks> picks, std::shared_ptr<UploadRoutes> uploads)
    : picks_(std::move(picks)), uploads_(std::move(uploads)) {
  if (uploads_)
    uploads_->add(kSoundUploadPrefix, [this](std::string_view path, const platform::SchemeUpload& request) {
      return piece(path, request);
    });
}

// The tasks posted to `opening_` and the upload handler both capture `this`, so both are given up
// before the members they use are destroyed.
SoundPiecesPlugin::~SoundPiecesPlugin() {
  opening_.reset();
  if (uploads_) uploads_->remove(kSoundUploadPrefix);
}

void SoundPiecesPlugin::call(const std::string& command, const CommandCall& call, Responder responder) {
  if (command == "open")
    return opening_->post([this, call, responder] {
      try {
        open(call, responder);
      } catch (const std::exception& e) {
        // An exception is turned into an answer here, so the caller is not left waiting for one.
        responder.reject(std::string("internal error: ") + e.what());
      }
    });
  if (command == "close") {
    const auto it = call.args.is_object() ? call.args.find("session") : call.args.end();
    if (it == call.args.end() || !it->is_number_integer()) return responder.reject("session must be a session's number");
    std::lock_guard lock(mutex_);
    if (sessions_.erase(static_cast<int>(it->get<int64_t>())) == 0) return responder.reject("no such session");
    return responder.resolve(nullptr);
  }
  responder.reject("unknown command: " + command);
}

void SoundPiecesPlugin::open(const CommandCall& call, const Responder& responder) {
  if (!uploads_) return responder.reject("sound cannot be carried here");
  const Json file = call.args.is_object() && call.args.contains("file") ? call.args["file"] : Json();
  const auto field = [&](const char* key) { return file.is_object() && file.contains(key) ? file[key] : Json(); };
  const Json name = field("name"), size = field("size"), digest = field("sample");
  if (!name.is_string() || !size.is_number_integer() || !digest.is_string())
    return responder.reject("invalid args `file` for command `open`");
  int stream = 0;
  // The stream number is optional: absent or null means the first audio stream.
  if (const auto it = call.args.find("stream"); it != call.args.end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > 1024)
      return responder.reject("invalid args `stream` for command `open`");
    stream = static_cast<int>(it->get<int64_t>());
  }
  if (!picks_) return responder.reject("no chosen file matches " + name.get<std::string>());
  InputPicks::Opened opened = picks_->open(name.get<std::string>(), size.get<int64_t>(), digest.get<std::string>());
  if (!opened.handle) return responder.reject(opened.error);
  const auto token = randomToken();
  if (!token) return responder.reject("cannot make the session's token");
  auto session = std::make_shared<Session>();
  session->token = *token;
  session->file = std::move(opened.handle);
  // The file is probed before the session enters the table: `mutex_` is not held through slow
  // reading, and no piece can reach a half-opened decoder.
  if (std::string why = session->decoder.open(session->file.get(), stream); !why.empty()) return responder.reject(why);
  {
    std::lock_guard lock(mutex_);
    // Tested under the same lock as the insertion, so two opens cannot both take the last place. A
    // refused session is freed, with its file, on return.
    if (sessions_.size() >= kMaxSoundSessions) return responder.reject("too many sound sessions open");
    session->id = next_++;
    sessions_[session->id] = session;
  }
  responder.resolve(Json{{"session", session->id},
                         {"channels", session->decoder.channels()},
                         {"sampleRate", session->decoder.sourceRate()},
                         {"duration", session->decoder.duration()},
                         {"upload", uploads_->base() + kSoundUploadPrefix + std::to_string(session->id) + "/" + session->token}});
}

// For session 7, "7/<token>/piece/96000/48000/48000" asks for the second of sound that starts at
// 2.0 s. Malformed paths and numbers are turned away before the decoder is touched.
SchemeResponse SoundPiecesPlugin::piece(std::string_view path, const platform::SchemeUpload& request) {
  // "<session>/<token>/piece/<first>/<frames>/<rate>"
  const size_t first = path.find('/');
  const size_t second = first == std::string_view::npos ? first : path.find('/', first + 1);
  std::shared_ptr<Session> session;
  if (second != std::string_view::npos)
    if (const auto id = digits(path.substr(0, first), 1 << 30)) {
      std::lock_guard lock(mutex_);
      if (const auto it = sessions_.find(static_cast<int>(*id)); it != sessions_.end()) session = it->second;
    }
  // An unknown session and a wrong token get the same refusal, so the answer does not tell which
  // numbers are in use.
  if (!session || !sameToken(path.substr(first + 1, second - first - 1), session->token))
    return UploadRoutes::refusal(403, "refused: not a sound session's address");
  std::string_view rest = path.substr(second + 1);
  constexpr std::string_view kPiece = "piece/";
  if (rest.substr(0, kPiece.size()) != kPiece) return UploadRoutes::refusal(404, "no such sound request");
  rest.remove_prefix(kPiece.size());
  std::optional<int64_t> numbers[3];
  for (int i = 0; i < 3; ++i) {
    // The last number takes all that remains, so a further slash or trailing text makes `digits`
    // fail.
    const size_t slash = i < 2 ? rest.find('/') : std::string_view::npos;
    if (i < 2 && slash == std::string_view::npos) return UploadRoutes::refusal(404, "no such sound request");
    numbers[i] = digits(rest.substr(0, slash), i == 0 ? (int64_t{1} << 50) : i == 1 ? kMaxPieceFrames : kMaxPieceRate);
    if (!numbers[i]) return UploadRoutes::refusal(422, "a piece is named by its first frame, its frames (at most " +
                                                           std::to_string(kMaxPieceFrames) + ") and its rate");
    if (i < 2) rest.remove_prefix(slash + 1);
  }
  // `digits` sets only upper limits; a rate of zero would otherwise reach the divisions in `seek`
  // and `step`.
  if (*numbers[1] == 0 || *numbers[2] < 8000) return UploadRoutes::refusal(422, "a piece has frames, at a rate of 8000 or more");
  if (request.length > 0) return UploadRoutes::refusal(422, "a piece's request carries no body");
  // Taken after `mutex_` is released and held until the answer is filled, because pieces of one
  // session share the decoder's position and buffers.
  std::lock_guard hold(session->mutex);
  // One second of stereo at 48000 is 96000 values, a body of 384000 bytes.
  const size_t values = static_cast<size_t>(*numbers[1]) * session->decoder.channels();
  // Decoded straight into the answer's body, which leaves with it.
  SchemeResponse answer;
  answer.contentType = "application/octet-stream";
  answer.body.resize(values * sizeof(float));
  if (std::string why = session->decoder.decode(*numbers[0], *numbers[1], static_cast<int>(*numbers[2]),
                                                reinterpret_cast<float*>(answer.body.data()));
      !why.empty())
    return UploadRoutes::refusal(422, why);
  return answer;
}

}  // namespace vexmoor
