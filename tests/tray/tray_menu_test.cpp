// Relabelling the tray through its stored items: which item gets which text, the 80-code-point cut, the
// tooltip outside the lock, and the answers for a failed item, missing items and a poisoned lock.
#include <gtest/gtest.h>

#include <future>

#include "lib/tray_menu.h"

namespace quillnote::lib {
namespace {

using namespace std::chrono_literals;

// Items that record every text they are given, in order, as "<id>=<text>".
struct Recorder {
  std::vector<std::string> calls;
  std::string failing_id;

  std::array<TrayMenuItem, 4> items() {
    std::array<TrayMenuItem, 4> made;
    for (std::size_t i = 0; i < made.size(); ++i) {
      const std::string id(kTrayStoredOrder[i]);
      made[i] = TrayMenuItem{id, [this, id](const std::string& text) -> Status {
                               if (id == failing_id) return fail("the item is gone");
                               calls.push_back(id + "=" + text);
                               return {};
                             }};
    }
    return made;
  }
};

TEST(TrayMenu, LabelsGoToTheirItemsAndTheTooltipIsSetOutsideTheLock) {
  Recorder recorder;
  TrayMenuItems items;
  **items.items.lock() = recorder.items();
  std::string tooltip;
  const Status status = relabel_tray(items, TrayLabels{"Öffnen", "Zeigen", "Beenden", "Bereit"},
                                     [&](const std::string& text) -> Status {
                                       // Another caller can take the lock while the tooltip changes.
                                       auto other = std::async(std::launch::async, [&] { return items.items.lock().has_value(); });
                                       EXPECT_EQ(other.wait_for(2s), std::future_status::ready);
                                       tooltip = text;
                                       return {};
                                     });
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"open=Öffnen", "show_overlay=Zeigen", "quit=Beenden"}));
  EXPECT_EQ(tooltip, "Bereit");

  recorder.calls.clear();
  ASSERT_TRUE(relabel_hands_free(items, "Stop hands-free dictation and insert"));
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"hands_free=Stop hands-free dictation and insert"});
}

TEST(TrayMenu, EveryTextIsCutToEightyCodePoints) {
  const std::string astral = "\U0001F399";  // four bytes, one code point
  std::string eighty_astral;
  for (int i = 0; i < 80; ++i) eighty_astral += astral;
  const std::string accented = std::string(79, 'a') + "é" + "z";
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {std::string(100, 'x'), std::string(80, 'x')},
      {std::string(80, 'x'), std::string(80, 'x')},
      {std::string(79, 'x'), std::string(79, 'x')},
      {eighty_astral, eighty_astral},
      {eighty_astral + "tail", eighty_astral},
      {accented, std::string(79, 'a') + "é"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cut_label(c.text), c.shown) << c.text.size() << " bytes";
    Recorder recorder;
    TrayMenuItems items;
    **items.items.lock() = recorder.items();
    std::string tooltip;
    ASSERT_TRUE(relabel_tray(items, TrayLabels{c.text, c.text, c.text, c.text}, [&](const std::string& text) -> Status {
      tooltip = text;
      return {};
    }));
    ASSERT_TRUE(relabel_hands_free(items, c.text));
    for (const auto& made : recorder.calls) {
      EXPECT_EQ(made.substr(made.find('=') + 1), c.shown);
    }
    EXPECT_EQ(tooltip, c.shown);
  }
}

TEST(TrayMenu, FailuresMissingItemsAndAPoisonedLock) {
  const TrayLabels labels{"o", "s", "q", "t"};
  bool tooltip_set = false;
  const auto set_tooltip = [&](const std::string&) -> Status {
    tooltip_set = true;
    return {};
  };
  {
    // The first failing item stops the sequence; the items before it keep their new text.
    Recorder recorder;
    recorder.failing_id = "show_overlay";
    TrayMenuItems items;
    **items.items.lock() = recorder.items();
    const Status status = relabel_tray(items, labels, set_tooltip);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "the item is gone");
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"open=o"});
    EXPECT_FALSE(tooltip_set);
  }
  {
    // Before the setup routine stored the items: only the tooltip, when a tray icon exists.
    TrayMenuItems items;
    EXPECT_TRUE(relabel_tray(items, labels, set_tooltip));
    EXPECT_TRUE(tooltip_set);
    EXPECT_TRUE(relabel_tray(items, labels, {})) << "no tray icon: nothing to do";
    EXPECT_TRUE(relabel_hands_free(items, "h"));
  }
  {
    Recorder recorder;
    TrayMenuItems items;
    **items.items.lock() = recorder.items();
    items.items.poison();
    tooltip_set = false;
    for (const Status& status : {relabel_tray(items, labels, set_tooltip), relabel_hands_free(items, "h")}) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error(), "poisoned lock: another task failed inside");
    }
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_FALSE(tooltip_set) << "nothing relabelled, the tooltip untouched";
  }
}

TEST(TrayMenu, ChoicesAreMatchedExactly) {
  EXPECT_EQ(tray_action("quit"), TrayAction::Quit);
  EXPECT_EQ(tray_action("hands_free"), TrayAction::HandsFree);
  EXPECT_EQ(tray_action("show_overlay"), TrayAction::ShowOverlay);
  EXPECT_EQ(tray_action("open"), TrayAction::Open);
  for (const char* other : {"Quit", "quit ", "", "open_", "hands-free"}) {
    EXPECT_EQ(tray_action(other), TrayAction::None) << other;
  }
}

}  // namespace
}  // namespace quillnote::lib
