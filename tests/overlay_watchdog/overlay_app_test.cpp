// The overlay window in the real program: the watchdog's show and hide answers and its heartbeat, the
// screen observer and the pill following the pointer on a second X server with two monitors (and resting
// while the pointer stays on its screen or the window is away), click-through, focus, the window operations' checks,
// and a picture of every overlay view (tests/artifacts/overlay/).
#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "support/app_driver.h"
#include "support/eventually.h"
#include "support/x11_window.h"

// x11_window.h took Xlib's Status macro away; the extension headers need it back for a moment.
#define Status int
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/XTest.h>
#undef Status

namespace quillnote::testing {
namespace {

using namespace std::chrono_literals;

// A compositing manager for the run, so transparent pixels are transparent; stopped by PID.
class Compositor {
 public:
  Compositor() {
    pid_ = fork();
    if (pid_ == 0) {
      execlp("xcompmgr", "xcompmgr", "-n", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Compositor() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// A second X server with two monitors side by side: Xorg with the dummy video driver, whose second output
// RandR can switch on beside the first. (Xvfb has a single RandR output, a RandR monitor without a connected
// output of its own is not shown by GDK 3, and Xvfb's Xinerama heads all sit at 0,0.) Stopped by PID.
class TwoMonitorServer {
 public:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 900;

  TwoMonitorServer() {
    for (int n = 140; n < 200 && name_.empty(); ++n) {
      if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
          !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
        name_ = ":" + std::to_string(n);
      }
    }
    const std::filesystem::path folder = fresh_folder("two-monitors");
    const std::string config = (folder / "xorg.conf").string();
    const std::string log = (folder / "xorg.log").string();
    std::ofstream(config) << R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 64000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2560 900
  EndSubSection
EndSection
)";
    server_ = fork();
    if (server_ == 0) {
      execlp("Xorg", "Xorg", name_.c_str(), "-config", config.c_str(), "-logfile", log.c_str(), "-noreset",
             "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    eventually([&] { return (display_ = XOpenDisplay(name_.c_str())) != nullptr; }, 20s);
    if (display_ == nullptr) return;
    root_ = DefaultRootWindow(display_);
    side_by_side();
    previous_ = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
    setenv("DISPLAY", name_.c_str(), 1);
  }
  ~TwoMonitorServer() {
    if (!previous_.empty()) setenv("DISPLAY", previous_.c_str(), 1);
    if (display_ != nullptr) XCloseDisplay(display_);
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
  }

  Display* display() const { return display_; }

  // The second monitor goes away, as when it is unplugged.
  void unplug_second() {
    XRRScreenResources* resources = XRRGetScreenResources(display_, root_);
    XGrabServer(display_);
    XRRSetCrtcConfig(display_, resources, resources->crtcs[1], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
    XRRSetScreenSize(display_, root_, kWidth, kHeight, kWidth / 4, kHeight / 4);
    XUngrabServer(display_);
    XSync(display_, False);
    XRRFreeScreenResources(resources);
  }

 private:
  // The driver's first two outputs each show one 1280 x 900 mode, the second right of the first.
  void side_by_side() {
    XRRScreenResources* resources = XRRGetScreenResources(display_, root_);
    char mode_name[] = "quillnote-1280x900";
    XRRModeInfo info{};
    info.name = mode_name;
    info.nameLength = sizeof mode_name - 1;
    info.width = info.hSyncStart = info.hSyncEnd = info.hTotal = kWidth;
    info.height = info.vSyncStart = info.vSyncEnd = info.vTotal = kHeight;
    info.dotClock = 60UL * kWidth * kHeight;
    const RRMode mode = XRRCreateMode(display_, root_, &info);
    XGrabServer(display_);
    XRRSetScreenSize(display_, root_, 2 * kWidth, kHeight, 2 * kWidth / 4, kHeight / 4);
    for (int head = 0; head < 2; ++head) {
      XRRAddOutputMode(display_, resources->outputs[head], mode);
      XRRSetCrtcConfig(display_, resources, resources->crtcs[head], CurrentTime, head * kWidth, 0, mode, RR_Rotate_0,
                       &resources->outputs[head], 1);
    }
    XUngrabServer(display_);
    XRRFreeScreenResources(resources);
    // A full query probes the outputs again: the driver calls the second one connected only once it has a
    // mode, and GDK reads the state of the last probe.
    XRRFreeScreenResources(XRRGetScreenResources(display_, root_));
    XSync(display_, False);
  }

  std::string name_;
  std::string previous_;
  Display* display_ = nullptr;
  Window root_ = 0;
  pid_t server_ = -1;
};

class OverlayInTheApp : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<AppDriver>(fresh_folder("overlay"));
    app_->connect();
    app_->wait_until_ready();
    app_->show_overlay_as_signed_in();
  }

  // [“ok”, value] or [“err”, message] of a script's value in a page.
  Json run(const std::string& window, const std::string& script) {
    return app_->eval(window, "try { return ['ok', await (async () => { " + script +
                                  " })() ?? null]; } catch (e) { return ['err', String(e)]; }");
  }

  Json visible(bool wanted) {
    return run("main", "return await window.__QUILLNOTE__.invoke('overlay_set_visible', {visible: " +
                           std::string(wanted ? "true" : "false") + "})");
  }

  Json overlay_position() {
    return run("main", "return await window.__QUILLNOTE__.window('overlay').outerPosition()")[1];
  }

  void pointer_to(int x, int y) {
    XTestFakeMotionEvent(x11_.display(), -1, x, y, CurrentTime);
    XFlush(x11_.display());
  }

  void click_at(int x, int y) {
    pointer_to(x, y);
    std::this_thread::sleep_for(100ms);
    XTestFakeButtonEvent(x11_.display(), 1, True, CurrentTime);
    XTestFakeButtonEvent(x11_.display(), 1, False, CurrentTime);
    XFlush(x11_.display());
  }

  void emit_to_overlay(const std::string& event, const Json& payload) {
    app_->request({{"op", "emit"}, {"event", event}, {"payload", payload}, {"window", "overlay"}});
  }

  void keep_picture(const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(QUILLNOTE_SOURCE_DIR) / "tests/artifacts/overlay";
    std::filesystem::create_directories(folder);
    const Json answer = app_->request({{"op", "snapshot"}, {"window", "overlay"}});
    gsize length = 0;
    guchar* png = g_base64_decode(answer.value("png", std::string()).c_str(), &length);
    std::ofstream(folder / (name + ".png"), std::ios::binary).write(reinterpret_cast<char*>(png), length);
    g_free(png);
    EXPECT_GT(length, 100u) << name;
  }

  XSession x11_;
  std::unique_ptr<AppDriver> app_;
};

TEST_F(OverlayInTheApp, ShowAndHideAnswerWhetherTheScreenChanged) {
  const unsigned long overlay = app_->xid("overlay");
  struct Row {
    bool visible;
    bool changed;
  };
  // Visible at start: showing changes nothing; hiding twice changes the screen once; so does showing.
  for (const Row row : {Row{true, false}, Row{false, true}, Row{false, false}, Row{true, true}, Row{true, false}}) {
    EXPECT_EQ(visible(row.visible), Json::array({"ok", row.changed})) << row.visible;
  }
  EXPECT_TRUE(eventually([&] { return x11_.viewable(overlay); }));

  // A minimised overlay is restored, and that counts as a change.
  x11_.iconify(overlay);
  ASSERT_TRUE(eventually([&] { return !x11_.viewable(overlay); }));
  EXPECT_EQ(visible(true), Json::array({"ok", true}));
  EXPECT_TRUE(eventually([&] { return x11_.viewable(overlay); }));

  EXPECT_EQ(run("overlay", "return await window.__QUILLNOTE__.invoke('overlay_pong', {seq: 7})"),
            Json::array({"ok", nullptr}));
}

TEST_F(OverlayInTheApp, TheHeartbeatRevivesAnOverlayPageThatStoppedAnswering) {
  const auto record = [&] { return app_->request({{"op", "overlay-watchdog"}})["value"]; };
  // The page answers the pings from the start.
  ASSERT_TRUE(eventually([&] {
    const Json now = record();
    return now["ackedSeq"].get<int>() >= 1 && now["lastSeenMs"].get<int>() > 0;
  })) << record().dump();

  ASSERT_EQ(visible(false)[0], "ok");
  ASSERT_EQ(visible(true), Json::array({"ok", true}));
  ASSERT_EQ(run("main", "window.__kept = true")[0], "ok");
  ASSERT_EQ(run("overlay", "window.__kept = true; setTimeout(() => { for (;;) {} }, 50)")[0], "ok");
  const auto hung_at = std::chrono::steady_clock::now();

  // A page reloaded in a new web process, answering again; the main page was left alone.
  const auto fresh = [&] {
    try {
      return app_->eval("overlay", "return window.__kept === undefined && !!document.querySelector('.desktop-overlay')") ==
             true;
    } catch (const std::exception&) {
      return false;  // the hung page's process went away under the call
    }
  };
  ASSERT_TRUE(eventually(fresh, 40s)) << app_->log();
  std::printf("[QuillNote] the overlay page came back %lld ms after it hung\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - hung_at)
                      .count()));
  EXPECT_NE(app_->log().find("the overlay page stopped answering"), std::string::npos);
  EXPECT_EQ(run("main", "return window.__kept"), Json::array({"ok", true}));
  const Json revived = record();
  EXPECT_TRUE(eventually([&] { return record()["lastSeenMs"].get<int>() > revived["lastSeenMs"].get<int>(); }))
      << record().dump();
  EXPECT_TRUE(x11_.viewable(app_->xid("overlay")));
}

TEST_F(OverlayInTheApp, ThePageFollowsThePointerOnlyWhileShownAndOnlyWhenItsScreenChanges) {
  // Every time the overlay page follows the pointer, counted in the page (its placements for a new size
  // are not counted).
  ASSERT_EQ(run("overlay", R"(
    const controller = (await window.__quillnoteModules).pageOverlay();
    const follow = controller.followPointer.bind(controller);
    window.__placements = 0;
    controller.followPointer = (...args) => { window.__placements++; return follow(...args); };)")[0],
            "ok");
  const auto placements_over = [&](std::chrono::milliseconds span) {
    run("overlay", "window.__placements = 0");
    std::this_thread::sleep_for(span);
    return run("overlay", "return window.__placements")[1];
  };
  const auto main_overlay = [&](const std::string& call) {
    return run("main", "await (await window.__quillnoteModules).mainOverlay()." + call);
  };
  ASSERT_EQ(main_overlay("setOverlayState({state: 'listening', message: 'Listening'}, {newRecording: true})")[0], "ok");
  ASSERT_TRUE(eventually(
      [&] { return run("overlay", "return !!document.querySelector('.desktop-overlay.listening')")[1] == true; }));
  const unsigned long overlay = app_->xid("overlay");
  ASSERT_TRUE(eventually([&] { return x11_.viewable(overlay); }));

  // The pointer moves but stays on its screen: the page has nothing to do.
  pointer_to(200, 200);
  EXPECT_EQ(placements_over(1200ms), 0);

  // The user hides the recording indicator: the page stops following while its window is away.
  ASSERT_EQ(main_overlay("suppressRecordingOverlay()")[0], "ok");
  ASSERT_TRUE(eventually([&] { return !x11_.viewable(overlay); }));
  pointer_to(900, 600);
  EXPECT_EQ(placements_over(1200ms), 0);

  // Shown again, it places itself on the pointer's screen and follows once more.
  ASSERT_EQ(main_overlay("unsuppressOverlay()")[0], "ok");
  EXPECT_TRUE(eventually([&] { return x11_.viewable(overlay); }));
  EXPECT_TRUE(eventually([&] { return run("overlay", "return window.__placements")[1].get<int>() > 0; }));
}

TEST_F(OverlayInTheApp, WindowOperationsRefuseUnusableNumbersAndChangeNothing) {
  const Json moved = run("main", R"(
    const w = window.__QUILLNOTE__.currentWindow();
    const heard = [];
    await w.onMoved((p) => heard.push(p));
    await w.setPosition({x: 100, y: 120});
    for (let i = 0; i < 40 && heard.length === 0; i++) await new Promise((r) => setTimeout(r, 50));
    return {asked: await w.outerPosition(), heard: heard.at(-1)};)");
  const nlohmann::json asked = {{"x", 100}, {"y", 120}};
  EXPECT_EQ(nlohmann::json::parse(moved[1]["asked"].dump()), asked) << moved.dump();
  EXPECT_EQ(nlohmann::json::parse(moved[1]["heard"].dump()), asked) << moved.dump();

  const auto geometry = [&] {
    return nlohmann::json::parse(
        run("main", "const w = window.__QUILLNOTE__.currentWindow(); return [await w.outerPosition(), await w.innerSize()]")
            .dump());
  };
  const nlohmann::json before = geometry();
  for (const char* call : {"setPosition({x: NaN, y: 5})", "setPosition({x: 1e300, y: 5})", "setPosition({x: -40, y: 5})",
                           "setPosition({x: 5, y: Infinity})", "setSize({width: 1e12, height: 600})",
                           "setSize({width: -800, height: 600})", "setSize({width: 800, height: NaN})"}) {
    const Json answer = run("main", std::string("await window.__QUILLNOTE__.currentWindow().") + call);
    EXPECT_EQ(answer[0], "err") << call << " " << answer.dump();
  }
  EXPECT_EQ(run("main", "return await window.__QUILLNOTE__.monitorFromPoint(-1, 1e20)")[0], "err");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(geometry(), before);
}

class OverlayOnTwoMonitors : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server_.display(), nullptr) << "Xorg with the dummy driver did not start";
    app_ = std::make_unique<AppDriver>(fresh_folder("overlay-two-monitors"));
    app_->connect();
    app_->wait_until_ready();
    app_->show_overlay_as_signed_in();
  }

  Json monitors() { return app_->eval("main", "return await window.__QUILLNOTE__.availableMonitors()"); }

  TwoMonitorServer server_;
  std::unique_ptr<AppDriver> app_;
};

TEST_F(OverlayOnTwoMonitors, ThePillFollowsThePointerToTheSameRelativePlace) {
  const Json screens = monitors();
  ASSERT_EQ(screens.size(), 2u) << screens.dump();
  const auto place_on = [&](const Json& screen) {
    const int left = screen["position"]["x"];
    const int width = screen["size"]["width"];
    XTestFakeMotionEvent(server_.display(), -1, left + 100, 300, CurrentTime);
    XFlush(server_.display());
    const auto start = std::chrono::steady_clock::now();
    Json position;
    const bool arrived = eventually(
        [&] {
          position = app_->eval("main", "return await window.__QUILLNOTE__.window('overlay').outerPosition()");
          return position["x"].get<int>() >= left && position["x"].get<int>() < left + width;
        },
        3s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("[QuillNote] the pill reached the monitor at x=%d after %lld ms\n", left,
                static_cast<long long>(took.count()));
    EXPECT_TRUE(arrived) << position.dump();
    std::this_thread::sleep_for(400ms);  // read where it settled
    position = app_->eval("main", "return await window.__QUILLNOTE__.window('overlay').outerPosition()");
    return std::pair<int, int>{position["x"].get<int>() - left, position["y"].get<int>()};
  };
  const auto on_first = place_on(screens[0]);
  const auto on_second = place_on(screens[1]);
  const auto back_on_first = place_on(screens[0]);
  EXPECT_EQ(on_first, on_second);
  EXPECT_EQ(on_first, back_on_first);
  // Bottom centre of a 1280 x 900 monitor, 14 px above its edge, for the 44 px idle pill.
  EXPECT_EQ(on_first, (std::pair<int, int>{618, 842}));
}

TEST_F(OverlayOnTwoMonitors, AMonitorChangeReachesTheOverlayPageOnce) {
  ASSERT_EQ(monitors().size(), 2u);
  ASSERT_EQ(app_->eval("overlay", R"(
    window.__screenChanges = 0;
    await window.__QUILLNOTE__.listen('overlay-environment-changed', () => window.__screenChanges++);
    return true;)"), true);
  server_.unplug_second();
  ASSERT_TRUE(eventually([&] { return monitors().size() == 1u; })) << monitors().dump();
  std::this_thread::sleep_for(1s);  // time for a second, wrong notice to arrive
  EXPECT_EQ(app_->eval("overlay", "return window.__screenChanges"), 1);
}

TEST_F(OverlayInTheApp, ClicksPassThroughWhileProcessingAndTheOverlayNeverTakesFocus) {
  Compositor compositor;
  const unsigned long overlay = app_->xid("overlay");
  const unsigned long main = app_->xid("main");
  x11_.activate(main);
  ASSERT_TRUE(eventually([&] { return x11_.active_window() == main; }));
  ASSERT_EQ(run("overlay", "window.__presses = 0; document.addEventListener('pointerdown', () => window.__presses++);")[0], "ok");

  const auto centre = [&] {
    const Geometry g = x11_.geometry(overlay);
    return std::pair<int, int>{g.x + g.width / 2, g.y + g.height / 2};
  };
  emit_to_overlay("dictation-overlay", {{"state", "processing"}, {"message", "Transcribing"}});
  std::this_thread::sleep_for(800ms);
  auto [x, y] = centre();
  click_at(x, y);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(run("overlay", "return window.__presses")[1], 0);

  emit_to_overlay("dictation-overlay", {{"state", "idle"}});
  std::this_thread::sleep_for(800ms);
  std::tie(x, y) = centre();
  click_at(x, y);
  EXPECT_TRUE(eventually([&] { return run("overlay", "return window.__presses")[1] == 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_NE(x11_.active_window(), overlay);
}

TEST_F(OverlayInTheApp, EveryViewIsPictured) {
  Compositor compositor;
  const Json messages = {{"idle", ""},
                         {"listening", "Speak now"},
                         {"meeting", "Recording 0:42 · stop"},
                         {"processing", "Finishing every word"},
                         {"done", "Typed at your cursor"},
                         {"error", "Microphone could not start"}};
  for (const auto& [state, message] : messages.items()) {
    emit_to_overlay("dictation-overlay", {{"state", state}, {"message", message}});
    ASSERT_TRUE(eventually([&] {
      return run("overlay", "return document.querySelector('.desktop-overlay')?.classList.contains('" + state + "')")[1] == true;
    }));
    std::this_thread::sleep_for(400ms);
    keep_picture("state-" + state);
  }
  emit_to_overlay("dictation-overlay", {{"state", "idle"}});
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(run("overlay", "document.querySelector('.desktop-overlay').click()")[0], "ok");
  ASSERT_TRUE(eventually([&] { return run("overlay", "return !!document.querySelector('.overlay-menu')")[1] == true; }));
  std::this_thread::sleep_for(400ms);
  keep_picture("menu");

  emit_to_overlay("companion-audio",
                  {{"devices", {{"microphones", {{{"id", "usb"}, {"name", "USB microphone"}, {"isDefault", false}, {"continuity", false}}}},
                                {"outputs", {{{"id", "sink"}, {"name", "All computer audio"}, {"isDefault", true}, {"continuity", false}}}}}},
                   {"dictationMicrophones", {{{"id", "web-usb"}, {"name", "USB microphone"}}}},
                   {"selection", {{"dictation", "web-usb"}, {"microphone", ""}, {"output", "sink"}}},
                   {"busy", false}});
  ASSERT_EQ(run("overlay", "[...document.querySelectorAll('.overlay-action')][2].click()")[0], "ok");
  ASSERT_TRUE(eventually([&] { return run("overlay", "return !!document.querySelector('.overlay-pickers')")[1] == true; }));
  std::this_thread::sleep_for(400ms);
  keep_picture("pickers");

  ASSERT_EQ(run("overlay", "document.querySelector('.overlay-back').click()")[0], "ok");
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(run("overlay", "[...document.querySelectorAll('.overlay-action')].at(-2).click()")[0], "ok");
  ASSERT_TRUE(eventually([&] { return run("overlay", "return !!document.querySelector('.overlay-move-bar')")[1] == true; }));
  std::this_thread::sleep_for(400ms);
  keep_picture("move-bar");

  emit_to_overlay("companion-notice", {{"id", "n-1"}, {"kind", "device"}, {"title", "New audio device"},
                                       {"detail", "Use this for your next recording?"}, {"action", "Switch"},
                                       {"secondary", "Keep"}});
  ASSERT_TRUE(eventually([&] { return run("overlay", "return !!document.querySelector('.companion-notice')")[1] == true; }));
  std::this_thread::sleep_for(500ms);
  keep_picture("notice");
}

}  // namespace
}  // namespace quillnote::testing
