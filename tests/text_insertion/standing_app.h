// The application handle that insertion takes, for test and benchmark programs that drive insertion
// without the whole program: one per run and never dropped, as in the program (its worker pool is not built
// to end before the process does).
#pragma once

#include <memory>

#include "shell/app.h"

namespace quillnote::testing {

inline shell::App& standing_app() {
  static const auto* handle = new std::shared_ptr<shell::App>([] {
    shell::AppContext context;
    context.windows.push_back(shell::WindowConfig{.label = "main"});
    return shell::Builder().build(std::move(context)).value();
  }());
  return **handle;
}

}  // namespace quillnote::testing
