// Running the roads on a file of a mapped drive, and checking what a road
// leaves on disk: the chosen file whole, or the complete result under its
// name or in a temporary beside it, and nothing else of the user's touched.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/replace/support/road_fixture.h"

namespace cipher_test {

// The two roads of the screens, and the command line's recode beside them
// (kRoads holds the two).
enum class Road { encrypt, decode, recode };
inline constexpr Road kRoads[] = {Road::encrypt, Road::decode};
inline constexpr Road kEveryRoad[] = {Road::encrypt, Road::decode, Road::recode};
inline const char* road_name(Road road) {
  return road == Road::encrypt ? "encrypt" : road == Road::decode ? "decode" : "recode";
}

// The CPU counts at which a large file's road starts more threads, most
// first: a merging thread beside the codec's workers, a reading thread, the
// workers alone, and none of them (set with test_support::CpuCount).
inline constexpr unsigned kCpuCounts[] = {8, 3, 2, 1};

// Runs `road` on the file the DOS path `fname` names, resolved as the
// screens resolve the browser's pick; a path that does not resolve fails as
// the screens word it. Encrypting writes `format`; recoding reads with
// `code` and writes with `new_code` in `format` (a modern file with
// `recovery` percent of recovery data). The road takes `kit`'s threads and
// buffers when given, else its own.
[[nodiscard]] replace::Result run_road(Road road, std::string_view fname, const cipher::CodeKey& code,
                                       const cipher::KeyMaterial& keys, replace::Progress& progress,
                                       cipher::WriteFormat format = cipher::WriteFormat::compatible,
                                       const cipher::CodeKey* new_code = nullptr,
                                       pass::Kit* kit = nullptr,
                                       unsigned recovery = cipher::recovery::kDefaultShare);

// A drive C: with one chosen file at its root, a road to run on it and the
// rules to check its results by.
class RoadTest : public DosDriveTest {
 protected:
  // Puts `plain` (or, for decoding and recoding, its encryption by the
  // format's rules under code_) under the chosen name, removing everything else, and remembers the
  // directory as the user's.
  void prepare(Road road, const Bytes& plain, const std::string& name = "FILE.TXT");
  // Removes the journal's directory, so that the next road makes it again as
  // the first one does (and makes the same file operations).
  void forget_journal() const;
  [[nodiscard]] replace::Result run(Road road);
  [[nodiscard]] replace::Result run(Road road, replace::Progress& progress, pass::Kit* kit = nullptr);
  // Checks what a road keeps even when it is stopped dead: every file of the
  // user's is still there, and the complete data is under the chosen name or
  // (once the chosen file has been wiped) in a temporary beside it.
  void expect_data_kept(const std::string& label) const;
  // Checks, besides, the rules of a road that returned `result`: anything it
  // left behind is named in the result and holds no data but the result or the
  // wipe pattern; a finished road leaves only the result.
  void expect_safe(const replace::Result& result, const std::string& label) const;
  // Checks the chosen name itself, as a crash left it: it holds the complete
  // original or the complete result.
  void expect_name_whole(const std::string& label) const;
  // Runs the recovery of a new start and checks what it leaves: the chosen
  // name still whole, nothing but the user's files in the directory, no
  // journal record, and every temporary that was there named in the report
  // of the one record it found.
  void expect_recovered(const std::string& label) const;
  // Whether `bytes` are the complete data of the road: the plaintext for
  // decoding, an encryption of it (under the test keys) for encrypting, and
  // one under new_code_ for recoding.
  [[nodiscard]] bool complete_data(const Bytes& bytes) const;

  test_support::TestKeys keys_ = test_support::seeded_keys(21, {0, 20});
  TestCode code_{"7;:^E"};  // key number 39517
  std::array<uint8_t, 6> offptr_ = code_.offptr;  // what run() reads and encrypts with
  TestCode new_code_{"n3w!C"};  // what recode writes with
  Road road_ = Road::encrypt;
  std::string name_;
  Bytes plain_;
  Bytes before_;  // the chosen file before the road
  std::vector<std::string> user_files_;
};

}  // namespace cipher_test
