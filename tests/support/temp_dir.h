// A fresh temporary directory for a test, removed with everything in it
// afterwards, even where the test took away write or search permission.
#pragma once

#include <string>

namespace test_support {

class TempDir {
 public:
  // Creates a new directory under the system's temporary directory, or
  // under `parent` (a memory file system such as /dev/shm for benchmarks).
  TempDir();
  explicit TempDir(const std::string& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's absolute, canonical host path.
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace test_support
