// Insertion latency: inject_text_blocking of a 200-character text into a GTK text view, from the call until
// the whole text is in the view, with the designed pauses (80 ms after activation, 20 ms before the
// keystroke) and without them, beside `xdotool type` of the same text (default key delay). p50 of each; the
// GTK main loop owns the main thread as in the program. The 1.5 s clipboard restore lies outside the
// measured span in both cases, between runs.
//   insert_bench <insert target program>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "lib/text_insertion.h"
#include "lib/text_insertion_gate.h"
#include "lib/text_insertion_timing.h"
#include "shell/main_thread.h"
#include "text_insertion/standing_app.h"
#include "text_insertion/target_process.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quillnote::testing::TargetProcess;

constexpr int kInsertRuns = 50;
constexpr int kTypeRuns = 20;

const std::string kText =
    "QuillNote puts the dictated text at the cursor of the application that was in front when the dictation "
    "began, and gives the clipboard back afterwards; this sentence is two hundred characters long, ok.";

double ms(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

double p50(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "[bench] %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// Polls the view until the whole text is there; answers when it was first seen complete.
Clock::time_point wait_for_text(TargetProcess& target) {
  const auto deadline = Clock::now() + 30s;
  const std::string expected = std::to_string(kText.size());
  while (target.ask("length") != expected) {
    if (Clock::now() > deadline) {
      give_up("the text never arrived; the target holds " + target.ask("text"));
    }
  }
  const auto seen = Clock::now();
  if (target.text() != kText) {
    give_up("the target received different text");
  }
  return seen;
}


std::vector<double> inject_runs(TargetProcess& target) {
  std::vector<double> times;
  for (int run = 0; run < kInsertRuns; ++run) {
    target.ask("clear");
    const auto start = Clock::now();
    const quillnote::Status inserted =
        quillnote::lib::inject_text_blocking(quillnote::testing::standing_app(), kText, target.pid());
    if (!inserted) {
      give_up(inserted.error());
    }
    times.push_back(ms(wait_for_text(target) - start));
    // The restore that follows keeps the gate; the next run starts once it is done, untimed.
    if (!quillnote::lib::InsertionGate::global().acquire(Clock::now() + 10s)) {
      give_up("the clipboard restore never ended");
    }
  }
  return times;
}

std::vector<double> xdotool_runs(TargetProcess& target) {
  std::vector<double> times;
  for (int run = 0; run < kTypeRuns; ++run) {
    target.ask("clear");
    const auto start = Clock::now();
    pid_t pid = -1;
    std::vector<char*> argv{const_cast<char*>("xdotool"), const_cast<char*>("type"), const_cast<char*>("--"),
                            const_cast<char*>(kText.c_str()), nullptr};
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) {
      give_up("xdotool did not start");
    }
    times.push_back(ms(wait_for_text(target) - start));
    waitpid(pid, nullptr, 0);
  }
  return times;
}

int run(const std::string& target_binary) {
  TargetProcess target(target_binary, "bench");
  const auto deadline = Clock::now() + 10s;
  while (quillnote_mac_frontmost_pid() != target.pid()) {
    if (Clock::now() > deadline) {
      give_up("the target never came to the front");
    }
    std::this_thread::sleep_for(20ms);
  }

  const double with_pauses = p50(inject_runs(target));
  quillnote::lib::InsertionTiming quick = quillnote::lib::insertion_timing();
  quick.activation_pause = 0ms;
  quick.settle_pause = 0ms;  // the restore delay stays: the target reads the clipboard during it
  quillnote::lib::set_insertion_timing(quick);
  const double without_pauses = p50(inject_runs(target));
  const double typed = p50(xdotool_runs(target));

  std::printf("[bench] %zu characters into a GTK text view, from the call until all of it is there (p50)\n",
              kText.size());
  std::printf("%-44s %9.1f ms  (%d runs)\n", "inject_text, designed pauses (80 + 20 ms)", with_pauses, kInsertRuns);
  std::printf("%-44s %9.1f ms  (%d runs)\n", "inject_text, without the pauses", without_pauses, kInsertRuns);
  std::printf("%-44s %9.1f ms  (%d runs)\n", "xdotool type (default 12 ms key delay)", typed, kTypeRuns);
  std::printf("[bench] ratio to xdotool type: with pauses %.3f, without pauses %.3f\n", with_pauses / typed,
              without_pauses / typed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    give_up("usage: insert_bench <insert target program>");
  }
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    give_up("no X display");
  }
  quillnote::shell::mark_main_thread();
  int status = 1;
  const std::string target_binary = argv[1];
  std::thread measuring([&] {
    status = run(target_binary);
    quillnote::shell::post_to_main([] { gtk_main_quit(); });
  });
  gtk_main();
  measuring.join();
  return status;
}
