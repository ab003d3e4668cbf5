// Idle CPU of the program with its web processes while the overlay's idle pill is shown and follows the
// pointer, and while the user has hidden it, beside the same program with the overlay hidden and not
// following, and beside a bare WebKitGTK program with the same two views; each split into the program
// (UI process), its web processes and its other helpers. Run inside a desktop session (run.sh starts one).
#include <fcntl.h>

#include <cstdio>
#include <string>
#include <thread>

#include "common/automation_client.h"
#include "common/process_tools.h"

using namespace quillnote::bench;

namespace {

constexpr double kGoalAddedCore = 0.01;
constexpr auto kSettle = std::chrono::seconds(3);
// Start-up work (page loads, the main page's first tasks) is over well within this.
constexpr auto kStartUp = std::chrono::seconds(10);

// Shares of one core used over a measured window: the whole tree of the program, and its parts.
struct Shares {
  double total = 0;
  double program = 0;  // the process started (the UI process)
  double web = 0;      // its web processes, one per view
  double other = 0;    // the network process and any other helper
};

// The shares used by the tree of `pid` over `seconds`, after the state has settled.
Shares core_shares(pid_t pid, double seconds) {
  std::this_thread::sleep_for(kSettle);
  const auto before = cpu_ticks_by_process(pid);
  const long long t0 = now_ns();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = (now_ns() - t0) / 1e9;
  const auto after = cpu_ticks_by_process(pid);
  const double ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
  Shares shares;
  for (const auto& [process, now] : after) {
    const auto earlier = before.find(process);
    const long long used = now.ticks - (earlier != before.end() ? earlier->second.ticks : 0);
    const double share = static_cast<double>(used) / ticks_per_second / wall;
    shares.total += share;
    (process == pid ? shares.program : now.name.rfind("WebKitWebProces", 0) == 0 ? shares.web : shares.other) += share;
  }
  return shares;
}

nlohmann::json eval(AutomationClient& client, const std::string& window, const std::string& script) {
  const auto answer = client.request({{"op", "eval"}, {"window", window}, {"script", script}});
  if (answer.contains("error")) {
    std::fprintf(stderr, "[bench] %s: %s\n", window.c_str(), answer.dump().c_str());
    std::exit(1);
  }
  return answer.value("value", nlohmann::json());
}

bool overlay_visible(AutomationClient& client) {
  return eval(client, "main", "return await window.__QUILLNOTE__.window('overlay').isVisible()").get<bool>();
}

const char* kPreferences = "quillnote.desktop.overlay.preferences";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: bench_overlay <quillnote> <bare_webkit> <scratch-folder> [seconds]\n");
    return 2;
  }
  const double seconds = argc == 5 ? std::atof(argv[4]) : 60.0;
  const std::filesystem::path scratch = argv[3];

  const pid_t bare = start({argv[2], "startup", std::to_string(now_ns())}, scratch / "bare", open("/dev/null", O_WRONLY));
  std::this_thread::sleep_for(kStartUp);
  const Shares bare_share = core_shares(bare, seconds);
  stop(bare);

  const pid_t ours = start({argv[1]}, scratch / "quillnote");
  AutomationClient client;
  client.connect_when_ready();
  std::this_thread::sleep_for(kStartUp);
  const std::string pill = "document.querySelector('.desktop-overlay')";
  // A hidden page draws no frames: wait for React's commit with a timer instead.
  const auto next_frame = std::string("await new Promise((r) => setTimeout(r, 100));");

  // Shown: the idle pill, the shell reading the pointer's screen every 300 ms for its page.
  eval(client, "overlay", "localStorage.removeItem('" + std::string(kPreferences) + "'); return 1");
  eval(client, "main", "return await window.__QUILLNOTE__.invoke('overlay_set_visible', {visible: true})");
  const Shares shown_share = core_shares(ours, seconds);
  const bool shown_visible = overlay_visible(client);

  // Hidden by the user (quick actions → hide): the window is away and nothing follows the pointer.
  eval(client, "overlay", pill + ".click(); " + next_frame +
                              " [...document.querySelectorAll('.overlay-action')].at(-1).click(); return 1");
  const Shares hidden_share = core_shares(ours, seconds);
  const bool hidden_visible = overlay_visible(client);

  // Reference: the overlay hidden and its page not following (the quick-actions menu stops that too).
  eval(client, "overlay", "localStorage.removeItem('" + std::string(kPreferences) + "'); " + pill + ".click(); " +
                              next_frame + " return !!document.querySelector('.overlay-menu')");
  eval(client, "main", "return await window.__QUILLNOTE__.invoke('overlay_set_visible', {visible: false})");
  const Shares still_share = core_shares(ours, seconds);
  const bool still_visible = overlay_visible(client);

  client.request({{"op", "exit"}, {"code", 0}});
  int status = 0;
  waitpid(ours, &status, 0);

  const auto percent = [](double share) { return share * 100.0; };
  const auto row = [&](const char* name, const Shares& shares, const char* warning) {
    std::printf("  %-50s %6.2f %%  (ratio to bare %.2f; program %.2f, web %.2f, other %.2f)%s\n", name,
                percent(shares.total), shares.total / bare_share.total, percent(shares.program), percent(shares.web),
                percent(shares.other), warning);
  };
  std::printf("idle CPU over %.0f s, %% of one core (program with its web processes):\n", seconds);
  std::printf("  %-50s %6.2f %%  (program %.2f, web %.2f, other %.2f)\n", "bare WebKitGTK, two idle views:",
              percent(bare_share.total), percent(bare_share.program), percent(bare_share.web),
              percent(bare_share.other));
  row("QuillNote, overlay hidden, not following:", still_share, still_visible ? "  [overlay was visible!]" : "");
  row("QuillNote, idle pill shown, following the pointer:", shown_share,
      shown_visible ? "" : "  [overlay was hidden!]");
  row("QuillNote, idle pill hidden by the user:", hidden_share, hidden_visible ? "  [overlay was visible!]" : "");
  const double added = shown_share.total - still_share.total;
  std::printf("added by the shown, following overlay: %.2f %% of a core (goal: under %.0f %%) — %s\n", percent(added),
              percent(kGoalAddedCore), added < kGoalAddedCore ? "met" : "NOT met");
  std::printf("added by the pill the user hid:        %.2f %% of a core\n",
              percent(hidden_share.total - still_share.total));
  return 0;
}
