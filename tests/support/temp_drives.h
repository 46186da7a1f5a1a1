// DOS drives over temporary host directories for a test's life: one fresh
// directory per drive letter, mapped, filled with the helpers below, and
// removed again after the default drives are put back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.h"

namespace test_support {

class TempDrives {
 public:
  // Creates one empty directory per letter (each a TempDir of its own, under
  // `parent` when one is given) and maps them; the first letter becomes the
  // current drive, at its root. Throws std::runtime_error when the drives
  // cannot be mapped.
  explicit TempDrives(std::string_view letters = "C", const std::string& parent = {});
  // Maps the default drives back (C: alone, the process back in the
  // directory it had), then removes the directories.
  ~TempDrives();
  TempDrives(const TempDrives&) = delete;
  TempDrives& operator=(const TempDrives&) = delete;

  // The host directory of a drive's root (absolute, canonical); throws
  // std::out_of_range for a letter that is not one of these drives.
  [[nodiscard]] std::filesystem::path root(char letter) const;
  // The host path of `relative` under the first drive's root.
  [[nodiscard]] std::filesystem::path host(const std::string& relative) const;

  // Creates a file of `size` bytes 'x' at `relative` under a drive's root.
  void file(char letter, const std::string& relative, size_t size = 0) const;
  // Creates a directory (and its parents) at `relative` under a drive's root.
  void dir(char letter, const std::string& relative) const;
  // Writes, reads or lists files under the first drive's root; a failed
  // write or read throws std::runtime_error.
  void write(const std::string& relative, std::span<const uint8_t> bytes) const;
  [[nodiscard]] std::vector<uint8_t> read(const std::string& relative) const;
  [[nodiscard]] std::vector<std::string> names() const;  // of the root, sorted

 private:
  std::map<char, TempDir> roots_;
  char first_;
};

}  // namespace test_support
