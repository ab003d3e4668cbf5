#include "lib/text_insertion.h"

namespace quillnote::lib {

Status inject_text_blocking(shell::App&, std::string, std::optional<std::int32_t>) {
  return fail("Allow QuillNote in System Settings → Privacy & Security → Accessibility to insert text. "
              "Your dictation is saved in QuillNote.");
}

}  // namespace quillnote::lib
