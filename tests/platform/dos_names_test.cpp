// Tests of 8.3 names: validity, the aliases of one directory's host names
// (collisions, case clashes, stability) and DOS wildcard matching.
#include "platform/dos_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "tests/support/samples.h"

namespace {

using dos::alias_candidate;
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

TEST(DosNames, CandidatesAreNumberedFromOneAndShortenTheirBaseAsTheNumberGrows) {
  struct Case {
    const char* real;
    uint64_t n;
    const char* alias;
  };
  const Case cases[] = {
      {"collision 68", 1, "COLL00~1"},     {"collision 68", 9, "COLL00~9"},
      {"collision 68", 10, "COL00~10"},    {"collision 68", 100, "CO00~100"},
      {"collision 68", 1000, "C00~1000"},  {"collision 68", 10000, "00~10000"},
      {"Long File Name.html", 1, "LONGF0~1.HTM"}, {"x.y z w", 12, "X24~12.YZW"},
  };
  for (const Case& c : cases) EXPECT_EQ(alias_candidate(c.real, c.n), c.alias) << c.real << " " << c.n;
}

// The assignment as a plain search: valid 8.3 names first, in byte order;
// then every other name, in byte order, takes its lowest candidate that no
// name before it has.
std::vector<std::string> names_by_plain_search(const std::vector<std::string>& reals) {
  std::vector<size_t> order(reals.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return reals[a] < reals[b]; });
  std::vector<std::string> out(reals.size());
  std::set<std::string> taken;
  for (const size_t i : order) {
    if (is_83_name(reals[i]) && taken.insert(dos::upper_ascii(reals[i])).second) out[i] = dos::upper_ascii(reals[i]);
  }
  for (const size_t i : order) {
    if (!out[i].empty()) continue;
    uint64_t n = 1;
    while (!taken.insert(alias_candidate(reals[i], n)).second) ++n;
    out[i] = alias_candidate(reals[i], n);
  }
  return out;
}

// Blanks and dots spelling i in binary. An alias drops them, so names that
// differ only in them share the alias's letters and differ in its hash.
std::string filler(int i) {
  std::string out;
  for (; i > 0; i /= 2) out += i % 2 != 0 ? '.' : ' ';
  return out;
}

// `count` names "<stem><filler>.jpg" whose first candidate is `first_alias`:
// they compete for the same aliases.
std::vector<std::string> names_with_first_alias(const std::string& stem, const std::string& first_alias,
                                                size_t count) {
  std::vector<std::string> out;
  for (int i = 1; out.size() < count; ++i) {
    std::string real = stem + filler(i) + ".jpg";
    if (alias_candidate(real, 1) == first_alias) out.push_back(std::move(real));
  }
  return out;
}

TEST(DosNames, ManyNamesThatHashAlikeGetTheAliasesOfAPlainSearch) {
  // Groups whose aliases share their letters at each length of the base:
  // they meet at ~10 (three letters), ~100 (two) and ~1000 (one), where one
  // group's numbers are the others' taken ones.
  const struct Group {
    const char* stem;
    const char* first_alias;
    size_t count;
  } groups[] = {
      {"photo", "PHOT5C~1.JPG", 1050}, {"phoenix", "PHOE5C~1.JPG", 60}, {"phone", "PHON5C~1.JPG", 30},
      {"phase", "PHAS5C~1.JPG", 150},  {"pi", "PI5C~1.JPG", 12},        {"p", "P5C~1.JPG", 11},
  };
  std::vector<std::string> reals;
  for (const Group& g : groups) {
    const auto names = names_with_first_alias(g.stem, g.first_alias, g.count);
    reals.insert(reals.end(), names.begin(), names.end());
  }
  // Valid 8.3 names that are some of those candidates, in either case, and
  // a case clash among them.
  for (const char* real : {"phot5c~3.jpg", "PHO5C~12.JPG", "pho5c~13.JPG", "PH5C~105.JPG", "ph5c~105.jpg",
                           "P5C~1.JPG", "p5c~1000.jpg", "PI5C~2.JPG"}) {
    reals.emplace_back(real);
  }
  std::shuffle(reals.begin(), reals.end(), test_support::Random(7));
  const std::vector<std::string> got = assign_dos_names(reals);
  EXPECT_EQ(got, names_by_plain_search(reals));
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), got.size());
  // The groups really met at the shorter lengths.
  for (const char* alias : {"PHO5C~10.JPG", "PH5C~100.JPG", "P5C~1001.JPG"}) {
    EXPECT_NE(std::find(got.begin(), got.end(), alias), got.end()) << alias;
  }
}

TEST(DosNames, RandomDirectoriesGetTheAliasesOfAPlainSearch) {
  // Short random names from a small alphabet: many clash in case, share
  // their first letters, hash alike, or are valid 8.3 names that look like
  // aliases.
  const std::string alphabet = "aAbB~1.5 C";
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    test_support::Random random(seed);
    std::set<std::string> unique;
    const size_t count = 50 + random() % 1500;
    while (unique.size() < count) {
      std::string name;
      const size_t length = 1 + random() % 10;
      for (size_t k = 0; k < length; ++k) name += alphabet[random() % alphabet.size()];
      if (name != "." && name != "..") unique.insert(name);
    }
    std::vector<std::string> reals(unique.begin(), unique.end());
    std::shuffle(reals.begin(), reals.end(), random);
    EXPECT_EQ(assign_dos_names(reals), names_by_plain_search(reals)) << "seed " << seed;
  }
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
