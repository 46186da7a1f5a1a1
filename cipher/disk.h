// The cipher's file operations: the checked platform calls, each announced
// first to an observer, so that tests can stop a road dead at any operation
// as a crash would.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/file.h"

namespace cipher::disk {

// Called before each operation below with its kind; nullptr for none.
using Observer = void (*)(plat::FileOp op);
void set_observer(Observer observer);

[[nodiscard]] std::optional<plat::File> open(const std::string& host_path, plat::FileMode mode);
// Reads until `buf` is full or the file ends; returns the count, or -1.
[[nodiscard]] ssize_t read(plat::File& file, std::span<uint8_t> buf);
[[nodiscard]] bool write(plat::File& file, std::span<const uint8_t> bytes);
[[nodiscard]] bool sync(plat::File& file);
[[nodiscard]] bool close(plat::File& file);
[[nodiscard]] bool rename(const std::string& from, const std::string& to);
[[nodiscard]] bool remove(const std::string& host_path);
// A new name `to` for the open file `file` (known by `from`).
[[nodiscard]] bool link(const plat::File& file, const std::string& from, const std::string& to);
[[nodiscard]] bool seek(plat::File& file, uint64_t offset);
[[nodiscard]] bool sync_dir(const std::string& host_dir);

}  // namespace cipher::disk
