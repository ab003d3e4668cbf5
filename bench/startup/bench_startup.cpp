// Start to the main page painted, and the memory of the program with its web processes, beside a bare
// WebKitGTK program with the same two views, for a first-ever start (fresh home: no media framework registry,
// no caches) and a usual one (the home a previous start left). Run inside a desktop session (run.sh starts
// one). The CPU time each side used until it painted, split by process, says where the time goes on a
// machine busy with other work.
#include <thread>

#include "common/automation_client.h"
#include "common/process_tools.h"

using namespace quillnote::bench;

namespace {

constexpr int kRuns = 5;

struct CpuSplit {
  double ui = 0, web = 0, other = 0;
  double total() const { return ui + web + other; }
};

struct Sample {
  double start_ms;
  long pss_kb;
  CpuSplit cpu;
};

// CPU seconds used so far by the program itself, its web processes and its other helpers.
CpuSplit cpu_split(pid_t root) {
  CpuSplit split;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& [pid, process] : cpu_ticks_by_process(root)) {
    const double seconds = static_cast<double>(process.ticks) / tick;
    if (pid == root) split.ui += seconds;
    else if (process.name.rfind("WebKitWebProces", 0) == 0) split.web += seconds;
    else split.other += seconds;
  }
  return split;
}

Sample measure_quillnote(const std::string& binary, const std::filesystem::path& home) {
  const long long t0 = now_ns();
  const pid_t pid = start({binary}, home);
  AutomationClient client;
  client.connect_when_ready();
  client.request({{"op", "eval"}, {"window", "main"},
                  {"script", "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1"}});
  const double ms = (now_ns() - t0) / 1e6;
  const CpuSplit cpu = cpu_split(pid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long pss = pss_of_tree_kb(pid);
  client.request({{"op", "exit"}, {"code", 0}});
  int status = 0;
  waitpid(pid, &status, 0);
  return {ms, pss, cpu};
}

Sample measure_bare(const std::string& binary, const std::filesystem::path& home) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::exit(1);
  const long long t0 = now_ns();
  const pid_t pid = start({binary, "startup", std::to_string(t0)}, home, pipe_fds[1]);
  close(pipe_fds[1]);
  FILE* out = fdopen(pipe_fds[0], "r");
  double ms = 0;
  if (std::fscanf(out, "painted %lf", &ms) != 1) std::exit(1);
  const CpuSplit cpu = cpu_split(pid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long pss = pss_of_tree_kb(pid);
  stop(pid);
  std::fclose(out);
  return {ms, pss, cpu};
}

struct Runs {
  std::vector<double> ms, mb;
  std::vector<CpuSplit> cpu;
  void add(const Sample& sample) {
    ms.push_back(sample.start_ms);
    mb.push_back(sample.pss_kb / 1024.0);
    cpu.push_back(sample.cpu);
  }
};

double median_of(const std::vector<CpuSplit>& runs, double (*part)(const CpuSplit&)) {
  std::vector<double> values;
  for (const auto& run : runs) values.push_back(part(run));
  return median(values);
}

void print(const char* title, const Runs& ours, const Runs& bare) {
  const auto ui = [](const CpuSplit& c) { return c.ui; };
  const auto web = [](const CpuSplit& c) { return c.web; };
  const auto other = [](const CpuSplit& c) { return c.other; };
  const auto total = [](const CpuSplit& c) { return c.total(); };
  std::printf("%s\n", title);
  std::printf("  start to main page painted (median of %d): QuillNote %.0f ms, bare WebKitGTK %.0f ms, ratio %.2f\n",
              kRuns, median(ours.ms), median(bare.ms), median(ours.ms) / median(bare.ms));
  std::printf("  memory (PSS with web processes):      QuillNote %.1f MiB, bare WebKitGTK %.1f MiB, ratio %.2f\n",
              median(ours.mb), median(bare.mb), median(ours.mb) / median(bare.mb));
  std::printf("  CPU until painted (median): QuillNote %.2f s (program %.2f, web processes %.2f, other %.2f), "
              "bare WebKitGTK %.2f s (program %.2f, web processes %.2f, other %.2f), ratio %.2f\n",
              median_of(ours.cpu, total), median_of(ours.cpu, ui), median_of(ours.cpu, web),
              median_of(ours.cpu, other), median_of(bare.cpu, total), median_of(bare.cpu, ui),
              median_of(bare.cpu, web), median_of(bare.cpu, other),
              median_of(ours.cpu, total) / median_of(bare.cpu, total));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_startup <quillnote> <bare_webkit> <scratch-folder>\n");
    return 2;
  }
  const std::filesystem::path scratch = argv[3];
  Runs ours_first, ours_usual, bare_first, bare_usual;
  for (int run = 0; run < kRuns; ++run) {
    // The second start in a home is the usual one: the first left its registry and caches there.
    const auto ours_home = scratch / ("quillnote-" + std::to_string(run));
    const auto bare_home = scratch / ("bare-" + std::to_string(run));
    ours_first.add(measure_quillnote(argv[1], ours_home));
    ours_usual.add(measure_quillnote(argv[1], ours_home));
    bare_first.add(measure_bare(argv[2], bare_home));
    bare_usual.add(measure_bare(argv[2], bare_home));
  }
  print("first-ever start (fresh home):", ours_first, bare_first);
  print("usual start (home kept from a previous start):", ours_usual, bare_usual);
  return 0;
}
