/*
 * Wires the stages of a compression run together and settles its outcome. The track's rate and
 * stated duration shape the resampler and the plan, then a loop pulls packets and pushes each
 * decoded frame through mixing and resampling into the part sink. Errors travel back as results to
 * one place, which discards the run's files; only a full run reaches publishing.
 */
#include "audio_compress/compress.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <utility>

#include "audio_compress/audio_decoder.h"
#include "audio_compress/compression_plan.h"
#include "audio_compress/mono_mix.h"
#include "audio_compress/mono_resampler.h"
#include "audio_compress/part_sink.h"

namespace quillnote::audio_compress {
namespace {

// Decodes the whole source into `sink`; returns the number of source frames decoded.
Result<std::uint64_t> run_source(AudioDecoder& decoder, MonoResampler& resampler, PartSink& sink,
                                 const std::atomic<bool>& cancel, const ProgressCallback& progress) {
  const SampleSink to_parts = [&sink](std::span<const float> samples) { return sink.accept(samples); };
  // Cannot be 0 here: creating the resampler has already refused that rate, so the division for
  // the progress value is sound.
  const std::uint32_t track_rate = decoder.sample_rate();
  std::uint64_t decoded_frames = 0;
  std::vector<float> mono;

  const AudioDecoder::FrameHandler on_frame = [&](const AVFrame& frame) -> Status {
    // The resampler was built for the track's rate, so a frame at another rate would come out at
    // the wrong speed and length.
    if (frame.sample_rate != static_cast<int>(track_rate)) return fail(std::string(kCannotCompress));
    if (!mix_to_mono(frame.extended_data, static_cast<AVSampleFormat>(frame.format), frame.ch_layout.nb_channels,
                     frame.nb_samples, mono)) {
      return fail(std::string(kCannotCompress));
    }
    if (Status pushed = resampler.push(mono, to_parts); !pushed) return pushed;
    // Counts source frames, not 16 kHz samples, and only once the resampler and the sink have
    // accepted them.
    decoded_frames += static_cast<std::uint64_t>(frame.nb_samples);
    return {};
  };

  for (bool more = true; more;) {
    if (cancel.load()) return fail("cancelled");
    const std::uint64_t before = decoded_frames;
    auto packet = decoder.decode_packet(on_frame);
    if (!packet) return fail(packet.error());
    more = *packet;
    // A packet that yielded no frames reports nothing. At 44,100 Hz, 88,200 decoded frames report
    // 2.0 seconds.
    if (decoded_frames != before && progress) progress(static_cast<double>(decoded_frames) / track_rate);
  }

  // The flush must come before the sink ends, because it still sends the converter's last samples
  // into the open part.
  if (Status flushed = resampler.flush(to_parts); !flushed) return fail(flushed.error());
  if (Status ended = sink.end_of_stream(); !ended) return fail(ended.error());
  return decoded_frames;
}

}  // namespace

Result<std::vector<CompressedPart>> compress_to_ogg_opus(const std::filesystem::path& source,
                                                         const std::filesystem::path& output_prefix,
                                                         const CompressionOptions& options,
                                                         const std::atomic<bool>& cancel,
                                                         const ProgressCallback& progress) {
  auto decoder = AudioDecoder::open(source, options.extension_hint);
  if (!decoder) return fail(decoder.error());
  const CompressionPlan plan = plan_compression(options, decoder->duration_seconds());
  auto resampler = MonoResampler::create(decoder->sample_rate());
  if (!resampler) return fail(resampler.error());

  PartSink sink(output_prefix, plan.bitrate, plan.max_part_samples);
  auto decoded = run_source(*decoder, *resampler, sink, cancel, progress);
  if (!decoded) {
    // The failing stages leave their partial files in place, so this is where a decode,
    // resampling, write or cancel failure gets them removed.
    sink.discard();
    return fail(decoded.error());
  }
  return sink.publish(options.max_part_bytes, *decoded > 0);
}

}  // namespace quillnote::audio_compress
