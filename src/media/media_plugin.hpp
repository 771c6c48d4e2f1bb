// The media plug-in: probes and conversions of files the page cannot read itself, run with the system's
// FFmpeg libraries off the event loop ("plugin:media|<command>").
//
// Each conversion is a job with a folder of its own inside the plug-in's private folder (made at start
// with owner-only access, removed at exit). A job's input is either a file the user picked (a path the
// file-system scope allows, checked on the object it opens), a file the user chose through the page's own
// file input (read where it lies; the page describes the File it holds, see InputPicks, and names no
// path), or bytes the page sends in pieces into the job's own input file. The page names jobs by number only, so nothing it
// sends decides which other file is read or written. Results are read back in pieces.
//
// Commands (every argument is checked; a bad one is refused with an error reply):
//   create {size} | {path} | {file: {name, size, sample}}
//                                  -> {job, size}     a job for `size` bytes still to send, a file picked in
//                                                     an open dialog, or one chosen through the file input
//   write {job, data}              -> {written}       appends Base64 `data` to the input, up to `size`
//   probe {job}                    -> {container, duration, size, streams: [...]}
//   convert {job, target, audioTrack?} -> {size, mimeType}   target "mp4" or "wav"; answers when done,
//                                                            fails with "cancelled" when cancelled
//   waveform {job, binsPerSecond, duration?, audioTrack?} -> {size, mimeType, bins, binsPerSecond}   the sound's
//                                  peak and RMS per bin (ceil(duration * binsPerSecond) bins; without a duration
//                                  as many as the decoded sound fills), read back as every peak then every RMS
//                                  as 32-bit little-endian floats; answers when done, like convert
//   stabilize {job, strength, cropMode?, inPoint?, outPoint?} -> {size, mimeType}   vid.stab's two passes over
//                                  the range (seconds); answers when done, fails with "cancelled" when cancelled
//   progress {job, after}          -> {progress, done, stage?} once progress passes `after` or the job ends;
//                                     a stabilisation's progress covers both passes, `stage` names the pass
//   cancel {job}                   -> null (for an export, once its encoder has stopped and its file is gone)
//   read {job, offset, length}     -> Base64 text of that range of the result (at most kMaxReadBytes)
//   release {job}                  -> null; the job's folder goes (after a running conversion stops)
//
// An export is a job of its own: the page composes each frame and the worker encodes it.
//   export_capabilities {}         -> {video: {mp4: [codec...], mov, webm}, audio: {...}}   what can be written
//   export_open {settings, destination?} -> {job, frameBytes, upload?}   settings: {format, codec, width, height,
//                                     frameRate, bitrate (kbit/s, 0: by quality), quality (50..100), keyframeInterval,
//                                     proresProfile?, pixelOrder? ("rgba" or "bgra"), audio: {format, bitrate, sampleRate, channels, bitDepth}
//                                     or null}; `destination`: the id of a path chosen in the export's save dialog,
//                                     where the file is then written (as ".<name>.part" beside it until whole).
//                                     `upload`: where the frames and sound may be POSTed as bytes instead
//                                     (<upload>/frame, <upload>/audio): the job's own path with a random token
//                                     that only this reply carries; a request without it is refused.
//                                     Fails with why in words when the encoders cannot start
//   export_frame {job, data, at?}  -> null: width × height × 4 RGBA bytes as Base64 `data` (or bytes beside
//                                     the call), whole or in pieces (`at`: where the piece starts in the
//                                     frame); the frame's last piece answers once the frame is encoded. Up to
//                                     kExportPiecesInFlight frames and pieces of sound may be on their way
//   export_audio {job, data}       -> null: interleaved 32-bit float samples of the mix at the settings' rate
//   export_finish {job}            -> {size, mimeType, saved}; `saved`: the file is at the chosen destination,
//                                     otherwise it is read back with `read`. After a
//                                     `cancel` every export call fails with "cancelled" and the file goes
//   receive {} + bytes             -> {received}   takes bytes and answers their count (the transport's benchmark)
// The bytes of each upload go straight into one of the job's kept buffers, and the request is answered once
// they are encoded (an error status with why in words otherwise); "<upload>/receive" only takes them and
// answers their count (the transport's benchmark).
//
// Media the project uses where they lie (see MediaReferences): nothing of them is copied. A reference
// belongs to the storage of the page that made it: the calls that make one take the origin whose storage the
// page keeps its projects in (`storage`, the page's own origin; the caller's otherwise), and the sweep needs it.
//   reference {file: {name, size, sample}, storage?} -> {reference}   for a file chosen through the file input
//   reopen {references: [...]}     -> {files: [{reference, state, name, size}], handedOver}   each reference's
//                                     state ("present", "missing", "changed", "unknown"), checked without
//                                     reading the files; the present ones are handed to the page's reopening
//                                     input in that order (Host::handOverFiles), `handedOver` tells whether it took
//                                     them; the sweep of this run keeps what was asked for
//   forget_reference {reference}   -> null
// Media made in the editor (recordings, generated speech and pictures, conversions) are written as files of
// the media folder and referenced like chosen ones:
//   store_open {name, size, storage?} -> {store}      a new file of `size` bytes in the media folder
//   store_write {store, data}      -> {written} or, with its last byte, {written, reference}   Base64 `data`
//                                     appended; a piece past `size` is refused and the file goes
//   store_cancel {store}           -> null            the partial file goes
//   keep {job, name, storage?}     -> {reference, size}   the job's last conversion or stabilisation moved
//                                     into the media folder (under `name`'s plain letters) and referenced:
//                                     the page reopens it by reference instead of reading it back
//   sweep {references: [...], storage} -> {removed, forgotten, jobFolders}   once a run for each storage, as
//                                     the page starts: `references` are all its stored projects hold; every
//                                     other reference of that storage is forgotten (another storage's are left
//                                     as they are), and the files the shell made for them go (see
//                                     MediaReferences::sweep), with job folders an earlier run left. The page
//                                     names what it keeps, never a file to remove
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "media/media_worker.hpp"
#include "shell/fs_scope.hpp"
#include "shell/input_picks.hpp"
#include "shell/ipc.hpp"
#include "shell/uploads.hpp"
#include "shell/media_references.hpp"

namespace vexmoor {

inline constexpr size_t kMaxReadBytes = size_t{8} * 1024 * 1024;
// Frames and pieces of sound of one export that may wait to be encoded at once (each in a kept buffer).
inline constexpr size_t kExportPiecesInFlight = 8;
// Where the local scheme's uploads of exports go (then "<job>/<token>/frame" or ".../audio"); and the longest
// piece of sound one upload may carry.
inline constexpr const char* kExportUploadPrefix = "/export/";
inline constexpr size_t kMaxSoundUploadBytes = size_t{16} * 1024 * 1024;

class MediaPlugin : public CommandModule {
 public:
  // Hands files to the page's reopening input (Host::handOverFiles).
  using HandOver = std::function<void(const std::vector<std::filesystem::path>&, std::function<void(bool)>)>;
  // `base`: where the private folder is made (the system's temporary folder when empty), on the first job
  // that needs it. `picks`: the files chosen through the page's file input (none without it). `references`
  // and `handOver`: the media the project references (none without them).
  MediaPlugin(std::shared_ptr<FsScope> scope, std::filesystem::path base = {},
              std::shared_ptr<const InputPicks> picks = nullptr, std::shared_ptr<UploadRoutes> uploads = nullptr,
              std::shared_ptr<ChosenDestinations> destinations = nullptr,
              std::shared_ptr<MediaReferences> references = nullptr, HandOver handOver = nullptr,
              std::filesystem::path mediaFolder = {});
  ~MediaPlugin() override;
  void call(const std::string& command, const CommandCall& call, Responder responder) override;

  // The private folder (empty before the first job and when it could not be made).
  const std::filesystem::path& folder() const { return folder_; }

  struct Job;

 private:
  bool ensureFolder();
  void referenceCall(const std::string& command, const CommandCall& call, const Responder& responder);
  void storeCall(const std::string& command, const CommandCall& call, const Responder& responder);
  void sweep(const CommandCall& call, const Responder& responder);
  void keep(const std::shared_ptr<Job>& job, const CommandCall& call, const Responder& responder);
  struct Store {
    FileHandle file;
    std::filesystem::path partial;
    std::filesystem::path path;
    std::string name;
    int64_t size = 0;
    int64_t written = 0;
    std::string origin;  // of the page that opened it
  };
  std::shared_ptr<Job> find(const CommandCall& call, const std::string& command, const Responder& responder);
  void create(const CommandCall& call, const Responder& responder);
  void convert(const std::shared_ptr<Job>& job, const CommandCall& call, const Responder& responder);
  void stabilize(const std::shared_ptr<Job>& job, const CommandCall& call, const Responder& responder);
  void waveform(const std::shared_ptr<Job>& job, const CommandCall& call, const Responder& responder);
  void exportOpen(const CommandCall& call, const Responder& responder);
  void exportPiece(const std::shared_ptr<Job>& job, bool frame, const CommandCall& call, const Responder& responder);
  void exportFinish(const std::shared_ptr<Job>& job, const Responder& responder);
  // A frame or piece of sound POSTed to "<job>/<token>/frame" or ".../audio" on the local scheme.
  SchemeResponse exportUpload(std::string_view path, const platform::SchemeUpload& upload);
  // Runs `work` (given the progress to report) as the job's conversion into `output`, a file of its folder;
  // once done that file is what `read` reads. Answers the file's size, or rejects and answers nothing.
  using Work = std::function<media::Outcome(const std::function<void(double)>&)>;
  std::optional<int64_t> produce(const std::shared_ptr<Job>& job, const std::filesystem::path& output,
                                 const Responder& responder, const Work& work);
  static std::filesystem::path outputName(const char* extension);
  static void replaceOutput(Job& job, const std::filesystem::path& output);

  std::shared_ptr<FsScope> scope_;
  std::shared_ptr<const InputPicks> picks_;
  std::shared_ptr<UploadRoutes> uploads_;
  std::shared_ptr<ChosenDestinations> destinations_;
  std::shared_ptr<MediaReferences> references_;
  HandOver handOver_;
  std::filesystem::path mediaFolder_;
  std::map<int, Store> stores_;  // used on the io worker only
  int nextStore_ = 1;
  std::set<std::string> sweptOrigins_;  // the origins whose pages cleared the folder in this run; io worker only
  std::filesystem::path base_;
  std::filesystem::path folder_;
  FileHandle folderLock_;
  std::mutex mutex_;
  int next_ = 1;
  std::map<int, std::shared_ptr<Job>> jobs_;
  // Stopped in the destructor before the folder goes: uploads, probes and reads; one conversion,
  // stabilisation or waveform at a time.
  std::unique_ptr<BackgroundWorker> io_ = std::make_unique<BackgroundWorker>();
  std::unique_ptr<BackgroundWorker> conversions_ = std::make_unique<BackgroundWorker>();
  // Every export's encoding, in the order its pieces came.
  std::unique_ptr<BackgroundWorker> exports_ = std::make_unique<BackgroundWorker>();
};

}  // namespace vexmoor
