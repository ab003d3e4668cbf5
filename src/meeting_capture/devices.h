// The audio device list and an input's sample rate, for list_audio_devices and input_sample_rate. Until
// they are built, both answer kDevicesNotAvailable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace quillnote::meeting_capture {

inline constexpr char kDevicesNotAvailable[] = "The audio device list is not available in this build.";

// AudioDeviceOptions as JSON. Main thread.
inline Result<nlohmann::ordered_json> list_audio_devices() { return fail(kDevicesNotAvailable); }

// The default-configuration sample rate of the input named by `label` (none or blank: the default input).
inline Result<std::optional<std::uint32_t>> input_sample_rate(const std::optional<std::string>& /*label*/) {
  return fail(kDevicesNotAvailable);
}

}  // namespace quillnote::meeting_capture
