#include "meeting_upload/support.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include <unistd.h>

#include "meeting_capture/recovery_files.h"

namespace quillnote::meeting_upload::testing {

fs::path recovery_folder_in(const fs::path& app_data_dir) {
  const fs::path folder = meeting_capture::recovery_folder(app_data_dir);
  fs::create_directories(folder);
  return folder;
}

namespace {
void put_le(std::vector<char>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}
}  // namespace

void write_tone_wav(const fs::path& path, std::uint64_t total_bytes) {
  const auto data_bytes = static_cast<std::uint32_t>(total_bytes - 44);
  std::vector<char> bytes;
  bytes.reserve(total_bytes);
  bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
  put_le(bytes, 36 + data_bytes, 4);
  bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put_le(bytes, 16, 4);
  put_le(bytes, 1, 2);          // PCM
  put_le(bytes, 1, 2);          // mono
  put_le(bytes, 16000, 4);      // rate
  put_le(bytes, 32000, 4);      // bytes per second
  put_le(bytes, 2, 2);          // block
  put_le(bytes, 16, 2);         // bits
  bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
  put_le(bytes, data_bytes, 4);
  for (std::uint32_t i = 0; bytes.size() < total_bytes; ++i) {
    const auto sample = static_cast<std::int16_t>(3000.0 * std::sin(i * 2.0 * M_PI * 440.0 / 16000.0));
    put_le(bytes, static_cast<std::uint16_t>(sample), 2);
  }
  bytes.resize(total_bytes);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_wav(const fs::path& path, const std::vector<std::int16_t>& samples) {
  write_tone_wav(path, 44);  // the header of an empty recording, then its sizes and samples
  std::vector<char> bytes(44);
  std::ifstream(path, std::ios::binary).read(bytes.data(), 44);
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<char> sizes;
  put_le(sizes, 36 + data_bytes, 4);
  std::copy(sizes.begin(), sizes.end(), bytes.begin() + 4);
  sizes.clear();
  put_le(sizes, data_bytes, 4);
  std::copy(sizes.begin(), sizes.end(), bytes.begin() + 40);
  for (const std::int16_t sample : samples) put_le(bytes, static_cast<std::uint16_t>(sample), 2);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_random(const fs::path& path, std::uint64_t bytes, unsigned seed) {
  std::mt19937_64 random(seed);
  std::vector<std::uint64_t> words((bytes + 7) / 8);
  for (auto& word : words) word = random();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(bytes));
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace quillnote::meeting_upload::testing
