// Native → page events. Each window's page says when its listeners are in place ("ready"); until then
// events for it are held, so an event emitted during start-up is not lost. Main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "shell/invoke.h"

namespace quillnote::shell {

struct EventMessage {
  std::string event;
  Json payload;
  std::optional<std::string> target;  // the label it was sent to; none when sent to every window
};

// Event names: letters, digits and - / : _ . (so "quillnote://fn-shortcut" and "overlay-ping" pass).
bool valid_event_name(std::string_view name);

class EventHub {
 public:
  // Hands one event to a window's page (the page is ready). Called on the main thread.
  using Deliver = std::function<void(const std::string& label, const EventMessage& message)>;

  static constexpr std::size_t kMaxHeldPerWindow = 1024;

  explicit EventHub(Deliver deliver) : deliver_(std::move(deliver)) {}

  void add_window(const std::string& label);
  // A new document started loading: it is not ready and has no listeners yet; held events stay held.
  void page_loading(const std::string& label);
  void page_ready(const std::string& label);
  bool is_ready(const std::string& label) const;

  void listen(const std::string& label, const std::string& event, std::uint64_t id);
  void unlisten(const std::string& label, const std::string& event, std::uint64_t id);
  bool has_listener(const std::string& label, std::string_view event) const;

  void emit(const EventMessage& message);  // to every window
  void emit_to(const std::string& label, EventMessage message);

 private:
  struct Window {
    bool ready = false;
    std::deque<EventMessage> held;
    std::set<std::pair<std::string, std::uint64_t>, std::less<>> listeners;
    bool overflow_reported = false;
  };
  void send(const std::string& label, Window& window, const EventMessage& message);

  Deliver deliver_;
  std::map<std::string, Window, std::less<>> windows_;
};

}  // namespace quillnote::shell
