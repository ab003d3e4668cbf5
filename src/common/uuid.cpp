#include "common/uuid.h"

#include <cctype>

namespace quillnote {

bool is_uuid(std::string_view text) {
  if (text.size() != 36) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_position = i == 8 || i == 13 || i == 18 || i == 23;
    const auto c = static_cast<unsigned char>(text[i]);
    if (hyphen_position ? c != '-' : std::isxdigit(c) == 0) {
      return false;
    }
  }
  return true;
}

}  // namespace quillnote
