// The listing of a batch's files: the names a walk passes by.
#include "quardel/batch_files.h"

#include <gtest/gtest.h>

namespace quardel {
namespace {

TEST(BatchFiles, AWalkPassesByHiddenNamesAndTheRoadsTemporariesOnly) {
  const struct {
    const char* name;
    bool passed_by;
  } cases[] = {
      {".profile", true},      {".git", true},           {"notes.$$$", true},     {"notes.$07", true},
      {"e$n$c$r$.tmp", true},  {"e$n$c$r$.t42", true},   {".$$$", true},          {"notes.txt", false},
      {"price.$5", false},     {"a.$$", false},          {"notes.$x7", false},    {"e$n$c$r$.txt", false},
      {"e$n$c$r$.tmp2", false}, {"xe$n$c$r$.tmp", false}, {"$$$", false},         {"notes.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(passed_by_walk(c.name), c.passed_by) << c.name;
}

}  // namespace
}  // namespace quardel
