// Sequential command round trips from the page through the shell and the dispatcher, beside the same round
// trips to a bare WebKitGTK message handler. Run inside a desktop session (run.sh starts one).
#include <thread>

#include "common/automation_client.h"
#include "common/process_tools.h"

using namespace quillnote::bench;

namespace {

constexpr int kCalls = 1000;

double quillnote_total_ms(const std::string& binary, const std::filesystem::path& home) {
  const pid_t pid = start({binary}, home);
  AutomationClient client;
  client.connect_when_ready();
  const auto answer = client.request(
      {{"op", "eval"},
       {"window", "main"},
       {"script", "const q = window.__QUILLNOTE__; const t = performance.now();"
                  "for (let i = 0; i < " + std::to_string(kCalls) + "; i++) await q.invoke('get_runtime_capabilities');"
                  "return performance.now() - t;"}});
  client.request({{"op", "exit"}, {"code", 0}});
  waitpid(pid, nullptr, 0);
  return answer["value"].get<double>();
}

double bare_total_ms(const std::string& binary, const std::filesystem::path& home) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::exit(1);
  const pid_t pid = start({binary, "ipc", std::to_string(kCalls)}, home, pipe_fds[1]);
  close(pipe_fds[1]);
  FILE* out = fdopen(pipe_fds[0], "r");
  double ms = 0;
  if (std::fscanf(out, "ipc %lf", &ms) != 1) std::exit(1);
  std::fclose(out);
  waitpid(pid, nullptr, 0);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_ipc <quillnote> <bare_webkit> <scratch-folder>\n");
    return 2;
  }
  const double ours = quillnote_total_ms(argv[1], std::filesystem::path(argv[3]) / "quillnote");
  const double bare = bare_total_ms(argv[2], std::filesystem::path(argv[3]) / "bare");
  std::printf("%d sequential round trips from the page: QuillNote %.1f ms (%.3f ms per call), "
              "bare WebKitGTK handler %.1f ms (%.3f ms per call), ratio %.2f\n",
              kCalls, ours, ours / kCalls, bare, bare / kCalls, ours / bare);
  return 0;
}
