// Compresses one file the way a meeting recording is compressed (one part, 45,000,000-byte budget)
// and prints the parts. Usage: compress_bench <source> <output prefix> <expected seconds>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio_compress/compress.h"
#include "audio_compress/compression_plan.h"

int main(int argc, char** argv) {
  using namespace quillnote::audio_compress;
  if (argc != 4) {
    std::fprintf(stderr, "usage: compress_bench <source> <output prefix> <expected seconds>\n");
    return 2;
  }
  CompressionOptions options;
  options.extension_hint = "wav";
  options.expected_duration_seconds = std::strtod(argv[3], nullptr);
  options.max_part_bytes = 45'000'000;
  const std::atomic<bool> never{false};
  auto parts = compress_to_ogg_opus(argv[1], argv[2], options, never, {});
  if (!parts) {
    std::fprintf(stderr, "%s\n", parts.error().c_str());
    return 1;
  }
  std::printf("bitrate %u\n", plan_compression(options, 0.0).bitrate);
  for (const auto& part : *parts) {
    std::printf("part %s %llu bytes %.3f s\n", part.path.c_str(), static_cast<unsigned long long>(part.bytes),
                part.duration_seconds);
  }
  return 0;
}
