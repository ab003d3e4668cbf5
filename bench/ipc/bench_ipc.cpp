// Command round trips from the page through the shell and the dispatcher, beside the same round trips to a
// bare WebKitGTK message handler, in one run inside a desktop session (run.sh starts one):
// - get_runtime_capabilities, sequentially: total, p50 and p99 per call;
// - append_audio_import_chunk with 3 MiB of base64 data: argument throughput in MB/s (the reference
//   carries the same text to its trivial handler).
#include <thread>

#include "common/automation_client.h"
#include "common/process_tools.h"

using namespace quillnote::bench;

namespace {

constexpr int kCalls = 1000;
constexpr int kLargeCalls = 20;
constexpr std::size_t kLargeBytes = 3 * 1024 * 1024;

struct Figures {
  double total_ms = 0;
  double p50_ms = 0;
  double p99_ms = 0;
};

// Runs `calls` sequential invocations of `command` in the main page; `args` is a JavaScript expression.
// The page's clock ticks in whole milliseconds: each call starts right after a tick, and the part of the
// last millisecond is read from how long the next tick takes to come (the bare reference does the same).
Figures quillnote_figures(AutomationClient& client, const std::string& command, const std::string& args, int calls) {
  const auto answer = client.request(
      {{"op", "eval"},
       {"window", "main"},
       {"script", "const q = window.__QUILLNOTE__; const args = " + args + ";"
                  "const tick = () => { const t = performance.now(); let n = 0; while (performance.now() === t) n++; return n; };"
                  "tick(); let spins = 0; for (let i = 0; i < 20; i++) spins += tick(); const perMs = spins / 20;"
                  "const each = [];"
                  "for (let i = 0; i < " + std::to_string(calls) + "; i++) {"
                  "  tick();"
                  "  const t = performance.now();"
                  "  try { await q.invoke('" + command + "', args); } catch (e) {}"
                  "  const whole = performance.now() - t;"
                  "  each.push(whole + Math.min(1, Math.max(0, 1 - tick() / perMs)));"
                  "}"
                  "const total = each.reduce((a, b) => a + b, 0);"
                  "each.sort((a, b) => a - b);"
                  "const at = (p) => each[Math.min(each.length - 1, Math.floor(p * each.length))];"
                  "return [total, at(0.5), at(0.99)];"}});
  const auto& value = answer["value"];
  return {value[0].get<double>(), value[1].get<double>(), value[2].get<double>()};
}

Figures bare_figures(const std::string& binary, const std::filesystem::path& home, int calls, std::size_t bytes) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::exit(1);
  std::vector<std::string> argv = {binary, "ipc", std::to_string(calls)};
  if (bytes > 0) argv.push_back(std::to_string(bytes));
  const pid_t pid = start(argv, home, pipe_fds[1]);
  close(pipe_fds[1]);
  FILE* out = fdopen(pipe_fds[0], "r");
  Figures figures;
  if (std::fscanf(out, "ipc %lf %lf %lf", &figures.total_ms, &figures.p50_ms, &figures.p99_ms) != 3) std::exit(1);
  std::fclose(out);
  waitpid(pid, nullptr, 0);
  return figures;
}

double megabytes_per_second(const Figures& figures, int calls) {
  return static_cast<double>(kLargeBytes) * calls / 1e6 / (figures.total_ms / 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_ipc <quillnote> <bare_webkit> <scratch-folder>\n");
    return 2;
  }
  const std::filesystem::path scratch = argv[3];
  const pid_t pid = start({argv[1]}, scratch / "quillnote");
  AutomationClient client;
  client.connect_when_ready();
  const Figures small = quillnote_figures(client, "get_runtime_capabilities", "{}", kCalls);
  const Figures large = quillnote_figures(
      client, "append_audio_import_chunk",
      "{ id: '00000000-0000-4000-8000-000000000000', offset: 0, data: 'A'.repeat(" + std::to_string(kLargeBytes) + ") }",
      kLargeCalls);
  client.request({{"op", "exit"}, {"code", 0}});
  waitpid(pid, nullptr, 0);

  const Figures bare_small = bare_figures(argv[2], scratch / "bare", kCalls, 0);
  const Figures bare_large = bare_figures(argv[2], scratch / "bare-large", kLargeCalls, kLargeBytes);

  std::printf("get_runtime_capabilities, %d sequential round trips from the page: QuillNote %.1f ms "
              "(p50 %.3f ms, p99 %.3f ms), bare WebKitGTK handler %.1f ms (p50 %.3f ms, p99 %.3f ms), "
              "ratio %.2f (p50 %.2f, p99 %.2f)\n",
              kCalls, small.total_ms, small.p50_ms, small.p99_ms, bare_small.total_ms, bare_small.p50_ms,
              bare_small.p99_ms, small.total_ms / bare_small.total_ms, small.p50_ms / bare_small.p50_ms,
              small.p99_ms / bare_small.p99_ms);
  const double ours = megabytes_per_second(large, kLargeCalls);
  const double bare = megabytes_per_second(bare_large, kLargeCalls);
  std::printf("3 MiB base64 arguments (append_audio_import_chunk), %d calls: QuillNote %.1f MB/s "
              "(p50 %.1f ms per call), bare WebKitGTK handler %.1f MB/s (p50 %.1f ms), ratio %.2f\n",
              kLargeCalls, ours, large.p50_ms, bare, bare_large.p50_ms, ours / bare);
  return 0;
}
