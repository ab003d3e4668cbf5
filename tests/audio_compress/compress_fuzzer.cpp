// Arbitrary bytes as an imported audio file. Besides the sanitizers' checks, the engine's file promise
// is checked: a failed run leaves no part behind, and a successful one only final parts.
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio_compress/compress.h"

namespace {

namespace fs = std::filesystem;
using quillnote::audio_compress::CompressionOptions;

// A folder of its own for each input, gone when the input is done (libFuzzer's exit skips atexit).
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "quillnote-compress-fuzz.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the extension hint and whether parts are cut by time.
  static const char* const kHints[] = {"wav", "mp3", "m4a", "flac", "ogg", "webm", "aac", ""};
  const std::string hint = kHints[data[0] & 7];
  const Scratch scratch;
  const fs::path source = scratch.path() / (hint.empty() ? std::string("source") : "source." + hint);
  {
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }

  CompressionOptions options;
  if (!hint.empty()) options.extension_hint = hint;
  if (data[0] & 0x80) options.part_seconds = 3.0;
  options.max_part_bytes = (data[0] & 0x40) ? 2000 : 200000;
  std::atomic<bool> cancel{false};
  // Tiny files can claim absurdly low sample rates that expand into hours of audio; stop those early.
  auto result = quillnote::audio_compress::compress_to_ogg_opus(source, scratch.path() / "c", options, cancel,
                                                                [&cancel](double seconds) {
                                                                  if (seconds > 60.0) cancel = true;
                                                                });

  std::size_t others = 0;
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    if (entry.path() == source) continue;
    const std::string name = entry.path().filename().string();
    if (!result || name.find(".partial.") != std::string::npos) {
      std::fprintf(stderr, "left behind: %s (%s)\n", name.c_str(), result ? "success" : result.error().c_str());
      abort();
    }
    ++others;
  }
  if (result && others != result->size()) abort();
  return 0;
}
