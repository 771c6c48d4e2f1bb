// The file-system plug-in: what its scope lets through, checks that cannot be outrun by a swapped link,
// and reads that stay off the calling thread and compact on the way to the page.
#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "assets/text.hpp"
#include "shell/page_scripts.hpp"
#include "tests/channel_fixture.hpp"

using namespace vexmoor;
using namespace vexmoor::testing;
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string readAll(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  return text;
}

// Points `link` at `target` in one step, as someone racing the plug-in would.
void relink(const fs::path& link, const fs::path& target) {
  const fs::path next = link.string() + ".next";
  fs::remove(next);
  fs::create_symlink(target, next);
  fs::rename(next, link);
}

std::string forbidden(const fs::path& path) { return "forbidden path: " + path.string(); }

}  // namespace

TEST(FileSystemScope, AFolderKeepsToItsOwnEntriesUnlessTheUserIncludesSubfolders) {
  TempFolder t("own-entries");
  const fs::path picked = t.path / "picked";
  fs::create_directories(picked / "sub");
  fs::create_directories(t.path / "elsewhere");
  writeFile(picked / "a.txt", "a");
  writeFile(picked / "sub" / "b.txt", "b");
  writeFile(t.path / "elsewhere" / "c.txt", "c");
  fs::create_directory_symlink(t.path / "elsewhere", picked / "out");

  Channel c;
  // The page asks for everything below the folder; the user did not tick "Include subfolders".
  c.pick(picked, {{"directory", true}, {"recursive", true}});
  const auto listing = c.call("plugin:fs|read_dir", {{"path", picked.string()}});
  ASSERT_EQ(listing["ok"], true) << listing;
  std::map<std::string, Json> byName;
  for (const auto& entry : listing["value"]) byName[entry["name"]] = entry;
  ASSERT_EQ(byName.size(), 3u) << listing;
  EXPECT_EQ(byName["sub"], Json({{"name", "sub"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", false}}));
  EXPECT_EQ(byName["out"], Json({{"name", "out"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", true}}));
  EXPECT_EQ(byName["a.txt"]["isFile"], true);

  struct Case {
    std::string command;
    fs::path path;
    Json nonRecursive;
    Json recursive;
  };
  const std::vector<Case> cases = {
      {"read_file", picked / "a.txt", ok(base64Encode("a")), ok(base64Encode("a"))},
      {"exists", picked / "sub", ok(true), ok(true)},                      // a subfolder is an entry of the folder...
      {"read_dir", picked / "sub", error(forbidden(picked / "sub")), {}},  // ...but its contents are not
      {"read_file", picked / "sub" / "b.txt", error(forbidden(picked / "sub" / "b.txt")), ok(base64Encode("b"))},
      {"exists", picked / "sub" / "b.txt", error(forbidden(picked / "sub" / "b.txt")), ok(true)},
      // A link leads where it points, and that lies outside either way.
      {"read_dir", picked / "out", error(forbidden(picked / "out")), error(forbidden(picked / "out"))},
      {"read_file", picked / "out" / "c.txt", error(forbidden(picked / "out" / "c.txt")),
       error(forbidden(picked / "out" / "c.txt"))},
  };
  for (const bool recursive : {false, true}) {
    if (recursive) c.pick(picked, {{"directory", true}}, /*subfolders=*/true);
    for (const auto& k : cases) {
      SCOPED_TRACE(k.command + " " + k.path.string() + (recursive ? " (recursive)" : ""));
      const Json reply = c.call("plugin:fs|" + k.command, {{"path", k.path.string()}});
      if (recursive && k.recursive.is_null())
        EXPECT_EQ(reply["ok"], true) << reply;
      else
        EXPECT_EQ(reply, recursive ? k.recursive : k.nonRecursive);
    }
  }
}

TEST(FileSystemScope, PathsThatCannotBeResolvedAreRefused) {
  TempFolder t("unresolvable");
  Channel c;
  c.pick(t.path, {{"directory", true}}, /*subfolders=*/true);
  fs::create_symlink("loop", t.path / "loop");  // a link to itself
  const std::string tooLong(300, 'a');          // longer than any file name may be

  for (const fs::path& path : {t.path / "loop", t.path / "loop" / "x", t.path / tooLong, t.path / tooLong / "x"}) {
    SCOPED_TRACE(path.string().substr(0, 120));
    for (const char* command : {"exists", "read_file", "read_text_file", "read_dir", "read_text_file_lines", "mkdir"})
      EXPECT_EQ(c.call(std::string("plugin:fs|") + command, {{"path", path.string()}}), error(forbidden(path)))
          << command;
  }
  EXPECT_EQ(c.call("plugin:fs|mkdir", {{"path", (t.path / "loop" / "x").string()}, {"options", {{"recursive", true}}}}),
            error(forbidden(t.path / "loop" / "x")));
  // A path that merely does not exist yet resolves: it is answered, not refused.
  const fs::path missing = t.path / "missing.txt";
  EXPECT_EQ(c.call("plugin:fs|exists", {{"path", missing.string()}}), ok(false));
  EXPECT_EQ(c.call("plugin:fs|read_file", {{"path", missing.string()}}),
            error("failed to open file at path: " + missing.string() + " with error: No such file or directory"));
  EXPECT_EQ(c.call("plugin:fs|mkdir", {{"path", (t.path / "new" / "deeper").string()}}),
            error("failed to create directory at path: " + (t.path / "new" / "deeper").string() +
                  " with error: No such file or directory"));
  EXPECT_EQ(
      c.call("plugin:fs|mkdir", {{"path", (t.path / "new" / "deeper").string()}, {"options", {{"recursive", true}}}}),
      ok(nullptr));
  EXPECT_TRUE(fs::is_directory(t.path / "new" / "deeper"));
}

TEST(FileSystemScope, TheCheckAndTheReadConcernOneObject) {
  TempFolder t("one-object");
  const fs::path scoped = t.path / "scoped";
  fs::create_directories(scoped);
  fs::create_directories(t.path / "outside");
  writeFile(scoped / "inside.txt", "inside");
  writeFile(t.path / "outside" / "secret.txt", "secret");
  const fs::path link = scoped / "link";
  fs::create_symlink(scoped / "inside.txt", link);

  Channel c;
  c.pick(scoped, {{"directory", true}}, /*subfolders=*/true);

  // Checked while the link led inside, swapped before the file is opened for reading, or before it is
  // read: either way the read gets what was checked.
  const fs::path secret = t.path / "outside" / "secret.txt";
  ScopedOpen opened = openInScope(*c.scope, link, ScopedUse::ReadFile, [&] { relink(link, secret); });
  ASSERT_TRUE(opened.handle) << opened.error;
  EXPECT_EQ(readAll(opened.handle.get()), "inside");
  relink(link, scoped / "inside.txt");
  opened = openInScope(*c.scope, link, ScopedUse::ReadFile);
  ASSERT_TRUE(opened.handle) << opened.error;
  relink(link, secret);
  EXPECT_EQ(readAll(opened.handle.get()), "inside");
  EXPECT_TRUE(openInScope(*c.scope, link, ScopedUse::ReadFile).forbidden);
  // The same for a line reader opened before the swap.
  relink(link, scoped / "inside.txt");
  const Json rid = c.call("plugin:fs|read_text_file_lines", {{"path", link.string()}})["value"];
  relink(link, secret);
  EXPECT_EQ(c.call("plugin:fs|read_text_file_lines_next", {{"rid", rid}}), ok({"inside", false}));

  // While the link flips as fast as it can, every read is the inside file or a refusal, never the secret.
  std::atomic<bool> stop = false;
  std::thread flipper([&] {
    for (bool in = true; !stop; in = !in) relink(link, in ? scoped / "inside.txt" : secret);
  });
  int inside = 0, refused = 0;
  for (int i = 0; i < 400; ++i) {
    for (const char* command : {"read_text_file", "read_file"}) {
      const Json reply = c.call(std::string("plugin:fs|") + command, {{"path", link.string()}});
      const Json content = command == std::string("read_text_file") ? Json("inside") : Json(base64Encode("inside"));
      if (reply == ok(content))
        ++inside;
      else if (reply == error(forbidden(link)))
        ++refused;
      else
        ADD_FAILURE() << command << ": " << reply;
    }
  }
  stop = true;
  flipper.join();
  std::cout << "[          ] under the race: " << inside << " reads inside, " << refused << " refused\n";
}

TEST(FileSystemPlugin, ReadsAnswerOffTheCallingThreadAndRefuseWhatThePageCannotHold) {
  TempFolder t("off-thread");
  writeFile(t.path / "clip.bin", std::string("\x00\x01\xfe\xff", 4));
  Channel c;
  c.pick(t.path, {{"directory", true}});
  const auto reply = c.send({{"cmd", "plugin:fs|read_file"}, {"args", {{"path", (t.path / "clip.bin").string()}}}});
  EXPECT_EQ(reply->wait(), ok("AAH+/w=="));
  EXPECT_NE(reply->thread(), std::this_thread::get_id());

  // A file whose Base64 would be longer than the page's longest text is refused unread (a sparse file).
  const fs::path huge = t.path / "huge.bin";
  writeFile(huge, "");
  fs::resize_file(huge, kMaxWholeFileBytes + 1);
  for (const char* command : {"read_file", "read_text_file"})
    EXPECT_EQ(c.call(std::string("plugin:fs|") + command, {{"path", huge.string()}}),
              error("failed to read file at path: " + huge.string() +
                    " with error: the file is too large to read at once: " + std::to_string(kMaxWholeFileBytes + 1) +
                    " bytes (at most " + std::to_string(kMaxWholeFileBytes) + ")"))
        << command;
}

TEST(FileSystemPlugin, TheLineReaderRefusesALineBeyondItsBound) {
  TempFolder t("lines");
  writeFile(t.path / "two.txt", "first\r\nsecond");
  // 200 MB without a line end (a sparse file: zeros).
  const fs::path flat = t.path / "flat.bin";
  writeFile(flat, "");
  fs::resize_file(flat, uint64_t{200} << 20);
  Channel c;
  c.pick(t.path, {{"directory", true}});
  const auto next = [&](const Json& rid) { return c.call("plugin:fs|read_text_file_lines_next", {{"rid", rid}}); };
  const Json lines = c.call("plugin:fs|read_text_file_lines", {{"path", (t.path / "two.txt").string()}})["value"];
  EXPECT_EQ(next(lines), ok({"first", false}));
  EXPECT_EQ(next(lines), ok({"second", false}));
  EXPECT_EQ(next(lines), ok({nullptr, true}));
  const Json rid = c.call("plugin:fs|read_text_file_lines", {{"path", flat.string()}})["value"];
  const Json refused = error("failed to read the next line: a line is longer than " + std::to_string(kMaxLineBytes) + " bytes");
  EXPECT_EQ(next(rid), refused);
  EXPECT_EQ(next(rid), refused);  // and stays refused
}

namespace {

size_t statusKilobytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1));
  return 0;
}

// Runs `work` in a child process, so that the peak of its resident memory belongs to that work alone;
// gives what `work` wrote, then its resident memory before the work and its peak during it (kilobytes).
std::string inChildWithPeak(const std::function<std::string()>& work) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "";
  const pid_t child = ::fork();
  if (child < 0) return "";
  if (child == 0) {
    ::close(pipeFds[0]);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const size_t before = statusKilobytes("VmRSS");
    const std::string result = work();
    const std::string text = result + " " + std::to_string(before) + " " + std::to_string(statusKilobytes("VmHWM"));
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string text = readAll(pipeFds[0]);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return text;
}

}  // namespace

TEST(FileSystemPlugin, ALargeReadStaysWithinASmallMultipleOfTheFileSize) {
  TempFolder t("large-read");
  constexpr size_t kSize = size_t{64} << 20;
  const fs::path file = t.path / "large.bin";
  {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + 3);
    for (size_t written = 0; written < kSize; written += block.size()) out << block;
  }
  const std::string text = inChildWithPeak([&]() -> std::string {
    Channel c;
    c.host.nextPick = {file};
    c.call("plugin:dialog|open");
    auto reply = std::make_shared<Reply>();
    size_t replySize = 0;
    bool decodes = false;
    // As the application sends replies: written out as one text.
    c.router.dispatch(localMain(), Json({{"cmd", "plugin:fs|read_file"}, {"args", {{"path", file.string()}}}}).dump(),
                      Responder([&](const Json& r) {
                        const std::string text = r.dump();
                        replySize = text.size();
                        decodes = text.find(base64Encode(std::string("\x03\x0a\x11", 3))) != std::string::npos;
                        reply->set(r["ok"]);
                      }));
    reply->wait();
    return std::to_string(replySize) + " " + std::to_string(decodes);
  });
  size_t replySize = 0, before = 0, peak = 0;
  bool decodes = false;
  std::istringstream(text) >> replySize >> decodes >> before >> peak;
  ASSERT_GT(peak, 0u) << text;
  const double ratio = double(replySize) / double(kSize);
  const double growth = double(peak - before) * 1024 / double(kSize);
  std::cout << "[          ] reply " << ratio << " x the file; peak memory +" << growth << " x the file\n";
  EXPECT_TRUE(decodes);
  EXPECT_LT(ratio, 1.34);  // Base64: 4 characters for 3 bytes
  // The encoded text as the reply's value (1.33), and the reply written out as text, whose buffer grows by
  // doubling (up to 2 x 1.33 while it grows). A list of numbers took 16 x.
  EXPECT_LT(growth, 4.0);
}

// 1 GB read in chunks, every reply written out as the application sends it: the bytes arrive whole and
// in order while the memory stays within a few chunks (a sparse file with marks at the chunk edges).
TEST(FileSystemPlugin, AGigabyteReadInChunksHoldsAFewChunksAtATime) {
  TempFolder t("chunked-read");
  constexpr uint64_t kSize = uint64_t{1} << 30;
  const fs::path file = t.path / "gigabyte.bin";
  const std::vector<uint64_t> marks = {0, kReadChunkBytes - 1, kReadChunkBytes, uint64_t{512} << 20, kSize - 1};
  {
    writeFile(file, "");
    fs::resize_file(file, kSize);
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    for (const uint64_t at : marks) out.seekp(static_cast<std::streamoff>(at)).put(static_cast<char>(at % 251 + 1));
  }
  const std::string text = inChildWithPeak([&]() -> std::string {
    Channel c;
    c.host.nextPick = {file};
    c.call("plugin:dialog|open");
    const Json opened = c.call("plugin:fs|read_file_chunks", {{"path", file.string()}});
    if (opened["ok"] != true) return "open-failed";
    const Json rid = opened["value"]["rid"];
    uint64_t at = 0;
    size_t largestReply = 0, wrong = 0;
    for (;;) {
      // The reply as the page receives it is its text; the chunk is read from the reply itself (a
      // gigabyte of text parsed back was most of this case's time).
      Json reply = c.call("plugin:fs|read_file_chunks_next", {{"rid", rid}});
      largestReply = std::max(largestReply, reply.dump().size());
      const Json& value = reply["value"];
      if (!value.is_array() || value[1] == true) break;
      const size_t length = std::min<uint64_t>(kReadChunkBytes, kSize - at);
      std::string expected(length, '\0');
      for (const uint64_t m : marks)
        if (m >= at && m < at + length) expected[m - at] = static_cast<char>(m % 251 + 1);
      if (value[0] != base64Encode(expected)) ++wrong;
      at += length;
    }
    const bool closed = c.call("plugin:resources|close", {{"rid", rid}})["ok"] == true;
    return std::to_string(at) + " " + std::to_string(wrong) + " " + std::to_string(largestReply) + " " +
           std::to_string(closed) + " " + std::to_string(opened["value"]["size"].get<uint64_t>());
  });
  uint64_t received = 0, size = 0;
  size_t wrong = 0, largestReply = 0, before = 0, peak = 0;
  bool closed = false;
  std::istringstream(text) >> received >> wrong >> largestReply >> closed >> size >> before >> peak;
  ASSERT_GT(peak, 0u) << text;
  std::cout << "[          ] 1 GB in chunks: peak memory +" << (peak - before) / 1024 << " MB (" << peak / 1024
            << " MB resident), largest reply " << largestReply << " bytes\n";
  EXPECT_EQ(size, kSize);
  EXPECT_EQ(received, kSize);
  EXPECT_EQ(wrong, 0u);
  EXPECT_TRUE(closed);
  EXPECT_LT(largestReply, kReadChunkBytes / 3 * 4 + 64);
  EXPECT_LT(peak / 1024, 300u) << "MB resident at the peak";
}

namespace {

// Owns a reference of a GObject.
struct Unref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

// The page API scripts in the web view's own script engine, with the channel behind them.
struct PageApi {
  explicit PageApi(Channel& c) : channel(c), context(jsc_context_new()) {
    const Owned<JSCValue> post(
        jsc_value_new_function(context.get(), "post", G_CALLBACK(+[](const char* text, gpointer data) -> JSCValue* {
                                 auto* self = static_cast<PageApi*>(data);
                                 const std::string reply = self->channel.sendText(text ? text : "")->wait().dump();
                                 return jsc_value_new_string(self->context.get(), reply.c_str());
                               }),
                               this, nullptr, JSC_TYPE_VALUE, 1, G_TYPE_STRING));
    jsc_context_set_value(context.get(), "nativePost", post.get());
    evaluate(
        "globalThis.window = globalThis;"
        "window.__VEXMOOR_IPC__ = Object.freeze({ post: (text) => Promise.resolve(nativePost(text)) });");
    for (const auto& script : pageApiScripts()) evaluate(script);
  }

  // Runs the source; the promise jobs it starts have run when this returns.
  Owned<JSCValue> evaluate(const std::string& source) {
    Owned<JSCValue> value(jsc_context_evaluate(context.get(), source.c_str(), static_cast<gssize>(source.size())));
    if (JSCException* exception = jsc_context_get_exception(context.get())) {
      ADD_FAILURE() << jsc_exception_get_message(exception);
      jsc_context_clear_exception(context.get());
    }
    return value;
  }

  Channel& channel;
  Owned<JSCContext> context;
};

}  // namespace

TEST(PageScripts, ReadFileGivesThePageTheFileBytes) {
  TempFolder t("page-read");
  Channel c;
  c.pick(t.path, {{"directory", true}});
  PageApi page(c);
  const Owned<JSCValue> native(page.evaluate("typeof Uint8Array.fromBase64 === 'function'"));
  std::cout << "[          ] Uint8Array.fromBase64 in this engine: " << jsc_value_to_boolean(native.get()) << "\n";
  // Past one chunk of the decoder (65,536 characters: 49,152 bytes), every padding, and over two chunks of
  // the shell's reader.
  for (const bool withoutFromBase64 : {false, true}) {
    // The web view's atob, which this bare engine lacks.
    if (withoutFromBase64)
      page.evaluate(R"JS(delete Uint8Array.fromBase64;
        globalThis.atob = (s) => {
          const at = (c) => 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'.indexOf(c) & 63;
          let out = '';
          for (let i = 0; i < s.length; i += 4) {
            const n = (at(s[i]) << 18) | (at(s[i + 1]) << 12) | (at(s[i + 2]) << 6) | at(s[i + 3]);
            out += String.fromCharCode((n >> 16) & 255);
            if (s[i + 2] !== '=') out += String.fromCharCode((n >> 8) & 255);
            if (s[i + 3] !== '=') out += String.fromCharCode(n & 255);
          }
          return out;
        };)JS");
    for (const size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{49152 * 2 + 7},
                              kReadChunkBytes * 2 + 5}) {
      SCOPED_TRACE(std::to_string(size) + (withoutFromBase64 ? " bytes, in chunks" : " bytes"));
      std::string bytes(size, '\0');
      for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
      const fs::path file = t.path / (std::to_string(size) + ".bin");
      writeFile(file, bytes);
      page.evaluate("globalThis.result = undefined; window.__VEXMOOR__.fs.readFile(" + Json(file.string()).dump() +
                    ").then((b) => { globalThis.result = b; }, (e) => { globalThis.result = String(e); });");
      const Owned<JSCValue> result(page.evaluate("globalThis.result"));
      g_autofree char* shown = jsc_value_to_string(result.get());
      ASSERT_TRUE(jsc_value_is_typed_array(result.get())) << shown;
      EXPECT_EQ(jsc_value_typed_array_get_type(result.get()), JSC_TYPED_ARRAY_UINT8);
      gsize length = 0;
      const auto* data = static_cast<const char*>(jsc_value_typed_array_get_data(result.get(), &length));
      EXPECT_EQ(std::string(data, length), bytes);
    }
  }
}
