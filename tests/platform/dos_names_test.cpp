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
  EXPECT_EQ(got.at("Long File Name.html"), "LONGFI~1.HTM");
  EXPECT_EQ(got.at("archive.tar.gz"), "ARCHIV~1.GZ");
  EXPECT_EQ(got.at(".bashrc"), "BASHRC~1");
  EXPECT_EQ(got.at("caf\xc3\xa9.txt"), "CAF_~1.TXT");
  EXPECT_EQ(got.at("a+b=c.d;e"), "A_B_C~1.D_E");
  EXPECT_EQ(got.at("noext_but_long"), "NOEXT_~1");
  EXPECT_EQ(got.at("x.y z w"), "X~1.YZW");
  for (const auto& [real, dos_name] : got) {
    EXPECT_TRUE(is_83_name(dos_name)) << real << " -> " << dos_name;
  }
}

TEST(DosNames, CollidingBasesCountUpInByteOrderOfTheRealNames) {
  const auto got = names_of({"Program Files", "Program Data", "Programs and more"});
  // Byte order: "Program Data" < "Program Files" < "Programs and more".
  EXPECT_EQ(got.at("Program Data"), "PROGRA~1");
  EXPECT_EQ(got.at("Program Files"), "PROGRA~2");
  EXPECT_EQ(got.at("Programs and more"), "PROGRA~3");
}

TEST(DosNames, AliasesSkipRealEightThreeNamesThatArePresent) {
  const auto got = names_of({"longname one.txt", "LONGNA~1.TXT", "longname two.txt"});
  EXPECT_EQ(got.at("LONGNA~1.TXT"), "LONGNA~1.TXT");
  EXPECT_EQ(got.at("longname one.txt"), "LONGNA~2.TXT");
  EXPECT_EQ(got.at("longname two.txt"), "LONGNA~3.TXT");
}

TEST(DosNames, CaseClashKeepsTheFirstInByteOrderAndAliasesTheRest) {
  const auto got = names_of({"readme.txt", "README.TXT", "ReadMe.txt"});
  EXPECT_EQ(got.at("README.TXT"), "README.TXT");
  EXPECT_EQ(got.at("ReadMe.txt"), "README~1.TXT");
  EXPECT_EQ(got.at("readme.txt"), "README~2.TXT");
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

TEST(DosNames, TenOrMoreCollisionsShortenTheBaseToStayWithinEight) {
  std::vector<std::string> reals;
  for (int i = 0; i < 11; ++i) reals.push_back("collision " + std::string(1, static_cast<char>('a' + i)));
  const auto got = names_of(reals);
  EXPECT_EQ(got.at("collision a"), "COLLIS~1");
  EXPECT_EQ(got.at("collision i"), "COLLIS~9");
  EXPECT_EQ(got.at("collision j"), "COLLI~10");
  EXPECT_EQ(got.at("collision k"), "COLLI~11");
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
