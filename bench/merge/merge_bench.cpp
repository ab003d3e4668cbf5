// merge_bench <folder> <seconds>: writes two tracks of <seconds> each (a microphone and a computer
// side taking turns, with overlaps and silences), then times merge_tracks (recording plus source
// activity) and `sox -m` of the same tracks, each run three times after a warm-up read, and prints
// the best times and their ratio.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "meeting_capture/merge.h"
#include "meeting_capture/source_activity.h"
#include "meeting_capture/wav_file.h"

namespace fs = std::filesystem;
using quillnote::meeting_capture::merge_tracks;
using quillnote::meeting_capture::WavFileWriter;

namespace {

// Who speaks in each 3-second turn: microphone, computer, both, nobody.
void write_track(const fs::path& path, double seconds, bool microphone) {
  auto file = WavFileWriter::create(path, 1 << 20);
  if (!file) {
    std::fprintf(stderr, "cannot create %s: %s\n", path.c_str(), file.error().c_str());
    std::exit(1);
  }
  const double hz = microphone ? 220.0 : 330.0;
  // The cast drops a fraction of a frame: 2.5 seconds gives 40000 frames at 16 kHz.
  const auto frames = static_cast<std::uint64_t>(seconds * 16000);
  std::vector<std::int16_t> block;
  block.reserve(16000);
  for (std::uint64_t n = 0; n < frames; ++n) {
    // A turn lasts 48000 frames, and the four repeat every 12 seconds. Frame 100000 gives 100000 /
    // 48000 = 2, so both tracks speak there; turn 3 leaves both near silence.
    const std::uint64_t turn = (n / 48000) % 4;
    const bool speaking = turn == 2 || (microphone ? turn == 0 : turn == 1);
    // Speech swells three times a second between 0.06 and 0.3 of full scale, so a sample peaks
    // near 9830 and even the plain sum of both tracks in an overlap, about 19660, fits 16 bits.
    // The quiet level of 0.001 still leaves samples of up to 33 rather than pure zeros.
    const double envelope = speaking ? 0.3 * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3.0 * n / 16000.0)) : 0.001;
    block.push_back(static_cast<std::int16_t>(std::lround(32767 * envelope * std::sin(2 * std::numbers::pi * hz * n / 16000.0))));
    if (block.size() == 16000) {
      file->append(block);
      block.clear();
    }
  }
  // The loop hands over whole seconds only; this passes on the remainder, 8000 samples for a
  // 2.5-second track and none for a whole number of seconds.
  file->append(block);
  if (auto finished = file->finish(); !finished) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), finished.error().c_str());
    std::exit(1);
  }
}

// Reads the file once and drops the data, so that the first timed run finds it in the system's
// file cache instead of waiting for the disk.
void warm(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  // The last, short read fails but still has a count above zero; the loop ends on the read after
  // it, which gets nothing.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
  }
}

// Other work on the machine can only lengthen a run, so the shortest of the three is the closest
// to the real cost.
template <typename Run>
double best_of_three(Run run) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    const auto begin = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: merge_bench <folder> <seconds>\n");
    return 2;
  }
  const fs::path folder = argv[1];
  const double seconds = std::atof(argv[2]);
  const fs::path microphone = folder / "bench-microphone.wav";
  const fs::path system = folder / "bench-system.wav";
  const fs::path ours = folder / "bench.wav";
  const fs::path theirs = folder / "sox.wav";
  write_track(microphone, seconds, true);
  write_track(system, seconds, false);
  warm(microphone);
  warm(system);

  double duration = 0;
  const double merge_time = best_of_three([&] {
    auto merged = merge_tracks(microphone, system, ours);
    if (!merged) {
      std::fprintf(stderr, "merge failed: %s\n", merged.error().c_str());
      std::exit(1);
    }
    duration = merged->duration_seconds;
  });
  // Read back outside the timed part, using the duration the last merge reported, to confirm that
  // the timed work included the source activity.
  const auto activity = quillnote::meeting_capture::source_activity::read(ours, duration);
  if (!activity) {
    std::fprintf(stderr, "merge wrote no readable source activity\n");
    return 1;
  }
  const std::string sox = "sox -m '" + microphone.string() + "' '" + system.string() + "' '" + theirs.string() + "'";
  // This time includes starting a shell and the sox process, while merge_tracks runs inside this
  // program.
  const double sox_time = best_of_three([&] {
    if (std::system(sox.c_str()) != 0) {
      std::fprintf(stderr, "sox failed\n");
      std::exit(1);
    }
  });
  std::printf("tracks: 2 x %.0f s, 16 kHz mono (%.1f MB each)\n", seconds, static_cast<double>(fs::file_size(microphone)) / 1e6);
  std::printf("merge_tracks + source activity: %.3f s (%zu bins)\n", merge_time, activity->bins.size());
  std::printf("sox -m:                         %.3f s\n", sox_time);
  std::printf("ratio merge / sox: %.2f (goal: at most 0.50)\n", merge_time / sox_time);
  return 0;
}
