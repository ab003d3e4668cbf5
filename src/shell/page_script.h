// The page-interface script for one window, with its label, its message token, the app origin and whether
// the window draws through WebKit's compositor.
#pragma once

#include <string>

namespace quillnote::shell {

inline constexpr const char* kAppScheme = "quillnote-app";
inline constexpr const char* kAppOrigin = "quillnote-app://localhost";
inline constexpr const char* kAssetScheme = "asset";
inline constexpr const char* kAssetBase = "asset://localhost/";
inline constexpr const char* kMessageChannel = "quillnote";

std::string page_interface_script(const std::string& label, const std::string& token, bool compositing);

// 128 random bits as hex: the secret that only the injected script holds.
std::string new_message_token();

}  // namespace quillnote::shell
