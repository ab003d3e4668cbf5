// Command round trips from the page through the shell and the dispatcher, beside the same round trips to a
// bare WebKitGTK message handler, in one run inside a desktop session (run.sh starts one):
// - get_runtime_capabilities, sequentially: p50, p99 and mean per call;
// - append_audio_import_chunk with 3 MiB of base64 data: argument throughput in MB/s (the reference
//   carries the same text to its trivial handler).
#include <algorithm>
#include <thread>
#include <vector>

#include "common/automation_client.h"
#include "common/process_tools.h"

using namespace quillnote::bench;

namespace {

// Rounds alternate between the two programs, and each figure is the median over the rounds, so a busy
// moment of the machine lands on one round of one side rather than on a whole side.
constexpr int kRounds = 5;
constexpr int kCalls = 300;
constexpr int kLargeCalls = 4;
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

Figures median(std::vector<Figures> rounds) {
  const auto middle = [&](double Figures::*field) {
    std::vector<double> values;
    for (const auto& round : rounds) values.push_back(round.*field);
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
  };
  return {middle(&Figures::total_ms), middle(&Figures::p50_ms), middle(&Figures::p99_ms)};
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
  const std::string large_args = "{ id: '00000000-0000-4000-8000-000000000000', offset: 0, data: 'A'.repeat(" +
                                 std::to_string(kLargeBytes) + ") }";
  std::vector<Figures> small, large, bare_small, bare_large;
  for (int round = 0; round < kRounds; ++round) {
    small.push_back(quillnote_figures(client, "get_runtime_capabilities", "{}", kCalls));
    bare_small.push_back(bare_figures(argv[2], scratch / "bare", kCalls, 0));
    large.push_back(quillnote_figures(client, "append_audio_import_chunk", large_args, kLargeCalls));
    bare_large.push_back(bare_figures(argv[2], scratch / "bare", kLargeCalls, kLargeBytes));
  }
  client.request({{"op", "exit"}, {"code", 0}});
  waitpid(pid, nullptr, 0);

  const Figures ours = median(small);
  const Figures bare = median(bare_small);
  std::printf("get_runtime_capabilities round trips from the page (median of %d rounds of %d): QuillNote p50 %.3f ms, "
              "p99 %.3f ms, mean %.3f ms; bare WebKitGTK handler p50 %.3f ms, p99 %.3f ms, mean %.3f ms; "
              "ratio p50 %.2f, p99 %.2f, mean %.2f\n",
              kRounds, kCalls, ours.p50_ms, ours.p99_ms, ours.total_ms / kCalls, bare.p50_ms, bare.p99_ms,
              bare.total_ms / kCalls, ours.p50_ms / bare.p50_ms, ours.p99_ms / bare.p99_ms,
              ours.total_ms / bare.total_ms);
  const double ours_rate = megabytes_per_second(median(large), kLargeCalls);
  const double bare_rate = megabytes_per_second(median(bare_large), kLargeCalls);
  std::printf("3 MiB base64 arguments through append_audio_import_chunk (median of %d rounds of %d): QuillNote "
              "%.1f MB/s, bare WebKitGTK handler %.1f MB/s, ratio %.2f\n",
              kRounds, kLargeCalls, ours_rate, bare_rate, ours_rate / bare_rate);
  return 0;
}
