#include "audio_compress/opus_part_writer.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio_compress/support.h"

namespace quillnote::audio_compress {
namespace {

using testing::OggFile;
using testing::TempDir;

constexpr std::uint32_t kSerial = 0x514E0007;

std::vector<float> tone(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = 0.3f * std::sin(static_cast<float>(i) * 0.11f);
  return samples;
}

std::uint64_t le(const std::vector<std::uint8_t>& bytes, std::size_t at, int size) {
  return testing::little_endian(bytes, at, size);
}

CompressedPart write_part(const std::filesystem::path& path, std::size_t samples, std::uint32_t serial = kSerial) {
  auto writer = OpusPartWriter::create(path, 16000, serial);
  EXPECT_TRUE(writer) << writer.error();
  const std::vector<float> audio = tone(samples);
  // Uneven runs, so frames fill across calls.
  for (std::size_t at = 0; at < audio.size(); at += 777) {
    const std::size_t count = std::min<std::size_t>(777, audio.size() - at);
    EXPECT_TRUE(writer->write_samples(std::span(audio).subspan(at, count)));
  }
  EXPECT_EQ(writer->samples(), samples);
  auto part = std::move(*writer).finish();
  EXPECT_TRUE(part) << part.error();
  return part.value();
}

TEST(OpusPartWriter, HeaderPagesCarryTheIdentificationAndCommentHeaders) {
  TempDir dir;
  write_part(dir / "a.ogg", 1000);
  const OggFile file = testing::read_ogg(dir / "a.ogg");
  ASSERT_GE(file.pages.size(), 3u);
  ASSERT_GE(file.packets.size(), 3u);

  const auto& head = file.packets[0];
  ASSERT_EQ(head.size(), 19u);
  EXPECT_EQ(std::string(head.begin(), head.begin() + 8), "OpusHead");
  EXPECT_EQ(head[8], 1);   // version
  EXPECT_EQ(head[9], 1);   // channels
  const std::uint64_t pre_skip = le(head, 10, 2);
  EXPECT_GT(pre_skip, 0u);
  EXPECT_EQ(pre_skip % 3, 0u);  // the encoder's 16 kHz lookahead, counted at 48 kHz
  EXPECT_EQ(le(head, 12, 4), 16000u);
  EXPECT_EQ(le(head, 16, 2), 0u);
  EXPECT_EQ(head[18], 0);

  const auto& tags = file.packets[1];
  const std::string vendor = std::string("QuillNote 0.4.33 (libopus ") + opus_get_version_string() + ")";
  ASSERT_EQ(tags.size(), 8 + 4 + vendor.size() + 4);
  EXPECT_EQ(std::string(tags.begin(), tags.begin() + 8), "OpusTags");
  EXPECT_EQ(le(tags, 8, 4), vendor.size());
  EXPECT_EQ(std::string(tags.begin() + 12, tags.begin() + 12 + static_cast<long>(vendor.size())), vendor);
  EXPECT_EQ(le(tags, 12 + vendor.size(), 4), 0u);

  // Each header alone on its page, granule 0; only the first page begins the stream.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(file.pages[i].granule, 0);
    EXPECT_EQ(file.pages[i].packets_ending, 1);
    EXPECT_FALSE(file.pages[i].continued);
    EXPECT_EQ(file.pages[i].bos, i == 0);
  }
  for (const auto& page : file.pages) EXPECT_EQ(page.serial, kSerial);
}

// Audio pages: one second (50 packets) per page, granule n × 960 at packet n, the last packet carrying
// samples × 3 + pre-skip and the only end-of-stream mark; decoders return exactly the real samples.
TEST(OpusPartWriter, AudioPagesGranulesAndDecodedLength) {
  struct Case {
    std::size_t samples;
    std::size_t packets;  // with the encoder's pre-skip of 312 (lookahead 104)
  };
  const Case cases[] = {
      {1, 1},         // one sample and 319 zeros carry the end
      {320, 2},       // a whole frame still gets a closing packet of silence
      {319, 2},       // 319 real samples plus the pre-skip reach past the first packet
      {321, 2},
      {48000, 151},   // 150 frames plus the closing one; pages end after packets 50, 100, 150
      {16000 * 2 + 5, 101},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE("samples " + std::to_string(c.samples));
    const auto path = dir / ("p" + std::to_string(c.samples) + ".ogg");
    const CompressedPart part = write_part(path, c.samples);
    EXPECT_EQ(part.path, path);
    EXPECT_EQ(part.bytes, std::filesystem::file_size(path));
    EXPECT_DOUBLE_EQ(part.duration_seconds, static_cast<double>(c.samples) / 16000.0);

    const OggFile file = testing::read_ogg(path);
    const std::uint64_t pre_skip = le(file.packets[0], 10, 2);
    ASSERT_EQ(pre_skip, 312u) << "the packet counts below assume libopus's VoIP lookahead at 16 kHz";
    ASSERT_EQ(file.packets.size(), 2 + c.packets);
    const std::int64_t end_granule = static_cast<std::int64_t>(c.samples * 3 + pre_skip);

    std::size_t packet = 0;
    for (std::size_t i = 2; i < file.pages.size(); ++i) {
      const auto& page = file.pages[i];
      packet += static_cast<std::size_t>(page.packets_ending);
      const bool last = i + 1 == file.pages.size();
      EXPECT_EQ(page.eos, last);
      EXPECT_FALSE(page.bos);
      EXPECT_EQ(page.granule, last ? end_granule : static_cast<std::int64_t>(packet * 960));
      if (!last) {
        EXPECT_EQ(packet % 50, 0u) << "page " << i << " ended early";
      }
    }
    EXPECT_EQ(packet, c.packets);

    EXPECT_EQ(testing::opusfile_total(path), static_cast<std::int64_t>(c.samples * 3));
    EXPECT_EQ(testing::opusfile_pcm(path).size(), c.samples * 3);
  }
  // ffmpeg honours the same pre-skip and end trimming.
  EXPECT_EQ(testing::ffmpeg_decoded(dir / "p48000.ogg"), 48000 * 3);
  EXPECT_EQ(testing::ffmpeg_decoded(dir / "p1.ogg"), 3);
}

TEST(OpusPartWriter, TruncatesAnExistingFile) {
  TempDir dir;
  testing::write_bytes(dir / "old.ogg", std::vector<std::uint8_t>(200000, 0xAB));
  const CompressedPart part = write_part(dir / "old.ogg", 3200);
  EXPECT_LT(part.bytes, 200000u);
  EXPECT_EQ(testing::read_ogg(dir / "old.ogg").pages.front().serial, kSerial);
}

TEST(OpusPartWriter, Failures) {
  TempDir dir;
  auto missing = OpusPartWriter::create(dir / "no-such-folder" / "a.ogg", 16000, kSerial);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Could not write the compressed audio: No such file or directory (os error 2)");

  auto bad_bitrate = OpusPartWriter::create(dir / "b.ogg", 0, kSerial);
  ASSERT_FALSE(bad_bitrate);
  EXPECT_EQ(bad_bitrate.error(), opus_strerror(OPUS_BAD_ARG));

  // A full disk: the error surfaces once the write buffer spills, then sticks.
  auto full = OpusPartWriter::create("/dev/full", 24000, kSerial);
  ASSERT_TRUE(full) << full.error();
  const std::vector<float> audio = tone(16000 * 10);
  const std::string no_space = "Could not write the compressed audio: No space left on device (os error 28)";
  Status written = full->write_samples(audio);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), no_space);
  EXPECT_LT(full->samples(), audio.size()) << "samples after the failing frame must not be taken";
  EXPECT_EQ(full->write_samples(audio).error(), no_space);
  auto finished = std::move(*full).finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), no_space);
}

TEST(OpusPartWriter, FlushFailureAtFinish) {
  auto full = OpusPartWriter::create("/dev/full", 16000, kSerial);
  ASSERT_TRUE(full);
  ASSERT_TRUE(full->write_samples(tone(640)));  // still inside the write buffer
  auto finished = std::move(*full).finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), "Could not write the compressed audio: No space left on device (os error 28)");
}

}  // namespace
}  // namespace quillnote::audio_compress
