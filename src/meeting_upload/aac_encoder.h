// AAC at 32 kbit/s in an M4A container, made in process with FFmpeg's own AAC encoder: the compact
// upload form of a long meeting recording.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace quillnote::meeting_upload {

inline constexpr long kAacBitRate = 32000;

// Encodes any audio file the compression engine can read (a meeting recording is a 16 kHz mono WAV)
// to `destination`, mixed to mono at the source's sample rate. The destination is created or
// truncated; on failure it may hold a partial file, which the caller removes.
// A recording of several minutes is cut into stretches of at least a minute, one encoder per stretch
// and processor (up to four) side by side, joined where both neighbours made the same long window;
// when no such frame comes up near a join, the whole recording goes through one encoder.
// Errors: the decoder's sentences, "Could not encode the meeting audio as AAC: {}".
Status encode_to_m4a(const std::filesystem::path& source, const std::filesystem::path& destination);

// The same with a given number of encoders; answers how many stretches were joined (1 when the
// recording went through one encoder).
Result<unsigned> encode_to_m4a_with_encoders(const std::filesystem::path& source,
                                             const std::filesystem::path& destination, unsigned encoders);

}  // namespace quillnote::meeting_upload
