#include "shell/page_script.h"

#include <sys/random.h>

#include <array>
#include <cstdio>
#include <cstdint>

#include "shell/asset_origin.h"
#include "shell/invoke.h"
#include "shell/page_interface_js.h"

namespace quillnote::shell {

std::string page_interface_script(const std::string& label, const std::string& token, bool compositing) {
  Json config;
  config["label"] = label;
  config["token"] = token;
  config["origin"] = kAppOrigin;
  config["assetBase"] = local_asset_base();
  config["compositing"] = compositing;
  std::string script(kPageInterfaceJs);
  const std::string placeholder = "__QUILLNOTE_CONFIG__";
  script.replace(script.find(placeholder), placeholder.size(), config.dump());
  return script;
}

std::string new_message_token() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    }
  }
  std::string token;
  for (std::uint8_t byte : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    token += hex;
  }
  return token;
}

}  // namespace quillnote::shell
