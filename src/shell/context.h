// The application context: everything the window shell needs before the first window opens. Built once
// from compiled-in constants (config/), read-only afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillnote::shell {

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool centered = false;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool drag_drop_handled_by_shell = false;
  std::string url = "index.html";
};

// One embedded web file: its path below the web root and its bytes as a complete brotli stream.
struct EmbeddedAsset {
  std::string_view path;
  const unsigned char* brotli = nullptr;
  std::size_t brotli_size = 0;
};

struct PackageInfo {
  std::string product_name;
  std::string version;
  std::string package_name;
  std::string description;
  std::string authors;
  std::string identifier;
};

// A 32 x 32 (or other square) straight-alpha RGBA image.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> pixels;
};

struct AppContext {
  PackageInfo package;
  std::vector<WindowConfig> windows;  // "main" first
  std::string content_security_policy;
  std::string asset_protocol_scope;  // "$APPDATA/playback/*"
  std::string deep_link_scheme;
  nlohmann::ordered_json plugin_settings;
  std::vector<std::string> granted_commands;   // "plugin:<family>|<command>"
  std::vector<std::string> permission_windows;  // window labels the grants apply to
  std::vector<std::string> opener_url_scope;    // glob patterns open_url accepts
  std::span<const EmbeddedAsset> assets;
  RgbaImage window_icon;
};

}  // namespace quillnote::shell
