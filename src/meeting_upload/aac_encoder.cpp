#include "meeting_upload/aac_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "audio_compress/audio_decoder.h"
#include "common/io_error.h"

namespace quillnote::meeting_upload {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;

// A long recording is cut into stretches encoded side by side, one encoder each. The encoder of a later
// stretch starts this many frames early, so its psychoacoustic model and rate control have settled on
// the same audio by the join; the encoder of the earlier stretch runs on this many frames past it, so
// the join can fall on a frame both encoded alike.
constexpr std::int64_t kLeadInFrames = 160;
constexpr std::int64_t kRunOnFrames = 64;
constexpr double kMinStretchSeconds = 60.0;
constexpr unsigned kMaxEncoders = 4;

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

Status encode_failure(const std::string& reason) { return fail("Could not encode the meeting audio as AAC: " + reason); }
Status encode_failure(int code) { return encode_failure(av_error_text(code)); }

// The output file, written through our own descriptor so FFmpeg opens nothing by name. The first write
// or seek error is kept: the muxer does not always pass it on.
struct OutputFile {
  int fd = -1;
  int error = 0;

  ~OutputFile() {
    if (fd >= 0) ::close(fd);
  }

  static int write(void* opaque, std::uint8_t* data, int size) {  // FFmpeg 5.1's signature
    auto& self = *static_cast<OutputFile*>(opaque);
    int left = size;
    while (left > 0) {
      const ssize_t written = ::write(self.fd, data, static_cast<std::size_t>(left));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        self.error = written < 0 ? errno : EIO;
        return AVERROR(self.error);
      }
      data += written;
      left -= static_cast<int>(written);
    }
    return size;
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto& self = *static_cast<OutputFile*>(opaque);
    if (whence & AVSEEK_SIZE) return -1;
    const off_t position = ::lseek(self.fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    if (position < 0) {
      self.error = errno;
      return AVERROR(errno);
    }
    return position;
  }
};

struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using PacketSink = std::function<Status(AVPacket&)>;

// FFmpeg's own AAC encoder, fed any decoded audio: mixed to mono float at the encoder's rate (the
// source's own, so nothing is resampled and sample positions carry over) and cut into whole frames.
class AacEncoder {
 public:
  AacEncoder() = default;
  AacEncoder(const AacEncoder&) = delete;
  AacEncoder& operator=(const AacEncoder&) = delete;
  ~AacEncoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    if (fifo_ != nullptr) av_audio_fifo_free(fifo_);
    swr_free(&resampler_);
    avcodec_free_context(&codec_);
  }

  Status open(int sample_rate, bool global_header) {
    const AVCodec* aac = avcodec_find_encoder_by_name("aac");  // FFmpeg's own encoder
    if (aac == nullptr) return encode_failure("the AAC encoder is missing");
    codec_ = avcodec_alloc_context3(aac);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (codec_ == nullptr || frame_ == nullptr || packet_ == nullptr) return encode_failure(AVERROR(ENOMEM));
    codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec_->sample_rate = sample_rate;
    codec_->bit_rate = kAacBitRate;
    codec_->time_base = AVRational{1, sample_rate};
    av_channel_layout_default(&codec_->ch_layout, 1);
    if (global_header) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int e = avcodec_open2(codec_, aac, nullptr); e < 0) return encode_failure(e);
    fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 1, codec_->frame_size);
    if (fifo_ == nullptr) return encode_failure(AVERROR(ENOMEM));
    return {};
  }

  const AVCodecContext& context() const { return *codec_; }

  // Encodes samples [first, first + count) of the decoded frame after mixing, and every whole frame they
  // complete; each packet goes to `sink` with times in the encoder's time base.
  Status add(const AVFrame& decoded, int first, int count, const PacketSink& sink) {
    if (resampler_ == nullptr) {
      if (int e = swr_alloc_set_opts2(&resampler_, &codec_->ch_layout, AV_SAMPLE_FMT_FLTP, codec_->sample_rate,
                                      const_cast<AVChannelLayout*>(&decoded.ch_layout),
                                      static_cast<AVSampleFormat>(decoded.format), decoded.sample_rate, 0, nullptr);
          e < 0) {
        return encode_failure(e);
      }
      if (int e = swr_init(resampler_); e < 0) return encode_failure(e);
    }
    const int capacity = swr_get_out_samples(resampler_, decoded.nb_samples);
    if (capacity < 0) return encode_failure(capacity);
    converted_.resize(static_cast<std::size_t>(capacity));
    std::uint8_t* out[] = {reinterpret_cast<std::uint8_t*>(converted_.data())};
    const int made = swr_convert(resampler_, out, capacity, const_cast<const std::uint8_t**>(decoded.extended_data),
                                 decoded.nb_samples);
    if (made < 0) return encode_failure(made);
    const int from = std::min(first, made);
    const int taken = std::min(count, made - from);
    if (taken > 0) {
      void* planes[] = {converted_.data() + from};
      if (int e = av_audio_fifo_write(fifo_, planes, taken); e < 0) return encode_failure(e);
    }
    return drain_fifo(false, sink);
  }

  Status finish(const PacketSink& sink) {
    if (Status s = drain_fifo(true, sink); !s) return s;
    return encode(nullptr, sink);
  }

 private:
  Status drain_fifo(bool final, const PacketSink& sink) {
    const int frame_size = codec_->frame_size;
    while (av_audio_fifo_size(fifo_) >= frame_size || (final && av_audio_fifo_size(fifo_) > 0)) {
      const int samples = std::min(frame_size, av_audio_fifo_size(fifo_));
      av_frame_unref(frame_);
      frame_->nb_samples = samples;
      frame_->format = AV_SAMPLE_FMT_FLTP;
      frame_->sample_rate = codec_->sample_rate;
      if (int e = av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout); e < 0) return encode_failure(e);
      if (int e = av_frame_get_buffer(frame_, 0); e < 0) return encode_failure(e);
      if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), samples) != samples) {
        return encode_failure(AVERROR_BUG);
      }
      frame_->pts = next_pts_;
      next_pts_ += samples;
      if (Status s = encode(frame_, sink); !s) return s;
    }
    return {};
  }

  Status encode(const AVFrame* frame, const PacketSink& sink) {
    if (int e = avcodec_send_frame(codec_, frame); e < 0) return encode_failure(e);
    for (;;) {
      const int received = avcodec_receive_packet(codec_, packet_);
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return {};
      if (received < 0) return encode_failure(received);
      Status sent = sink(*packet_);
      av_packet_unref(packet_);
      if (!sent) return sent;
    }
  }

  AVCodecContext* codec_ = nullptr;
  SwrContext* resampler_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<float> converted_;
  std::int64_t next_pts_ = 0;
};

// The M4A file: FFmpeg's "ipod" muxer over our own descriptor, synced before it counts as written.
class M4aMuxer {
 public:
  M4aMuxer() = default;
  M4aMuxer(const M4aMuxer&) = delete;
  M4aMuxer& operator=(const M4aMuxer&) = delete;
  ~M4aMuxer() {
    if (io_ != nullptr) av_freep(&io_->buffer);
    avio_context_free(&io_);
    avformat_free_context(format_);
  }

  Status create(const std::filesystem::path& destination) {
    out_.fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out_.fd < 0) return fail(last_os_error_text());
    if (int e = avformat_alloc_output_context2(&format_, nullptr, "ipod", nullptr); e < 0) return encode_failure(e);
    return {};
  }

  bool wants_global_header() const { return (format_->oformat->flags & AVFMT_GLOBALHEADER) != 0; }

  Status start(const AVCodecContext& codec) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (buffer == nullptr) return encode_failure(AVERROR(ENOMEM));
    io_ = avio_alloc_context(buffer, kIoBufferBytes, 1, &out_, nullptr, &OutputFile::write, &OutputFile::seek);
    if (io_ == nullptr) {
      av_free(buffer);
      return encode_failure(AVERROR(ENOMEM));
    }
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVStream* stream = avformat_new_stream(format_, nullptr);
    if (stream == nullptr) return encode_failure(AVERROR(ENOMEM));
    stream->time_base = codec.time_base;
    codec_time_base_ = codec.time_base;
    if (int e = avcodec_parameters_from_context(stream->codecpar, &codec); e < 0) return encode_failure(e);
    if (int e = avformat_write_header(format_, nullptr); e < 0) return written_failure(e);
    return {};
  }

  Status write(AVPacket& packet) {
    av_packet_rescale_ts(&packet, codec_time_base_, format_->streams[0]->time_base);
    packet.stream_index = 0;
    if (int e = av_interleaved_write_frame(format_, &packet); e < 0) return written_failure(e);
    return {};
  }

  Status finish() {
    if (int e = av_write_trailer(format_); e < 0) return written_failure(e);
    avio_flush(io_);
    if (out_.error != 0) return written_failure(AVERROR(out_.error));
    const bool synced = ::fsync(out_.fd) == 0;
    const bool closed = ::close(out_.fd) == 0;
    out_.fd = -1;
    if (!synced || !closed) return fail(last_os_error_text());
    return {};
  }

 private:
  // A write error shows as the I/O error's own text, like every other file failure.
  Status written_failure(int code) {
    if (out_.error != 0) return fail(io_error_text(std::error_code(out_.error, std::system_category())));
    return encode_failure(code);
  }

  OutputFile out_;
  AVFormatContext* format_ = nullptr;  // freed before out_ closes the file
  AVIOContext* io_ = nullptr;
  AVRational codec_time_base_{1, 1};
};

Result<audio_compress::AudioDecoder> open_source(const std::filesystem::path& source) {
  return audio_compress::AudioDecoder::open(source, source.extension().string().substr(source.has_extension() ? 1 : 0));
}

Status encode_in_one_stretch(const std::filesystem::path& source, const std::filesystem::path& destination) {
  auto decoder = open_source(source);
  if (!decoder) return fail(decoder.error());
  M4aMuxer muxer;
  AacEncoder encoder;
  if (Status s = muxer.create(destination); !s) return s;
  if (Status s = encoder.open(static_cast<int>(decoder->sample_rate()), muxer.wants_global_header()); !s) return s;
  if (Status s = muxer.start(encoder.context()); !s) return s;
  const PacketSink to_file = [&](AVPacket& packet) { return muxer.write(packet); };
  for (;;) {
    auto more = decoder->decode_packet(
        [&](const AVFrame& frame) { return encoder.add(frame, 0, frame.nb_samples, to_file); });
    if (!more) return fail(more.error());
    if (!*more) break;
  }
  if (Status s = encoder.finish(to_file); !s) return s;
  return muxer.finish();
}

// One stretch's packets, their times moved to the recording's own sample positions.
struct Stretch {
  std::int64_t first = 0;                                       // the first sample fed to the encoder
  std::int64_t end = std::numeric_limits<std::int64_t>::max();  // one past the last sample fed
  std::vector<Packet> packets;
  Status outcome;
};

void encode_stretch(const std::filesystem::path& source, bool global_header, Stretch& stretch) {
  pthread_setname_np(pthread_self(), "qn-aac-encoder");
  stretch.outcome = [&]() -> Status {
    auto decoder = open_source(source);
    if (!decoder) return fail(decoder.error());
    AacEncoder encoder;
    if (Status s = encoder.open(static_cast<int>(decoder->sample_rate()), global_header); !s) return s;
    const PacketSink keep = [&](AVPacket& packet) -> Status {
      Packet copy(av_packet_clone(&packet));
      if (!copy) return encode_failure(AVERROR(ENOMEM));
      copy->pts += stretch.first;
      copy->dts += stretch.first;
      stretch.packets.push_back(std::move(copy));
      return {};
    };
    std::int64_t position = 0;  // of the next decoded sample
    for (bool more = true; more && position < stretch.end;) {
      auto read = decoder->decode_packet([&](const AVFrame& frame) -> Status {
        const std::int64_t begins = position;
        position += frame.nb_samples;
        // Before its stretch a frame is not even mixed: at the source's own rate nothing carries over.
        if (position <= stretch.first || begins >= stretch.end) return {};
        const auto first = static_cast<int>(std::max<std::int64_t>(0, stretch.first - begins));
        const auto count = static_cast<int>(std::min(position, stretch.end) - begins) - first;
        return encoder.add(frame, first, count, keep);
      });
      if (!read) return fail(read.error());
      more = *read;
    }
    return encoder.finish(keep);
  }();
}

// The packet's window sequence and shape, when it opens with a single channel element as the encoder
// writes mono frames: the 2 + 1 bits after the element id, tag, global gain and reserved bit.
std::optional<int> window_of(const AVPacket& packet) {
  if (packet.size < 3 || (packet.data[0] >> 5) != 0) return std::nullopt;
  return (packet.data[2] >> 5) & 0x7;
}

// The last frame the earlier stretch keeps: one at or after the nominal join where both encoders chose
// the same window sequence and shape, so the later encoder's next frame follows a frame it could have
// made itself and the overlap-add across the join is the one the decoder expects.
std::optional<std::int64_t> join_of(const Stretch& earlier, const Stretch& later, std::int64_t nominal,
                                    int frame_size) {
  auto by_time = [](const Stretch& stretch, std::int64_t pts) -> const AVPacket* {
    const auto it = std::lower_bound(stretch.packets.begin(), stretch.packets.end(), pts,
                                     [](const Packet& p, std::int64_t t) { return p->pts < t; });
    return it != stretch.packets.end() && (*it)->pts == pts ? it->get() : nullptr;
  };
  for (std::int64_t pts = nominal; pts + 4 * frame_size <= earlier.end; pts += frame_size) {
    const AVPacket* a = by_time(earlier, pts);
    const AVPacket* b = by_time(later, pts);
    if (a == nullptr || b == nullptr) continue;
    const auto wa = window_of(*a);
    const auto wb = window_of(*b);
    if (wa && wb && *wa == *wb) return pts;
  }
  return std::nullopt;
}

// Encodes `encoders` stretches side by side and writes their packets as one stream. Nothing when the
// stretches cannot be joined cleanly (the caller then encodes in one stretch); else the outcome.
std::optional<Result<unsigned>> encode_in_stretches(const std::filesystem::path& source,
                                                    const std::filesystem::path& destination, unsigned encoders) {
  auto probe = open_source(source);
  if (!probe) return fail(probe.error());
  M4aMuxer muxer;
  AacEncoder first_encoder;  // its parameters head the file; every stretch's encoder is set up alike
  if (Status s = muxer.create(destination); !s) return fail(s.error());
  if (Status s = first_encoder.open(static_cast<int>(probe->sample_rate()), muxer.wants_global_header()); !s) {
    return fail(s.error());
  }
  const int frame_size = first_encoder.context().frame_size;
  if (frame_size <= 0) return std::nullopt;
  const auto total_frames = static_cast<std::int64_t>(probe->duration_seconds() * probe->sample_rate()) / frame_size;
  const std::int64_t stretch_frames = total_frames / encoders;
  if (stretch_frames < kLeadInFrames + kRunOnFrames) return std::nullopt;

  std::vector<Stretch> stretches(encoders);
  for (unsigned i = 0; i < encoders; ++i) {
    if (i > 0) stretches[i].first = (i * stretch_frames - kLeadInFrames) * frame_size;
    if (i + 1 < encoders) stretches[i].end = ((i + 1) * stretch_frames + kRunOnFrames) * frame_size;
  }
  {
    std::vector<std::jthread> threads;
    for (auto& stretch : stretches) {
      threads.emplace_back(encode_stretch, std::cref(source), muxer.wants_global_header(), std::ref(stretch));
    }
  }
  for (const auto& stretch : stretches) {
    if (!stretch.outcome) return fail(stretch.outcome.error());
  }

  // The stream: each stretch's packets from after the previous join up to and including its own.
  std::vector<AVPacket*> stream;
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  for (unsigned i = 0; i < encoders; ++i) {
    std::int64_t until = std::numeric_limits<std::int64_t>::max();
    if (i + 1 < encoders) {
      const auto join = join_of(stretches[i], stretches[i + 1], (i + 1) * stretch_frames * frame_size, frame_size);
      if (!join) return std::nullopt;
      until = *join;
    }
    for (const auto& packet : stretches[i].packets) {
      if (packet->pts > after && packet->pts <= until) stream.push_back(packet.get());
    }
    after = until;
  }
  // Every frame exactly once, in order: anything else would be heard.
  for (std::size_t i = 1; i < stream.size(); ++i) {
    if (stream[i]->pts != stream[i - 1]->pts + frame_size) return std::nullopt;
  }

  if (Status s = muxer.start(first_encoder.context()); !s) return fail(s.error());
  for (AVPacket* packet : stream) {
    if (Status s = muxer.write(*packet); !s) return fail(s.error());
  }
  if (Status s = muxer.finish(); !s) return fail(s.error());
  return encoders;
}

unsigned encoders_for(const std::filesystem::path& source) {
  auto probe = open_source(source);
  if (!probe) return 1;
  const auto by_length = static_cast<unsigned>(std::clamp(probe->duration_seconds() / kMinStretchSeconds, 1.0, 64.0));
  return std::max(1u, std::min({by_length, std::thread::hardware_concurrency(), kMaxEncoders}));
}

}  // namespace

Status encode_to_m4a(const std::filesystem::path& source, const std::filesystem::path& destination) {
  auto encoded = encode_to_m4a_with_encoders(source, destination, encoders_for(source));
  if (!encoded) return fail(encoded.error());
  return {};
}

Result<unsigned> encode_to_m4a_with_encoders(const std::filesystem::path& source,
                                             const std::filesystem::path& destination, unsigned encoders) {
  if (encoders > 1) {
    if (auto outcome = encode_in_stretches(source, destination, encoders)) return *outcome;
  }
  if (Status s = encode_in_one_stretch(source, destination); !s) return fail(s.error());
  return 1u;
}

}  // namespace quillnote::meeting_upload
