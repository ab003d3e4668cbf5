// Test binaries that need the GTK main loop: the loop owns the main thread, as in the program, and the
// tests run on a second thread, which is where insertion runs too (a blocking-pool thread).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <thread>

#include "shell/main_thread.h"

// GTK, fontconfig and friends keep caches until exit by design.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libfontconfig.so\nleak:libgdk_pixbuf-2.0.so\nleak:libX11.so\nleak:libpango\n";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    return 1;
  }
  quillnote::shell::mark_main_thread();
  int result = 0;
  std::thread tests([&result] {
    result = RUN_ALL_TESTS();
    quillnote::shell::post_to_main([] { gtk_main_quit(); });
  });
  gtk_main();
  tests.join();
  return result;
}
