/*
 * Spreads a stream of samples over numbered part files and gives them their final names at the
 * end. Samples go to the open writer until it holds its maximum; later ones are held back until it
 * is clear whether they are a short tail for that part or the start of a new one. After the stream
 * has ended, publishing renames the parts and checks their sizes. Discarding works at any stage,
 * from the part index and the list of finished parts.
 */
#include "audio_compress/part_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "common/file_io.h"
#include "common/io_error.h"

namespace quillnote::audio_compress {
namespace {

std::filesystem::path with_suffix(const std::filesystem::path& prefix, const std::string& suffix) {
  return std::filesystem::path(prefix.native() + suffix);
}

// Files only: a folder that happens to carry a part's name is not ours to remove. Errors are ignored.
void remove_part(const std::filesystem::path& path) { (void)remove_file(path); }

// Megabytes are decimal here: 26,214,400 bytes reads as 26.2 MB.
std::string too_large_text(std::uint64_t bytes) {
  char megabytes[64];
  std::snprintf(megabytes, sizeof megabytes, "%.1f", static_cast<double>(bytes) / 1'000'000.0);
  return "The compressed audio is still too large to upload (" + std::string(megabytes) + " MB).";
}

}  // namespace

PartSink::PartSink(std::filesystem::path prefix, std::uint32_t bitrate, std::uint64_t max_part_samples)
    : prefix_(std::move(prefix)), bitrate_(bitrate), max_part_samples_(max_part_samples) {}

std::filesystem::path PartSink::partial_path(const std::filesystem::path& prefix, std::uint32_t index) {
  // The index counts from 0 and the name from 1. Widening first keeps the highest 32-bit index
  // from wrapping to 0.
  return with_suffix(prefix, ".part" + std::to_string(std::uint64_t{index} + 1) + ".partial.ogg");
}

std::filesystem::path PartSink::final_path(const std::filesystem::path& prefix, std::uint32_t index) {
  return with_suffix(prefix, ".part" + std::to_string(std::uint64_t{index} + 1) + ".ogg");
}

Status PartSink::open_part() {
  auto writer = OpusPartWriter::create(partial_path(prefix_, index_), bitrate_, kFirstPartSerial + index_);
  if (!writer) return fail(writer.error());
  writer_.emplace(std::move(writer).value());
  return {};
}

Status PartSink::close_full_part() {
  auto part = std::move(*writer_).finish();
  // The writer is spent whether or not finish() succeeded, so it is dropped before the result is
  // checked.
  writer_.reset();
  if (!part) return fail(part.error());
  finished_.push_back(std::move(part).value());
  // Has to rise before open_part(), which takes both the file name and the serial from it.
  // Otherwise the new part would overwrite the one just finished.
  index_ += 1;
  if (Status opened = open_part(); !opened) return opened;
  Status written = writer_->write_samples(carry_);
  carry_.clear();
  return written;
}

Status PartSink::accept(std::span<const float> samples) {
  while (!samples.empty()) {
    if (!writer_) {
      if (Status opened = open_part(); !opened) return opened;
    }
    const std::uint64_t held = writer_->samples();
    if (held < max_part_samples_) {
      // With a maximum of 16,000 and 15,900 held, a run of 400 is split: 100 samples fill the part
      // and the next pass puts 300 into carry_.
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(samples.size(), max_part_samples_ - held));
      if (Status written = writer_->write_samples(samples.first(take)); !written) return written;
      samples = samples.subspan(take);
      continue;
    }
    carry_.insert(carry_.end(), samples.begin(), samples.end());
    samples = {};
    // Up to kTailSamples may wait without a decision. One more proves that the stream goes on long
    // enough for a part of its own.
    if (carry_.size() > kTailSamples) return close_full_part();
  }
  return {};
}

Status PartSink::end_of_stream() {
  // No writer means no sample ever arrived; publish() then turns the empty list into an error.
  if (!writer_) return {};
  if (!carry_.empty()) {
    // What is still carried is a short tail, so it joins the full part, which may therefore run
    // past max_part_samples_.
    Status written = writer_->write_samples(carry_);
    carry_.clear();
    if (!written) return written;
  }
  std::optional<OpusPartWriter> last = std::exchange(writer_, std::nullopt);
  if (last->samples() == 0) {
    // Dropping the writer closes its file before the file is removed.
    last.reset();
    remove_part(partial_path(prefix_, index_));
    return {};
  }
  auto part = std::move(*last).finish();
  if (!part) return fail(part.error());
  finished_.push_back(std::move(part).value());
  return {};
}

Result<std::vector<CompressedPart>> PartSink::publish(std::uint64_t max_part_bytes, bool decoded_anything) {
  if (finished_.empty() || !decoded_anything) {
    discard();
    return fail("The audio file contained no readable audio.");
  }
  for (std::uint32_t i = 0; i < finished_.size(); ++i) {
    // rename() replaces an older part of the same name in one step.
    const std::filesystem::path target = final_path(prefix_, i);
    if (::rename(finished_[i].path.c_str(), target.c_str()) != 0) {
      // The text is taken before discard(), whose own file operations could change errno.
      const std::string text = last_os_error_text();
      discard();
      return fail(text);
    }
    // discard() deletes finished parts by this path, so it must follow the rename for a later
    // failure to remove the renamed file.
    finished_[i].path = target;
  }
  for (const CompressedPart& part : finished_) {
    if (part.bytes > max_part_bytes) {
      // Built first because `part` refers into finished_, which discard() empties. A part of
      // exactly max_part_bytes passes.
      const std::string text = too_large_text(part.bytes);
      discard();
      return fail(text);
    }
  }
  // Leaves the sink's list empty, so a later discard() no longer knows the published files.
  return std::exchange(finished_, {});
}

void PartSink::discard() {
  writer_.reset();
  // Includes index_ itself, since a part that was open or failed to finish is not in finished_.
  // The 64-bit counter can step past the highest 32-bit index, so the loop ends.
  for (std::uint64_t i = 0; i <= index_; ++i) remove_part(partial_path(prefix_, static_cast<std::uint32_t>(i)));
  for (const CompressedPart& part : finished_) remove_part(part.path);
  finished_.clear();
  carry_.clear();
}

}  // namespace quillnote::audio_compress
