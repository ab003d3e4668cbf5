#include "shell/permissions.h"

#include <algorithm>

namespace quillnote::shell {

bool is_granted(const AppContext& context, std::string_view label, std::string_view command) {
  const bool window_covered = std::ranges::any_of(
      context.permission_windows, [&](const std::string& pattern) { return glob_match(pattern, label); });
  return window_covered && std::ranges::find(context.granted_commands, command) != context.granted_commands.end();
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard matching with one backtrack point: linear in practice, no recursion.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

bool opener_url_allowed(const AppContext& context, std::string_view url) {
  return std::ranges::any_of(context.opener_url_scope,
                             [&](const std::string& pattern) { return glob_match(pattern, url); });
}

}  // namespace quillnote::shell
