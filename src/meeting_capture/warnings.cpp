#include "meeting_capture/warnings.h"

#include <algorithm>
#include <cctype>

namespace quillnote::meeting_capture {

void record_unless_last(WarningList& warnings, std::string_view sentence) {
  if (auto list = warnings.lock()) {
    if ((*list)->empty() || (*list)->back() != sentence) {
      (*list)->emplace_back(sentence);
    }
  }
}

void record_unless_present(WarningList& warnings, std::string_view sentence) {
  if (auto list = warnings.lock()) {
    if (std::find((*list)->begin(), (*list)->end(), sentence) == (*list)->end()) {
      (*list)->emplace_back(sentence);
    }
  }
}

std::string stream_error_warning(std::string_view error_text) {
  std::string lower(error_text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.find("buffer underrun") != std::string::npos || lower.find("buffer overrun") != std::string::npos) {
    return kFellBehindWarning;
  }
  return std::string(error_text);
}

std::vector<std::string> warnings_snapshot(WarningList& warnings) {
  if (auto list = warnings.lock()) {
    return **list;
  }
  return {};
}

}  // namespace quillnote::meeting_capture
