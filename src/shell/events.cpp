#include "shell/events.h"

#include <algorithm>
#include <cstdio>

namespace quillnote::shell {

bool valid_event_name(std::string_view name) {
  return !name.empty() && name.size() <= 256 && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_' || c == '.';
  });
}

void EventHub::add_window(const std::string& label) { windows_.try_emplace(label); }

void EventHub::page_loading(const std::string& label) {
  auto it = windows_.find(label);
  if (it != windows_.end()) {
    it->second.ready = false;
    it->second.listeners.clear();
  }
}

void EventHub::page_ready(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.ready) {
    return;
  }
  Window& window = it->second;
  window.ready = true;
  while (window.ready && !window.held.empty()) {
    EventMessage message = std::move(window.held.front());
    window.held.pop_front();
    deliver_(label, message);
  }
}

bool EventHub::is_ready(const std::string& label) const {
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.ready;
}

void EventHub::listen(const std::string& label, const std::string& event, std::uint64_t id) {
  auto it = windows_.find(label);
  if (it != windows_.end()) {
    it->second.listeners.emplace(event, id);
  }
}

void EventHub::unlisten(const std::string& label, const std::string& event, std::uint64_t id) {
  auto it = windows_.find(label);
  if (it != windows_.end()) {
    it->second.listeners.erase({event, id});
  }
}

bool EventHub::has_listener(const std::string& label, std::string_view event) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) {
    return false;
  }
  auto found = it->second.listeners.lower_bound(std::pair<std::string, std::uint64_t>(std::string(event), 0));
  return found != it->second.listeners.end() && found->first == event;
}

void EventHub::emit(const EventMessage& message) {
  for (auto& [label, window] : windows_) {
    send(label, window, message);
  }
}

void EventHub::emit_to(const std::string& label, EventMessage message) {
  auto it = windows_.find(label);
  if (it == windows_.end()) {
    return;
  }
  message.target = label;
  send(label, it->second, message);
}

void EventHub::send(const std::string& label, Window& window, const EventMessage& message) {
  if (window.ready) {
    deliver_(label, message);
    return;
  }
  if (window.held.size() >= kMaxHeldPerWindow) {
    window.held.pop_front();
    if (!window.overflow_reported) {
      window.overflow_reported = true;
      std::fprintf(stderr, "[QuillNote] window %s is not ready; dropping its oldest held events\n", label.c_str());
    }
  }
  window.held.push_back(message);
}

}  // namespace quillnote::shell
