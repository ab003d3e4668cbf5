// Bytes from the recovery folder: manifests, source-activity files and WAV headers are read back
// from disk after crashes and by whatever else wrote there. None of them may crash a reader, and a
// manifest that reads must survive its own written form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "meeting_capture/recovery_files.h"
#include "meeting_capture/source_activity.h"
#include "meeting_capture/wav_file.h"

using namespace quillnote::meeting_capture;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto sidecar = parse_sidecar(text)) {
    auto again = parse_sidecar(sidecar_json(*sidecar));
    if (!again || again->id != sidecar->id || again->output_path != sidecar->output_path ||
        again->recording_started_at_epoch_ms != sidecar->recording_started_at_epoch_ms ||
        again->created_at_epoch_ms != sidecar->created_at_epoch_ms) {
      std::abort();
    }
  }

  if (auto activity = source_activity::parse(text, static_cast<double>(size) / 64.0)) {
    if (activity->bins.empty() || activity->bins.size() > source_activity::kMaxBins) {
      std::abort();
    }
  }

  const ReadAt read_at = [&](std::uint64_t offset, std::span<std::uint8_t> out) -> quillnote::Result<std::size_t> {
    if (offset >= size) {
      return std::size_t{0};
    }
    const std::size_t n = std::min<std::size_t>(out.size(), size - static_cast<std::size_t>(offset));
    std::memcpy(out.data(), data + offset, n);
    return n;
  };
  if (auto layout = parse_wav_layout(read_at)) {
    if (layout->channels == 0 || layout->format_tag != 1 || layout->data_offset < 20) {
      std::abort();
    }
  }
  return 0;
}
