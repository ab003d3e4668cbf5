// A sound server of its own for this test, so it can be frozen and killed: every question to a hung or
// missing server comes back with a sentence, and a recording whose server dies keeps what it had.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "audio_routes/audio_routes.h"
#include "meeting_capture/capture_worker.h"
#include "meeting_capture/devices.h"
#include "meeting_capture/live_sources.h"
#include "native/pulse_client.h"
#include "pulse_fixture.h"

namespace quillnote::meeting_capture {
namespace {

using namespace std::chrono_literals;
using testing::read_track;
using testing::TempDir;
using testing::tone_amplitude;

// pulseaudio with a null sink and a 440 Hz microphone, reached by this process through PULSE_SERVER.
class PrivateServer {
 public:
  PrivateServer() {
    std::filesystem::create_directories(runtime_.path() / "pulse");
    ::setenv("PULSE_SERVER", ("unix:" + (runtime_.path() / "pulse" / "native").string()).c_str(), 1);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
      ::unsetenv("PULSE_SERVER");
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the session's own server holds the bus name
      ::unsetenv("DISPLAY");
      ::execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
               "--load=module-native-protocol-unix", "--load=module-null-sink sink_name=out rate=48000 channels=1",
               "--load=module-sine-source source_name=tone frequency=440", "--log-target=stderr", nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 100 && ::system("pactl info >/dev/null 2>&1") != 0; ++i) {
      std::this_thread::sleep_for(100ms);
    }
    testing::pactl("set-default-sink out");
    testing::pactl("set-default-source tone");
  }
  ~PrivateServer() { kill(SIGKILL); }
  void kill(int signal) {
    if (pid_ > 0) {
      ::kill(pid_, signal);
      if (signal == SIGKILL) {
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
      }
    }
  }
  const TempDir& runtime() const { return runtime_; }

 private:
  TempDir runtime_;
  pid_t pid_ = -1;
};

TEST(SoundServerLoss, ARecordingKeepsWhatItHadAndEveryQuestionGetsASentence) {
  PrivateServer server;
  auto player = std::make_unique<testing::TonePlayer>("out", 1000, server.runtime().path());
  std::this_thread::sleep_for(300ms);

  // Frozen: the quick questions give up rather than hang.
  server.kill(SIGSTOP);
  EXPECT_EQ(list_audio_devices().error(), pulse::kServerTooSlow);
  server.kill(SIGCONT);
  ASSERT_TRUE(list_audio_devices());

  TempDir folder;
  MeetingCaptureManager manager;
  const RecordingFiles files = recording_files(folder.path(), "0d7c6a1e-2b3f-4e5a-9c8d-7f6e5d4c3b2a");
  const auto asked = std::chrono::steady_clock::now();
  auto running = start_capture_thread(manager, CaptureRequest{"0d7c6a1e-2b3f-4e5a-9c8d-7f6e5d4c3b2a",
                                                              std::nullopt, std::nullopt, files});
  ASSERT_TRUE(running);
  ASSERT_EQ(running->startup.wait_for(20s), std::future_status::ready);
  auto startup = running->startup.get();
  ASSERT_TRUE(startup) << startup.error();
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1500ms);
  server.kill(SIGKILL);
  const std::chrono::duration<double> lost_at = std::chrono::steady_clock::now() - started;
  player.reset();
  std::this_thread::sleep_for(1s);
  running->stop.try_send(StopMessage{});
  ASSERT_EQ(running->result.wait_for(20s), std::future_status::ready);
  const std::chrono::duration<double> answered_at = std::chrono::steady_clock::now() - asked;
  auto result = running->result.get();
  ASSERT_TRUE(result) << result.error();

  ASSERT_GE(result->warnings.size(), 2u);
  EXPECT_EQ(result->warnings[0].rfind("Mac computer audio stopped: ", 0) == 0 ? result->warnings[1]
                                                                                : result->warnings[0],
            kSoundServerStoppedWarning);
  EXPECT_TRUE(std::any_of(result->warnings.begin(), result->warnings.end(), [](const std::string& w) {
    return w.rfind("Mac computer audio stopped: ", 0) == 0;
  }));
  // Measured, not assumed: a busy machine stretches the sleeps above.
  EXPECT_GT(result->duration_seconds, lost_at.count() + 0.7) << "padded to the stop, not cut at the loss";
  EXPECT_LT(result->duration_seconds, answered_at.count());
  const auto samples = read_track(files.output);
  EXPECT_GT(tone_amplitude(samples, 0.3, 1.3, 440), 0.02);
  EXPECT_GT(tone_amplitude(samples, 0.3, 1.3, 1000), 0.02);
  // The last half second, after the loss, is the padding's silence.
  const double end = result->duration_seconds;
  EXPECT_LT(tone_amplitude(samples, end - 0.5, end, 440), 0.002);
  EXPECT_LT(tone_amplitude(samples, end - 0.5, end, 1000), 0.002);

  // Gone: sentences and designed answers, no recording started.
  EXPECT_EQ(list_audio_devices().error().rfind(pulse::kServerUnreachable, 0), 0u);
  EXPECT_FALSE(input_sample_rate(std::nullopt)->has_value());
  EXPECT_EQ(audio_routes::mac::routes()->dump(),
            R"({"defaultInput":null,"defaultIsContinuity":false,"continuity":[],"fallback":null})");
  EXPECT_FALSE(system_audio_available());
  TempDir second;
  auto refused = start_capture_thread(
      manager, CaptureRequest{"1e8d7b2f-3c4a-4f6b-8d9e-8a7f6e5d4c3b", std::nullopt, std::nullopt,
                              recording_files(second.path(), "1e8d7b2f-3c4a-4f6b-8d9e-8a7f6e5d4c3b")});
  ASSERT_TRUE(refused);
  ASSERT_EQ(refused->startup.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(refused->startup.get().error().rfind(pulse::kServerUnreachable, 0), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(second.path()));
}

}  // namespace
}  // namespace quillnote::meeting_capture
