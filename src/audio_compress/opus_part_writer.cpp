/*
 * Encodes mono samples with Opus and wraps the packets in an Ogg stream on disk. Creation sets up
 * encoder, file and stream and writes two header pages; samples then gather in a fixed frame, and
 * each full frame becomes a packet that may complete a page. Finishing pads and marks the end,
 * closes the file and reads its size. One heap-held state carries all of this, including the first
 * encoding or write error, which blocks further work.
 */
#include "audio_compress/opus_part_writer.h"

#include <ogg/ogg.h>
#include <opus/opus.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "audio_compress/buffered_file.h"
#include "common/io_error.h"
#include "quillnote/settings.h"

namespace quillnote::audio_compress {
namespace {

// Capacity of the packet buffer, and so the most the encoder may produce for one frame.
constexpr std::size_t kPacketBytes = 4000;
// libopus accepts 0 to 10; lower values spend less processor time per frame.
constexpr int kComplexity = 3;
constexpr std::string_view kWriteFailed = "Could not write the compressed audio: ";

std::string os_error_text(int code) { return io_error_text(std::error_code(code, std::system_category())); }

// Lowest byte first, whatever the machine's own order: 16,000 in 4 bytes is 80 3E 00 00 in hex.
void put_le(std::vector<unsigned char>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void put_text(std::vector<unsigned char>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The fields add up to 19 bytes, and their order and widths are fixed by the Ogg Opus format.
std::vector<unsigned char> identification_header(std::uint64_t pre_skip) {
  std::vector<unsigned char> head;
  put_text(head, "OpusHead");
  head.push_back(1);                 // version
  head.push_back(1);                 // channels
  put_le(head, pre_skip & 0xFFFF, 2);
  // Informational for players; granule positions count at 48 kHz regardless of it.
  put_le(head, kPartSampleRate, 4);  // input sample rate
  put_le(head, 0, 2);                // output gain
  head.push_back(0);                 // channel mapping family
  return head;
}

std::vector<unsigned char> comment_header() {
  std::string vendor = std::string(settings::product_name) + " " + std::string(settings::version) + " (libopus " +
                       opus_get_version_string() + ")";
  std::vector<unsigned char> tags;
  put_text(tags, "OpusTags");
  // The text has no terminator, so readers depend on this byte length in front of it.
  put_le(tags, vendor.size(), 4);
  put_text(tags, vendor);
  put_le(tags, 0, 4);  // no user comments
  return tags;
}

}  // namespace

struct OpusPartWriter::State {
  std::filesystem::path path;
  std::optional<BufferedFile> file;
  ogg_stream_state stream{};
  // Set only after ogg_stream_init succeeds, so the destructor does not clear a stream that was
  // never set up.
  bool stream_ready = false;
  OpusEncoder* encoder = nullptr;
  std::array<float, kFrameSamples> frame{};
  std::size_t frame_fill = 0;
  std::array<unsigned char, kPacketBytes> packet{};
  // In 48 kHz units, like the granule positions it is added to.
  std::uint64_t pre_skip = 0;
  // Real samples at 16 kHz, including those still waiting in the frame but not the padding.
  std::uint64_t samples = 0;
  // Audio packets only; the two headers are not counted.
  std::uint64_t packets = 0;
  std::optional<std::string> error;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (stream_ready) ogg_stream_clear(&stream);
    if (encoder != nullptr) opus_encoder_destroy(encoder);
  }

  // Hands one packet to the page writer and writes out the pages it completes. `end_page` forces the
  // current page to end after this packet. Returns the I/O error's own text on failure.
  Status put_packet(std::span<const unsigned char> bytes, std::uint64_t granule, bool end_page, bool end_of_stream,
                    std::int64_t number) {
    ogg_packet op{};
    // libogg's packet type wants a mutable pointer, but ogg_stream_packetin copies the bytes, so
    // the buffer can be reused for the next frame.
    op.packet = const_cast<unsigned char*>(bytes.data());
    op.bytes = static_cast<long>(bytes.size());
    op.b_o_s = number == 0 ? 1 : 0;
    op.e_o_s = end_of_stream ? 1 : 0;
    op.granulepos = static_cast<ogg_int64_t>(granule);
    op.packetno = number;
    if (ogg_stream_packetin(&stream, &op) != 0) return fail(os_error_text(ENOMEM));
    ogg_page page;
    // Flushing emits a page even if it is short, while pageout waits until libogg considers one
    // full. The loop is needed because a single packet can complete more than one page.
    while ((end_page || end_of_stream) ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
      // Header and body point into the stream's own memory, so they are written before the next
      // libogg call on it.
      if (Status s = file->write({page.header, static_cast<std::size_t>(page.header_len)}); !s) return s;
      if (Status s = file->write({page.body, static_cast<std::size_t>(page.body_len)}); !s) return s;
    }
    return {};
  }
};

OpusPartWriter::OpusPartWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here rather than in the header because unique_ptr
// needs the complete State to delete it.
OpusPartWriter::OpusPartWriter(OpusPartWriter&&) noexcept = default;
OpusPartWriter& OpusPartWriter::operator=(OpusPartWriter&&) noexcept = default;
OpusPartWriter::~OpusPartWriter() = default;

// Each early return destroys the local state, which frees whatever had been set up by then. The
// encoder comes before the file, so a failure to configure it creates no file.
Result<OpusPartWriter> OpusPartWriter::create(const std::filesystem::path& path, std::uint32_t bitrate,
                                              std::uint32_t serial) {
  auto state = std::make_unique<State>();
  state->path = path;

  int code = OPUS_OK;
  state->encoder = opus_encoder_create(kPartSampleRate, 1, OPUS_APPLICATION_VOIP, &code);
  if (state->encoder == nullptr || code != OPUS_OK) {
    return fail("Could not start the Opus encoder: " + std::string(opus_strerror(code)));
  }
  opus_int32 lookahead = 0;
  // All the calls run, in the order written, before the first result is checked. Constrained VBR
  // lets packet sizes vary but keeps them near the requested rate, on which the byte budget
  // depends. A lookahead of 104 would give a pre-skip of 312.
  for (int result : {opus_encoder_ctl(state->encoder, OPUS_SET_BITRATE(static_cast<opus_int32>(bitrate))),
                     opus_encoder_ctl(state->encoder, OPUS_SET_VBR(1)),
                     opus_encoder_ctl(state->encoder, OPUS_SET_VBR_CONSTRAINT(1)),
                     opus_encoder_ctl(state->encoder, OPUS_SET_COMPLEXITY(kComplexity)),
                     opus_encoder_ctl(state->encoder, OPUS_GET_LOOKAHEAD(&lookahead))}) {
    if (result != OPUS_OK) return fail(opus_strerror(result));
  }
  // Lookahead is in 16 kHz samples; Ogg Opus counts pre-skip at 48 kHz.
  state->pre_skip = static_cast<std::uint64_t>(std::max<opus_int32>(lookahead, 0)) * 3;

  auto file = BufferedFile::create(path);
  if (!file) return fail(std::string(kWriteFailed) + file.error());
  state->file.emplace(std::move(file).value());

  if (ogg_stream_init(&state->stream, static_cast<int>(serial)) != 0) {
    return fail(std::string(kWriteFailed) + os_error_text(ENOMEM));
  }
  state->stream_ready = true;

  // Both headers have granule 0 and end their page, because Ogg Opus requires audio data to begin
  // on a fresh page.
  if (Status s = state->put_packet(identification_header(state->pre_skip), 0, true, false, 0); !s) {
    return fail(s.error());
  }
  if (Status s = state->put_packet(comment_header(), 0, true, false, 1); !s) return fail(s.error());
  return OpusPartWriter(std::move(state));
}

// Answers 0 once the writer has been moved from or finished.
std::uint64_t OpusPartWriter::samples() const { return state_ ? state_->samples : 0; }

// Fills the frame across calls. With 300 samples waiting and 100 arriving, 20 complete the frame,
// a packet is encoded, and 80 wait for the next call.
Status OpusPartWriter::write_samples(std::span<const float> samples) {
  if (!state_) return fail(std::string(kWriteFailed) + os_error_text(EBADF));
  if (state_->error) return fail(*state_->error);
  State& s = *state_;
  while (!samples.empty()) {
    const std::size_t take = std::min(samples.size(), kFrameSamples - s.frame_fill);
    std::copy_n(samples.begin(), take, s.frame.begin() + static_cast<std::ptrdiff_t>(s.frame_fill));
    s.frame_fill += take;
    s.samples += take;
    samples = samples.subspan(take);
    if (s.frame_fill == kFrameSamples) {
      if (Status encoded = encode_frame(false, std::nullopt); !encoded) return encoded;
    }
  }
  return {};
}

// Always encodes the full 320 samples, so the caller must have filled or padded the frame. Any
// failure is stored in the state, where write_samples() and finish() find it.
Status OpusPartWriter::encode_frame(bool end_of_stream, std::optional<std::uint64_t> granule) {
  State& s = *state_;
  const int length = opus_encode_float(s.encoder, s.frame.data(), static_cast<int>(kFrameSamples), s.packet.data(),
                                       static_cast<opus_int32>(s.packet.size()));
  if (length < 0) {
    s.error = "Opus encoding failed: " + std::string(opus_strerror(length));
    return fail(*s.error);
  }
  s.packets += 1;
  // Without an explicit granule the position is the end of this packet: 960 after the first,
  // 48,000 after the fiftieth.
  const std::uint64_t position = granule.value_or(s.packets * kGranulePerFrame);
  const bool end_page = s.packets % kPacketsPerPage == 0;
  // Packet numbers 0 and 1 are the two headers.
  Status written = s.put_packet({s.packet.data(), static_cast<std::size_t>(length)}, position, end_page,
                                end_of_stream, static_cast<std::int64_t>(s.packets + 1));
  if (!written) {
    s.error = std::string(kWriteFailed) + written.error();
    return fail(*s.error);
  }
  // The frame is free for new samples only after its packet has been handed on.
  s.frame_fill = 0;
  return {};
}

Result<CompressedPart> OpusPartWriter::finish() && {
  if (!state_) return fail(std::string(kWriteFailed) + os_error_text(EBADF));
  // Whatever happens below, the writer is spent: its encoder is freed and its file closed.
  struct Release {
    std::unique_ptr<State>& state;
    ~Release() { state.reset(); }
  } release{state_};

  State& s = *state_;
  if (s.error) return fail(*s.error);
  // Where playback should stop, in 48 kHz units. The pre-skip is added because players drop that
  // many samples at the start.
  const std::uint64_t end_granule = s.samples * 3 + s.pre_skip;
  // Runs at least once, so there is a packet to carry the end mark. With 16,300 samples and a
  // pre-skip of 312 the end is 49,212. Fifty packets are out and 300 samples wait: packet 51
  // reaches only 48,960, so a silent packet 52, reaching 49,920, becomes the last.
  for (;;) {
    std::fill(s.frame.begin() + static_cast<std::ptrdiff_t>(s.frame_fill), s.frame.end(), 0.0f);
    s.frame_fill = kFrameSamples;
    const bool last = (s.packets + 1) * kGranulePerFrame >= end_granule;
    // The last packet carries the true end, below its full length when padded, which tells players
    // to trim the surplus.
    if (Status encoded = encode_frame(last, last ? std::optional(end_granule) : std::nullopt); !encoded) {
      return fail(encoded.error());
    }
    if (last) break;
  }

  // Closing comes before the size is read, so bytes still buffered are counted.
  if (Status closed = s.file->close(); !closed) return fail(std::string(kWriteFailed) + closed.error());
  struct stat info{};
  if (::stat(s.path.c_str(), &info) != 0) return fail(last_os_error_text());
  return CompressedPart{s.path, static_cast<std::uint64_t>(info.st_size),
                        static_cast<double>(s.samples) / kPartSampleRate};
}

}  // namespace quillnote::audio_compress
