// What the road benchmarks share: the test code and its key text, a
// progress that is told nothing, and drive C: in /dev/shm with the roads'
// journal beside it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/dos.h"
#include "replace/road_result.h"
#include "tests/support/temp_dir.h"

namespace bench_support {

inline constexpr std::array<uint8_t, 5> kCode{'7', ';', ':', '^', 'E'};
inline constexpr std::array<uint8_t, 6> kKeyText{'3', '9', '5', '1', '7', 0};

class NoProgress final : public replace::Progress {
 public:
  void step(replace::Step) override {}
  void advance(uint64_t, uint64_t) override {}
};

// A directory in /dev/shm mapped as drive C:, with the roads' journal in it
// too, removed at the end.
class ShmDrive {
 public:
  ShmDrive()
      : ok_(::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1) == 0 &&
            dos::map_drives({{'C', dir_.path(), ""}})) {}
  ~ShmDrive() { (void)dos::map_default_drives(); }
  ShmDrive(const ShmDrive&) = delete;
  ShmDrive& operator=(const ShmDrive&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::string host(const char* name) const { return dir_ / name; }

 private:
  test_support::TempDir dir_{"/dev/shm"};
  bool ok_;
};

}  // namespace bench_support
