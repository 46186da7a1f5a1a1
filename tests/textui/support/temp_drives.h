// Test drives: temporary host directories mapped as DOS drives, with helpers
// to fill them, removed again (and the default drives put back) at the end.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace textui_test {

class TempDrives {
 public:
  // Creates one empty directory per letter and maps them; the first letter
  // becomes the current drive, at its root.
  explicit TempDrives(const std::string& letters);
  ~TempDrives();
  TempDrives(const TempDrives&) = delete;
  TempDrives& operator=(const TempDrives&) = delete;

  // The host directory of a drive's root.
  [[nodiscard]] std::string root(char letter) const;
  // Creates a file of `size` bytes at `relative` (host path under the root).
  void file(char letter, const std::string& relative, size_t size = 0) const;
  // Creates a directory (and its parents) at `relative`.
  void dir(char letter, const std::string& relative) const;

 private:
  test_support::TempDir base_;
  std::string letters_;
};

}  // namespace textui_test
