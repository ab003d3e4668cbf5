// The message mapping in the real program's web view (the main page of a build with the automation
// socket), beside references measured in the same page in the same run:
// - building the exact-text index and the placeholder patterns of the 13 catalogs, beside JSON.parse of
//   the same stored catalogs (the data the index is made of);
// - the worst of several 2,000-character texts that match nothing (they come back unchanged), per message,
//   beside testing every pattern's regular expression alone, as a plain reading of the mapping would.
// Goal: under 5 ms per message.
#include <cstdio>

#include "common/automation_client.h"
#include "common/process_tools.h"

using namespace quillnote::bench;

namespace {

// The page's clock ticks in whole milliseconds: every figure is the mean of enough repetitions to span many
// ticks, and the median of several such means.
constexpr const char* kScript = R"JS(
const m = await window.__quillnoteModules;
const { CATALOGS, RAW_CATALOGS } = await m.allCatalogs();
const en = CATALOGS.en;
const median = (values) => values.sort((a, b) => a - b)[values.length >> 1];
const mean = (fn, reps) => { const t = performance.now(); for (let i = 0; i < reps; i++) fn(); return (performance.now() - t) / reps; };
const figure = (fn, reps) => median(Array.from({ length: 9 }, () => mean(fn, reps)));

const stored = JSON.stringify(RAW_CATALOGS);
const build = figure(() => m.buildMessageIndex(), 5);
const parse = figure(() => JSON.parse(stored), 5);

// Deterministic texts of 2,000 characters.
let seed = 12345;
const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
const cut = (text) => text.slice(0, 2000);
const leaves = [];
const walk = (node) => typeof node === 'string' ? leaves.push(node) : node && Object.values(node).forEach(walk);
walk(RAW_CATALOGS.en);
const words = leaves.join(' ').split(/\s+/).filter((word) => /^[a-z]+$/.test(word));
let prose = '';
while (prose.length < 2000) prose += words[Math.floor(random() * words.length)] + ' ';
// Catalog texts run together: every pattern's inner pieces are there, so only the regular expressions decide.
const soup = leaves.filter((text) => !/clipboard|soniox|openai|whisper|deepgram|elevenlabs|is undefined|is not defined/i.test(text)).join(' ');
const candidates = {
  'random catalog words': cut(prose),
  'catalog texts run together': '#' + cut(soup).slice(1, -1) + '#',
  'catalog texts from the start': cut(soup).slice(0, -1) + '#',
  'one letter repeated': 'a'.repeat(2000),
};

const index = m.buildMessageIndex();
m.translateMessage('Warm-up text that matches nothing at all.', en);
const results = [];
for (const [name, text] of Object.entries(candidates)) {
  if (text.length !== 2000 || m.translateMessage(text, en) !== text) continue;
  const ours = figure(() => m.translateMessage(text, en), 200);
  const regexes = index.patterns.map((pattern) => m.patternRegex(pattern));
  const reference = figure(() => { for (const regex of regexes) regex.test(text); }, 200);
  results.push({ name, ours, reference });
}
return { build, parse, patterns: index.patterns.length, exact: index.exact.size, results };
)JS";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_mapping <quillnote> <bare_webkit> <scratch-folder>\n");
    return 2;
  }
  const std::filesystem::path scratch = argv[3];
  const pid_t pid = start({argv[1]}, scratch / "quillnote");
  AutomationClient client;
  client.connect_when_ready();
  const auto answer = client.request({{"op", "eval"}, {"window", "main"}, {"script", kScript}});
  client.request({{"op", "exit"}, {"code", 0}});
  waitpid(pid, nullptr, 0);
  if (!answer.value("ok", false)) {
    std::fprintf(stderr, "bench_mapping: %s\n", answer.dump().c_str());
    return 1;
  }
  const auto& value = answer["value"];
  const double build = value["build"].get<double>();
  const double parse = value["parse"].get<double>();
  std::printf("message index of the 13 catalogs (%d exact texts, %d patterns): build %.2f ms; JSON.parse of the same "
              "catalogs %.2f ms; ratio %.2f\n",
              value["exact"].get<int>(), value["patterns"].get<int>(), build, parse, build / parse);
  double worst = 0;
  for (const auto& result : value["results"]) {
    const double ours = result["ours"].get<double>();
    const double reference = result["reference"].get<double>();
    worst = std::max(worst, ours);
    std::printf("2,000 characters matching nothing (%s): %.3f ms per message; every pattern's regular expression "
                "alone %.3f ms; ratio %.2f\n",
                result["name"].get<std::string>().c_str(), ours, reference, ours / reference);
  }
  if (value["results"].empty()) {
    std::fprintf(stderr, "bench_mapping: every sample text matched something\n");
    return 1;
  }
  std::printf("worst case %.3f ms per message; goal under 5 ms: %s\n", worst, worst < 5 ? "met" : "missed");
  return 0;
}
