// The tray icon's compiled-in image: 58 x 36 pixels, straight-alpha RGBA, rows top to bottom. A light
// microphone with a dark rim, so it stays visible on light and dark panels alike.
#pragma once

#include <cstdint>
#include <span>

namespace quillnote::lib {

inline constexpr int kTrayIconWidth = 58;
inline constexpr int kTrayIconHeight = 36;

std::span<const std::uint8_t> tray_icon_pixels();

}  // namespace quillnote::lib
