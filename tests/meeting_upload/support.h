// Recording files for the upload tests: an application data folder with its recovery folder, WAVs and
// plain files of exact sizes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quillnote::meeting_upload::testing {

namespace fs = std::filesystem;

using quillnote::testing::TempDir;

inline constexpr char kRecordingId[] = "0b7e5c1a-3f0d-4c55-9a43-2f1e7d9b8c61";

// The recovery folder of `app_data_dir`, created.
fs::path recovery_folder_in(const fs::path& app_data_dir);

// A 16 kHz mono 16-bit WAV of exactly `total_bytes` bytes holding a quiet tone.
void write_tone_wav(const fs::path& path, std::uint64_t total_bytes);
// A 16 kHz mono 16-bit WAV of the given samples.
void write_wav(const fs::path& path, const std::vector<std::int16_t>& samples);
// A file of exactly `bytes` random bytes (seeded by `seed`).
void write_random(const fs::path& path, std::uint64_t bytes, unsigned seed);
std::string read_all(const fs::path& path);

}  // namespace quillnote::meeting_upload::testing
