// Mixing a decoded buffer of any FFmpeg sample layout down to mono floats.
#pragma once

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <cstdint>
#include <vector>

namespace quillnote::audio_compress {

// Replaces `out` with one sample per frame: the mean of the frame's channels, clamped to -1..1.
// Integer samples are scaled to -1..1 first; a NaN becomes silence so it cannot poison the encoder.
// `planes` is the frame's extended_data: one plane per channel for planar formats, else one.
// Returns false for a sample format it does not know.
bool mix_to_mono(const std::uint8_t* const* planes, AVSampleFormat format, int channels, int frames,
                 std::vector<float>& out);

}  // namespace quillnote::audio_compress
