// Source activity: one character per 500 ms window of a recording saying who carried sound: "m" the
// microphone, "s" the computer audio, "b" both, "0" neither. Built in the merge's single pass, stored
// beside the recording as <id>.sources.json and used by the library to attribute speakers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quillnote::meeting_capture::source_activity {

inline constexpr std::uint32_t kWindowFrames = 8000;    // 500 ms at 16 kHz
inline constexpr std::size_t kMaxBins = 172800;         // 24 hours
inline constexpr double kLoudRms = 0.015;
inline constexpr double kDominance = 4.0;
inline constexpr std::uintmax_t kMaxFileBytes = 173000;

struct SourceActivity {
  std::uint8_t version = 1;
  std::uint16_t window_ms = 500;
  std::string bins;
};

// The record {"version":1,"windowMs":500,"bins":"…"} (also lets `ordered_json j = activity;` work).
void to_json(nlohmann::ordered_json& record, const SourceActivity& activity);
// Its compact text, as stored in <id>.sources.json.
std::string compact_json(const SourceActivity& activity);

// The character of one window from each source's RMS.
char classify(double microphone_rms, double system_rms);

// Accumulates the bins while the tracks are mixed: fed once per frame with both normalised samples
// (an ended track contributes 0). A recording that needs more than `max_bins` windows gets no
// activity at all: the text is never cut.
class Analyzer {
 public:
  explicit Analyzer(std::size_t max_bins = kMaxBins) : max_bins_(max_bins) {}

  void push(float microphone, float system) {
    microphone_sum_ += static_cast<double>(microphone) * static_cast<double>(microphone);
    system_sum_ += static_cast<double>(system) * static_cast<double>(system);
    if (++frames_ == kWindowFrames) {
      close_window();
    }
  }

  // Closes the partial last window; none when no frame was seen or the cap was passed.
  std::optional<SourceActivity> finish() &&;

 private:
  void close_window();

  std::string bins_;
  double microphone_sum_ = 0;
  double system_sum_ = 0;
  std::uint32_t frames_ = 0;
  std::size_t max_bins_;
  bool truncated_ = false;
};

// Writes <stem>.sources.json beside the recording, atomically through <stem>.sources.tmp.
Status persist(const std::filesystem::path& recording_path, const SourceActivity& activity);

// Reads the activity of the file's text, checked against the recording's duration; none for anything
// missing, malformed, of another version or window, or not fitting the duration (within two bins).
std::optional<SourceActivity> parse(std::string_view text, double duration_seconds);
std::optional<SourceActivity> read(const std::filesystem::path& recording_path, double duration_seconds);

}  // namespace quillnote::meeting_capture::source_activity
