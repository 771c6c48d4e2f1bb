/*
 * Finds embedded files by key and unpacks them on demand. The constructor builds an index from key
 * to record, and lookup passes the record's stream to brotliDecompress. The index holds views and
 * pointers into the table, so the table's storage must outlive the source.
 */
#include "assets/embedded_assets.hpp"

#include <brotli/decode.h>

namespace vexmoor {

std::optional<std::string> brotliDecompress(std::string_view compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  size_t availIn = compressed.size();
  const auto* nextIn = reinterpret_cast<const uint8_t*>(compressed.data());
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    const size_t used = out.size();
    // Adds 64 KiB at first and doubles from then on: 65536, 131072, 262144 bytes. The unused tail
    // is cut after each round, so out.size() is again the count of bytes written.
    out.resize(used + (used < (1u << 16) ? (1u << 16) : used));
    size_t availOut = out.size() - used;
    auto* nextOut = reinterpret_cast<uint8_t*>(out.data() + used);
    result = BrotliDecoderDecompressStream(state, &availIn, &nextIn, &availOut, &nextOut, nullptr);
    out.resize(out.size() - availOut);
  }
  BrotliDecoderDestroyInstance(state);
  // A stream that ends early (NEEDS_MORE_INPUT) or has trailing bytes is damaged.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || availIn != 0) return std::nullopt;
  return out;
}

EmbeddedAssetSource::EmbeddedAssetSource(EmbeddedAssetTable table) : table_(table) {
  // If a key occurs twice, emplace keeps the first record.
  for (const auto& asset : table_.assets) index_.emplace(asset.key, &asset);
}

std::optional<std::string> EmbeddedAssetSource::lookup(std::string_view key) const {
  const auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  return brotliDecompress(it->second->data);
}

std::vector<std::string_view> EmbeddedAssetSource::scriptHashSources(std::string_view pageKey) const {
  std::vector<std::string_view> out(table_.scriptHashSources.begin(), table_.scriptHashSources.end());
  if (const auto it = inlineHashSources_.find(std::string(pageKey)); it != inlineHashSources_.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

}  // namespace vexmoor
