// Tests of 8.3 names: validity, the aliases of one directory's host names
// (collisions, case clashes, stability) and DOS wildcard matching.
#include "platform/dos_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using dos::assign_dos_names;
using dos::is_83_name;
using dos::matches_pattern;

std::map<std::string, std::string> names_of(const std::vector<std::string>& reals) {
  const std::vector<std::string> dos_names = assign_dos_names(reals);
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < reals.size(); ++i) out[reals[i]] = dos_names[i];
  return out;
}

TEST(DosNames, ValidityFollowsTheEightThreeRuleAndTheDosCharacterSet) {
  struct Case {
    const char* name;
    bool valid;
  };
  const Case cases[] = {
      {"A", true},           {"README.TXT", true},  {"readme.txt", true},   {"ABCDEFGH.IJK", true},
      {"E$N$C$R$.TMP", true}, {"FILE.$$$", true},   {"~!#%&'()-@^_`{}", false}, {"{X}.~_", true},
      {"ABCDEFGHI", false},  {"A.ABCD", false},     {"A.", false},          {".A", false},
      {"", false},           {"A.B.C", false},      {"A B", false},         {"A+B", false},
      {"A/B", false},        {"A\\B", false},       {"A*", false},          {"A?", false},
      {"caf\xc3\xa9", false}, {"A;B", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_83_name(c.name), c.valid) << c.name;
  }
}

TEST(DosNames, ValidNamesShowInCapitalsAndOthersGetShortAliases) {
  const auto got = names_of({
      "readme.txt",
      "Long File Name.html",
      "archive.tar.gz",
      ".bashrc",
      "caf\xc3\xa9.txt",
      "a+b=c.d;e",
      "noext_but_long",
      "x.y z w",
  });
  EXPECT_EQ(got.at("readme.txt"), "README.TXT");
  EXPECT_EQ(got.at("Long File Name.html"), "LONGF0~1.HTM");
  EXPECT_EQ(got.at("archive.tar.gz"), "ARCH98~1.GZ");
  EXPECT_EQ(got.at(".bashrc"), "BASHA2~1");
  EXPECT_EQ(got.at("caf\xc3\xa9.txt"), "CAF_78~1.TXT");
  EXPECT_EQ(got.at("a+b=c.d;e"), "A_B_C0~1.D_E");
  EXPECT_EQ(got.at("noext_but_long"), "NOEX31~1");
  EXPECT_EQ(got.at("x.y z w"), "X24~1.YZW");
  for (const auto& [real, dos_name] : got) {
    EXPECT_TRUE(is_83_name(dos_name)) << real << " -> " << dos_name;
  }
}

TEST(DosNames, NamesWithTheSameStartGetAliasesOfTheirOwn) {
  const auto got = names_of({"Program Files", "Program Data", "Programs and more"});
  EXPECT_EQ(got.at("Program Data"), "PROG40~1");
  EXPECT_EQ(got.at("Program Files"), "PROG6C~1");
  EXPECT_EQ(got.at("Programs and more"), "PROG8E~1");
}

TEST(DosNames, AnAliasStaysPutWhenOtherNamesComeAndGo) {
  // A picked alias must still name the same file a moment later, whatever
  // else appears in the directory meanwhile.
  const std::vector<std::string> before = {"Program Files", "quardel-e2e-1", "notes 2026.txt"};
  std::vector<std::string> after = before;
  after.insert(after.end(), {"Program Data", "quardel-e2e-0", "notes 2025.txt", "Programs"});
  const auto first = names_of(before);
  const auto second = names_of(after);
  for (const auto& real : before) EXPECT_EQ(second.at(real), first.at(real)) << real;
}

TEST(DosNames, AliasesSkipRealEightThreeNamesThatArePresent) {
  const auto got = names_of({"longname one.txt", "LONGA7~1.TXT", "longname two.txt"});
  EXPECT_EQ(got.at("LONGA7~1.TXT"), "LONGA7~1.TXT");
  EXPECT_EQ(got.at("longname one.txt"), "LONGA7~2.TXT");
  EXPECT_EQ(got.at("longname two.txt"), "LONG14~1.TXT");
}

TEST(DosNames, CaseClashKeepsTheFirstInByteOrderAndAliasesTheRest) {
  const auto got = names_of({"readme.txt", "README.TXT", "ReadMe.txt"});
  EXPECT_EQ(got.at("README.TXT"), "README.TXT");
  EXPECT_EQ(got.at("ReadMe.txt"), "READ1B~1.TXT");
  EXPECT_EQ(got.at("readme.txt"), "READ71~1.TXT");
}

TEST(DosNames, TheSameContentsGiveTheSameNamesInAnyOrder) {
  std::vector<std::string> reals = {"My Documents", "my documents", "MYDOCU~1", "Zebra stripes.jpeg",
                                    "b.c.d", "B", "b"};
  const auto first = names_of(reals);
  std::reverse(reals.begin(), reals.end());
  EXPECT_EQ(names_of(reals), first);
  std::set<std::string> distinct;
  for (const auto& [real, dos_name] : first) distinct.insert(dos_name);
  EXPECT_EQ(distinct.size(), first.size()) << "two entries share a DOS name";
}

TEST(DosNames, NamesThatHashAlikeCountUpInByteOrderAndShortenPastNine) {
  // These eleven names share their first letters and their two hash digits.
  const std::vector<std::string> reals = {
      "collision 68",  "collision 111", "collision 128",  "collision 477",
      "collision 689", "collision 746", "collision 901",  "collision 1007",
      "collision 1995", "collision 2036", "collision 2489"};
  const auto got = names_of(reals);
  EXPECT_EQ(got.at("collision 1007"), "COLL00~1");  // first in byte order
  EXPECT_EQ(got.at("collision 111"), "COLL00~2");
  EXPECT_EQ(got.at("collision 689"), "COLL00~9");
  EXPECT_EQ(got.at("collision 746"), "COL00~10");
  EXPECT_EQ(got.at("collision 901"), "COL00~11");
}

TEST(DosNames, WildcardsMatchTheNameAndExtensionFields) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.*", "README.TXT", true},   {"*.*", "MAKEFILE", true},    {"*.*", ".", true},
      {"*.*", "..", true},           {"*.TXT", "README.TXT", true}, {"*.TXT", "README.DOC", false},
      {"R*.*", "README.TXT", true},  {"R*.*", "AREADME.TXT", false}, {"?EADME.*", "README.TXT", true},
      {"READ????.TXT", "READ.TXT", true}, {"READ?.TXT", "README.TXT", false},
      {"*", "MAKEFILE", true},       {"*", "README.TXT", false},   {"readme.txt", "README.TXT", true},
      {"README.TXT", "README.TX", false}, {"A*.B*", "ABC.BCD", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches_pattern(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

}  // namespace
