// The local scheme over the fixture table, the script hash sources, and the text helpers beneath them.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "assets/asset_lookup.hpp"
#include "assets/sha256.hpp"
#include "assets/text.hpp"

namespace vexmoor {
// Declared here by hand, not through a header, so a changed name or parameter list at the
// definition shows up as a link error. The fixture table's files also lie on disk under
// FIXTURE_DIST, which lets the tests compare served bytes with them.
EmbeddedAssetTable fixtureAssetTable();
EmbeddedAssetTable embeddedAssetTable();
}  // namespace vexmoor

using namespace vexmoor;

namespace {

// Passed in as the local origin and expected back unchanged as the Access-Control-Allow-Origin
// value.
constexpr const char* kOrigin = "vexmoor://localhost";

// Drops the key's leading slash first: joining a path with an absolute one would discard
// FIXTURE_DIST. The key must not be empty, as substr(1) would throw. A file that cannot be opened
// gives an empty string, so a wrong key surfaces as a body mismatch in the caller.
std::string fixtureFile(const std::string& key) {
  std::ifstream in(std::filesystem::path(FIXTURE_DIST) / key.substr(1), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Built on first use and shared by the tests that call it; they get a const reference, so one test
// cannot alter the table for another.
const EmbeddedAssetSource& fixture() {
  static const EmbeddedAssetSource source(fixtureAssetTable());
  return source;
}

// One request and its answer. servedKey does double duty: it is the key the response must name and
// the fixture file whose bytes the body must equal.
struct LookupCase {
  std::string url;
  std::string servedKey;
  std::string contentType;
};

}  // namespace

// A path without a file of its own still gets status 200: "/about" finds "/about.html" and
// "/docs/" finds "/docs/index.html", while "/editor" matches neither form and falls back to
// "/index.html".
TEST(LocalScheme, AnswersEveryRequestByTheLookupRules) {
  const std::vector<LookupCase> cases = {
      {"vexmoor://localhost", "/index.html", "text/html"},
      {"vexmoor://localhost/", "/index.html", "text/html"},
      {"vexmoor://localhost/index.html?a=1#x", "/index.html", "text/html"},
      {"vexmoor://localhost/#/editor", "/index.html", "text/html"},
      {"vexmoor://localhost/assets/checks-1a2b.js", "/assets/checks-1a2b.js", "text/javascript"},
      // "wasm" is not in the extension table: only the signature types it.
      {"vexmoor://localhost/assets/fft-x1.wasm", "/assets/fft-x1.wasm", "application/wasm"},
      // The file begins with "<?xml ", so sniffing would have said text/xml.
      {"vexmoor://localhost/favicon.svg", "/favicon.svg", "image/svg+xml"},
      {"vexmoor://localhost/installer/Vexmoor%20Editor_0.1.0_x64_en-US.msi",
       "/installer/Vexmoor Editor_0.1.0_x64_en-US.msi", "application/x-ole-storage"},
      {"vexmoor://localhost/about", "/about.html", "text/html"},
      {"vexmoor://localhost/docs/", "/docs/index.html", "text/html"},
      {"vexmoor://localhost/editor", "/index.html", "text/html"},
      {"vexmoor://localhost/workers/.gitkeep", "/workers/.gitkeep", "text/html"},
      {"vexmoor://localhost/./favicon.svg", "/favicon.svg", "image/svg+xml"},
      {"vexmoor://localhost/assets\\checks-1a2b.js", "/assets/checks-1a2b.js", "text/javascript"},
      // ".." is kept in the key, so it can never climb to another file: the start page answers.
      {"vexmoor://localhost/assets/../sw.js", "/index.html", "text/html"},
      {"vexmoor://localhost/assets/%2E%2E/sw.js", "/index.html", "text/html"},
      // The type follows the requested path: an ".svg" request skips sniffing even for the start page.
      {"vexmoor://localhost/assets/../favicon.svg", "/index.html", "image/svg+xml"},
      // A missing module or manifest gets the start page, typed by its bytes.
      {"vexmoor://localhost/assets/missing-chunk.js", "/index.html", "text/html"},
      {"vexmoor://localhost/manifest.json", "/index.html", "text/html"},
      // Another origin's text is not a path of ours.
      {"https://example.com/favicon.svg", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const SchemeResponse r = answerLocalRequest(fixture(), c.url, kOrigin);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.servedKey, c.servedKey);
    EXPECT_EQ(r.contentType, c.contentType);
    EXPECT_EQ(r.body, fixtureFile(c.servedKey));
    // Fatal because headers[0] is read next; a failure here ends the whole test, leaving later
    // rows unchecked.
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0].first, "Access-Control-Allow-Origin");
    EXPECT_EQ(r.headers[0].second, kOrigin);
  }
}

// The error names the path as requested, without its leading slash, and not the start page that
// was tried last.
TEST(LocalScheme, WithoutAStartPageAnswers500NamingTheAsset) {
  std::vector<EmbeddedAsset> withoutIndex;
  for (const auto& a : fixture().entries())
    if (a.key != "/index.html") withoutIndex.push_back(a);
  const EmbeddedAssetSource source({withoutIndex, {}});
  const SchemeResponse r = answerLocalRequest(source, "vexmoor://localhost/editor", kOrigin);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "asset not found: editor");
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].first, "Access-Control-Allow-Origin");
  // The rest of the table still answers.
  EXPECT_EQ(answerLocalRequest(source, "vexmoor://localhost/favicon.svg", kOrigin).status, 200);
}

TEST(LocalScheme, StartPageBytesThatAreNotUtf8AreMadeValid) {
  // U+FFFD, the replacement character, as its three UTF-8 bytes.
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(toUtf8Lossy("<p>\xFF\xFEok</p>"), "<p>" + r + r + "ok</p>");
  EXPECT_EQ(toUtf8Lossy("a\xE2\x82z"), "a" + r + "z");  // a cut-off sequence is one replacement
  EXPECT_EQ(toUtf8Lossy("\x80\x80"), r + r);            // lone continuation bytes, one each
  // These bytes would encode U+D800. After 0xED a second byte above 0x9F is invalid, so no prefix
  // is accepted and each of the three bytes is replaced separately.
  EXPECT_EQ(toUtf8Lossy("\xED\xA0\x80"), r + r + r);    // no surrogates
  EXPECT_EQ(toUtf8Lossy("\xF0\x9F\x8E\xAC"), "\xF0\x9F\x8E\xAC");
  EXPECT_EQ(toUtf8Lossy("caf\xC3\xA9"), "caf\xC3\xA9");
}

// Signatures win over the extension, so WebAssembly bytes named "x.js" are still application/wasm;
// ".svg" is the exception and is decided by name alone.
TEST(LocalScheme, MediaTypesBySignatureThenExtension) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the literal's full length: converted from a plain char pointer, the view
  // would end at the leading zero byte and be empty.
  EXPECT_EQ(mediaTypeFor("\0asm\1\0\0\0"sv, "x.js"), "application/wasm");
  EXPECT_EQ(mediaTypeFor("\x89PNG\r\n\x1A\n...."sv, "logo.json"), "image/png");
  EXPECT_EQ(mediaTypeFor("#!/bin/sh\n", "run.txt"), "text/x-shellscript");
  EXPECT_EQ(mediaTypeFor("  <div>x</div>", "part.js"), "text/html");
  EXPECT_EQ(mediaTypeFor("<!DOCTYPE html>", "icon.svg"), "image/svg+xml");
  EXPECT_EQ(mediaTypeFor("body{}", "a.css"), "text/css");
  EXPECT_EQ(mediaTypeFor("{}", "manifest.json"), "application/json");
  EXPECT_EQ(mediaTypeFor("a,b", "t.csv"), "text/csv");
  EXPECT_EQ(mediaTypeFor("x", "favicon.ico"), "image/vnd.microsoft.icon");
  // No extension and ".bin" both give the generic binary type, whereas an extension the table does
  // not know, such as ".woff3" below, gives text/html.
  EXPECT_EQ(mediaTypeFor("x", "data.bin"), "application/octet-stream");
  EXPECT_EQ(mediaTypeFor("x", "LICENSE"), "application/octet-stream");
  EXPECT_EQ(mediaTypeFor("x", "font.woff3"), "text/html");
  EXPECT_EQ(mediaTypeFor("<divx", "a.JS"), "text/html");  // extensions compare exactly
}

// Escapes become bytes first and the UTF-8 repair follows, so "%FF" ends as a replacement
// character. Incomplete or non-hex escapes stay as literal text.
TEST(LocalScheme, PercentDecodingIsLossyUtf8) {
  EXPECT_EQ(percentDecodeLossy("a%20b"), "a b");
  EXPECT_EQ(percentDecodeLossy("caf%C3%A9"), "caf\xC3\xA9");
  EXPECT_EQ(percentDecodeLossy("%FFx"), "\xEF\xBF\xBDx");
  EXPECT_EQ(percentDecodeLossy("100%"), "100%");
  EXPECT_EQ(percentDecodeLossy("%zz%4"), "%zz%4");
  // The key gains a leading slash and loses empty and "." segments, but ".." stays.
  EXPECT_EQ(lookupKey("a//b/./c/../d"), "/a/b/c/../d");
}

namespace {

// Computes the expected source with GLib, independently of the code under test. The Base64 covers
// the 32 raw digest bytes, not their hex text.
std::string glibHashSource(const std::string& bytes) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  guint8 digest[32];
  // In: the room in the buffer. Out: the number of bytes written, which the encoding below relies
  // on.
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* b64 = g_base64_encode(digest, length);
  std::string out = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return out;
}

// Expects one source per ".js" entry, in table order, hashed over the unpacked bytes that lookup
// returns. A failed ASSERT leaves only this helper; the calling test goes on.
void expectHashSourcesMatchScripts(const EmbeddedAssetTable& table) {
  const EmbeddedAssetSource source(table);
  std::vector<std::string> expected;
  for (const auto& asset : source.entries())
    if (asset.key.ends_with(".js")) expected.push_back(glibHashSource(*source.lookup(asset.key)));
  const auto actual = source.scriptHashSources("/index.html");
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    // 8 characters of "'sha256-", 44 of Base64 for 32 bytes, and the closing quote: 53.
    EXPECT_EQ(actual[i].size(), 53u);
    EXPECT_EQ(actual[i], expected[i]);
  }
}

}  // namespace

TEST(ScriptHashSources, EqualTheQuotedSha256OfEachUnpackedScript) {
  expectHashSourcesMatchScripts(fixtureAssetTable());
  expectHashSourcesMatchScripts(embeddedAssetTable());
  // The comparison above would also pass with two empty lists, so the fixture's count is pinned
  // here.
  EXPECT_EQ(EmbeddedAssetSource(fixtureAssetTable()).scriptHashSources("/index.html").size(), 2u);
}

TEST(ScriptHashSources, TheEmbeddedFrontEndHasAStartPageAndDecodes) {
  const EmbeddedAssetSource source(embeddedAssetTable());
  ASSERT_TRUE(source.contains("/index.html"));
  for (const auto& asset : source.entries()) {
    SCOPED_TRACE(std::string(asset.key));
    EXPECT_TRUE(source.lookup(asset.key).has_value());
    // The key's text lies right before the compressed data.
    EXPECT_EQ(asset.key.data() + asset.key.size(), asset.data.data());
  }
}

namespace {

// Starts at the highest byte and shifts down: 00 10 00 00 gives 0x1000, that is 4096. The unsigned
// cast prevents sign extension of bytes from 0x80 up, and at() throws instead of reading past the
// view.
uint32_t le32(std::string_view bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return v;
}

uint16_t le16(std::string_view bytes, size_t at) {
  const auto low = static_cast<unsigned char>(bytes.at(at));
  const auto high = static_cast<unsigned char>(bytes.at(at + 1));
  return static_cast<uint16_t>(low | high << 8);
}

// The name of a compound file's directory entry, UTF-16LE of ASCII characters.
std::string entryName(std::string_view entry) {
  std::string name;
  // Offset 0x40 holds the name's length in bytes including its two-byte terminator, which the +2
  // leaves out. "Root Entry" stores 22, so i runs from 0 to 18 and yields 10 characters.
  for (size_t i = 0; i + 2 < le16(entry, 0x40); i += 2) name += static_cast<char>(le16(entry, i));
  return name;
}

}  // namespace

TEST(LocalScheme, TheEmbeddedInstallerIsACompoundFileAtItsAddress) {
  const EmbeddedAssetSource source(embeddedAssetTable());
  const std::string key = "/installer/Vexmoor Editor_0.1.0_x64_en-US.msi";
  ASSERT_TRUE(source.contains(key));
  const SchemeResponse r =
      answerLocalRequest(source, "vexmoor://localhost/installer/Vexmoor%20Editor_0.1.0_x64_en-US.msi", kOrigin);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.servedKey, key);
  EXPECT_EQ(r.contentType, "application/x-ole-storage");
  EXPECT_EQ(r.body, *source.lookup(key));

  // Version 3, little-endian, 512-byte sectors, 64-byte mini sectors, the 4096-byte mini stream cutoff.
  const std::string_view file = r.body;
  ASSERT_GE(file.size(), 1024u);
  EXPECT_EQ(file.size() % 512, 0u);
  EXPECT_EQ(file.substr(0, 8), std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
  EXPECT_EQ(le16(file, 0x1A), 3);
  EXPECT_EQ(le16(file, 0x1C), 0xFFFE);
  // Sizes are stored as powers of two: 2^9 is 512 here, and 2^6 is 64 below.
  EXPECT_EQ(le16(file, 0x1E), 9);
  EXPECT_EQ(le16(file, 0x20), 6);
  EXPECT_EQ(le32(file, 0x38), 4096u);
  // The first directory sector: the root storage, whose child is the summary-information stream.
  const size_t directory = 512 * (1 + static_cast<size_t>(le32(file, 0x30)));
  ASSERT_LE(directory + 512, file.size());
  const std::string_view root = file.substr(directory, 128);
  EXPECT_EQ(entryName(root), "Root Entry");
  // The entry's type byte: 5 marks the root storage, and 2, expected further down, a stream.
  EXPECT_EQ(root[0x42], 5);
  const uint32_t child = le32(root, 0x4C);
  // A 512-byte sector holds four 128-byte entries. This keeps the child inside the sector already
  // checked against the file's size, and also fails on the "no child" value 0xFFFFFFFF.
  ASSERT_LT(child, 4u);
  const std::string_view stream = file.substr(directory + 128 * child, 128);
  EXPECT_EQ(entryName(stream), "\x05SummaryInformation");
  EXPECT_EQ(stream[0x42], 2);
  EXPECT_GT(le32(stream, 0x78), 48u);
}

TEST(ScriptHashSources, Sha256AndBase64KnownValues) {
  EXPECT_EQ(scriptHashSource("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(scriptHashSource(std::string(1000, 'a')), glibHashSource(std::string(1000, 'a')));
  // Lengths around the padding edges: 55 bytes plus the 0x80 byte and the 8-byte length fill one
  // 64-byte block exactly, 56 need a second, and 63 to 65 straddle a full block.
  for (size_t n : {55u, 56u, 63u, 64u, 65u})
    EXPECT_EQ(scriptHashSource(std::string(n, 'x')), glibHashSource(std::string(n, 'x')));
  EXPECT_EQ(base64Encode("f"), "Zg==");
  EXPECT_EQ(base64Encode("fo"), "Zm8=");
  EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_FALSE(brotliDecompress("not brotli").has_value());
}
