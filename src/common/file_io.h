// Small whole-file operations with errors as values (the I/O error's own text).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.h"

namespace quillnote {

// Crash-safe replacement: the bytes go to a temporary sibling that is synced to the storage device and
// then renamed over the old file, so a reader sees the old or the new content, never a missing or
// half-written file. On failure the temporary file may remain; the target keeps its
// old content.
Status replace_file_atomically(const std::filesystem::path& target, const std::filesystem::path& temporary,
                               std::string_view contents);

// Writes every byte, retrying short writes and interruptions; at `offset` when it is not negative
// (the file position is then left alone). False with errno set on failure.
bool write_fully(int fd, const void* data, std::size_t size, std::int64_t offset = -1);

// The whole content of a file.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Removes a file (not a directory) like unlink(2); the error of a failed removal, or none.
std::error_code remove_file(const std::filesystem::path& path);

}  // namespace quillnote
