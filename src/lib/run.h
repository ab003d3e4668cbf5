// Start-up: assembles the application on the window shell and runs its event loop.
#pragma once

namespace quillnote::lib {

// Runs QuillNote; answers the exit status. Arguments other than a single "quillnote:" link are ignored.
int run(int argc, char** argv);

}  // namespace quillnote::lib
