// The cipher's file operations: the checked platform calls, each but seek
// passing the disk hook first (cipher/disk_hook.h), where tests can stop a
// road dead at any operation as a crash would. Each returns the platform
// call's Status or Result.
#pragma once

#include <span>
#include <string>

#include "platform/file.h"

namespace cipher::disk {

[[nodiscard]] plat::Result<plat::File> open(const std::string& host_path, plat::FileMode mode);
// Reads until `buf` is full or the file ends; returns the count.
[[nodiscard]] plat::Result<size_t> read(plat::File& file, std::span<uint8_t> buf);
// The same from `offset` on, leaving the file's position where it is.
[[nodiscard]] plat::Result<size_t> read_at(plat::File& file, uint64_t offset, std::span<uint8_t> buf);
plat::Status write(plat::File& file, std::span<const uint8_t> bytes);
plat::Status sync(plat::File& file);
plat::Status close(plat::File& file);
plat::Status rename(const std::string& from, const std::string& to);
plat::Status remove(const std::string& host_path);
// A new name `to` for the open file `file` (known by `from`).
plat::Status link(const plat::File& file, const std::string& from, const std::string& to);
plat::Status seek(plat::File& file, uint64_t offset);
plat::Status sync_dir(const std::string& host_dir);

}  // namespace cipher::disk
