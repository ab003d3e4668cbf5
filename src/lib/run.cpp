#include "lib/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "lib/addons.h"
#include "lib/commands.h"
#include "lib/lifecycle.h"
#include "lib/managed_state.h"
#include "meeting_capture/capture_manager.h"
#include "shell/app.h"

namespace quillnote::lib {
namespace {

constexpr std::size_t kConfigurationStack = 8 * 1024 * 1024;

struct ConfigurationJob {
  std::optional<shell::AppContext> context;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ConfigurationJob*>(data);
  try {
    job->context = config::build_app_context();
  } catch (const std::exception&) {
    job->context.reset();
  }
  return nullptr;
}

// The context is assembled on a thread with a generous stack, joined at once.
shell::AppContext build_context_on_its_own_thread() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kConfigurationStack);
  ConfigurationJob job;
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, &build_context_thread, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    shell::App::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  }
  pthread_setname_np(thread, "qn-app-context");
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "[QuillNote] the generated application context failed during creation\n");
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*job.context);
}

// What is handed on to a running copy: nothing but a single "quillnote:" link.
std::vector<std::string> forwarded_arguments(int argc, char** argv) {
  if (argc == 2 && std::strncmp(argv[1], "quillnote:", 10) == 0) {
    return {argv[1]};
  }
  return {};
}

}  // namespace

int run(int argc, char** argv) {
  shell::Builder builder;
  builder.single_instance(&handle_second_instance);
  builder.manage(std::make_shared<InsertionTarget>());
  builder.manage(std::make_shared<meeting_capture::MeetingCaptureManager>());
  builder.manage(std::make_shared<TrayMenuItems>());
  for (auto& plugin : addon_plugins()) {
    builder.plugin(std::move(plugin));
  }
  builder.on_window_event(&handle_window_event);
  builder.setup(&setup_application);
  builder.invoke_handler(&dispatch_command);

  auto built = builder.build(build_context_on_its_own_thread());
  if (!built) {
    shell::App::fatal("error while building QuillNote desktop: " + built.error());
  }
  std::shared_ptr<shell::App> app = std::move(built).value();
  app->set_forwarded_arguments(forwarded_arguments(argc, argv));
  return app->run(&handle_run_event);
}

}  // namespace quillnote::lib
