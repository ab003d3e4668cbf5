// A recording process killed outright: what it handed to its track writer must survive, up to the
// last unwritten block, once recovery has repaired the header. Its own binary, since it forks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "meeting_capture/recovery_files.h"
#include "meeting_capture/source_feed.h"
#include "meeting_capture/track_writer.h"
#include "test_support.h"

namespace quillnote::meeting_capture {
namespace {

using namespace std::chrono_literals;

std::int16_t pattern(std::uint64_t frame) { return static_cast<std::int16_t>(static_cast<int>(frame * 7 % 30000) - 15000); }

// The child: a 16 kHz source delivering 20 ms buffers in real time until it is killed.
[[noreturn]] void record_until_killed(const std::filesystem::path& track, std::atomic<std::uint64_t>* handed_over) {
  auto started = start_track_writer(track);
  if (!started) {
    ::_exit(2);
  }
  SourceFeed feed(started->sender, CaptureClock::now(), std::make_shared<WarningList>(), 16000);
  started->sender.release();
  const auto begin = std::chrono::steady_clock::now();
  std::vector<std::int16_t> buffer(320);
  for (std::uint64_t k = 0; k < 1000; ++k) {
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      buffer[i] = pattern(k * buffer.size() + i);
    }
    feed.write_interleaved_at(0.02 * static_cast<double>(k + 1), buffer.data(), buffer.size(), 1, 16000);
    handed_over->store(feed.frames_sent());
    std::this_thread::sleep_until(begin + 20ms * (k + 1));
  }
  ::_exit(3);
}

TEST(KilledRecording, LosesAtMostOneSecondOfWhatWasWrittenAfterRepair) {
  testing::TempDir dir;
  auto* handed_over = static_cast<std::atomic<std::uint64_t>*>(
      ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(handed_over, MAP_FAILED);

  for (const int kill_after_ms : {60, 300, 750, 1400}) {
    SCOPED_TRACE("killed after " + std::to_string(kill_after_ms) + " ms");
    const auto track = dir / ("killed-" + std::to_string(kill_after_ms) + "-microphone.wav");
    new (handed_over) std::atomic<std::uint64_t>(0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      record_until_killed(track, handed_over);
    }
    for (int i = 0; i < 500 && handed_over->load() == 0; ++i) {
      std::this_thread::sleep_for(2ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the recorder ended on its own: " << status;
    const std::uint64_t written = handed_over->load();

    // The writer never finished: both size fields are still 0.
    const std::string before = testing::read_bytes(track);
    ASSERT_GE(before.size(), 44u);
    EXPECT_EQ(testing::u32_at(before, 4), 0u);
    EXPECT_EQ(testing::u32_at(before, 40), 0u);

    const Status repaired = repair_pcm_wav_header(track);
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(testing::run_command("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " +
                                   testing::shell_quote(track.string())),
              "pcm_s16le,16000,1\n");
    const auto decoded = testing::ffmpeg_decode(track);
    EXPECT_LE(decoded.size(), written);
    EXPECT_LE(written - std::min<std::uint64_t>(decoded.size(), written), 16000u) << "more than 1 s lost";
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      wrong += decoded[i] != pattern(i) ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u) << "what survived must be exactly what was written";
  }
  ::munmap(handed_over, sizeof(std::atomic<std::uint64_t>));
}

}  // namespace
}  // namespace quillnote::meeting_capture
