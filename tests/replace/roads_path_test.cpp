// The roads over host paths, as the command line names files: temporaries
// named beside the file by the rules applied to its own name, shown beside
// the name given, the same refusals, and names already taken left alone.
#include "replace/roads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/chosen_file.h"
#include "replace/tempname.h"
#include "tests/replace/support/road_fixture.h"
#include "tests/support/samples.h"
#include "tests/support/state_home.h"
#include "tests/support/test_keys.h"

namespace {

namespace fs = std::filesystem;
using replace::Outcome;
using cipher_test::Bytes;

// Notes every name that stands in `dir` each time the road reports progress.
class WatchingProgress final : public replace::Progress {
 public:
  explicit WatchingProgress(std::string dir) : dir_(std::move(dir)) {}
  void step(replace::Step) override { look(); }
  void advance(uint64_t, uint64_t) override { look(); }
  std::set<std::string> seen;

 private:
  void look() {
    for (const std::string& name : cipher_test::list_dir(dir_)) seen.insert(name);
  }
  std::string dir_;
};

// Works in its own directory, current while the test runs, and names files
// as a command line does: relative to it.
class PathRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(before_); }

  [[nodiscard]] std::string at(const std::string& name) const { return dir_.path() + "/" + name; }

  replace::Result encrypt(const std::string& name, replace::Progress& progress) {
    const plat::Result<plat::ChosenFile> chosen = plat::choose_argument(name);
    if (!chosen) return {Outcome::failed, plat::describe("cannot find", name, chosen.status())};
    return replace::encrypt(*chosen, code_.key(), keys_.material(), progress);
  }
  replace::Result decode(const std::string& name, replace::Progress& progress) {
    const plat::Result<plat::ChosenFile> chosen = plat::choose_argument(name);
    if (!chosen) return {Outcome::failed, plat::describe("cannot find", name, chosen.status())};
    return replace::decode(*chosen, code_.key(), keys_.material(), progress);
  }

  fs::path before_;

  test_support::StateHome state_;
  cipher_test::TempDir dir_;
  test_support::TestKeys keys_ = test_support::seeded_keys(33);
  cipher_test::TestCode code_{"k3y!Z"};
  std::array<uint8_t, 6> offptr_ = code_.offptr;
};

TEST_F(PathRoads, RoundTripWithTheTemporariesNamedAfterTheFilesOwnName) {
  struct Case {
    std::string name;     // in a directory with a dot, which the rule must not cut at
    std::string compfle;  // what the rule makes of the file's own name
  };
  const std::vector<Case> cases = {
      {"notes.txt", "notes.$$$"},
      {"Notes for 2026.v2.txt", "Notes for 2026.$$$"},
      {"no extension", "no extension.$$$"},
      {".profile", ".$$$"},
  };
  ASSERT_TRUE(fs::create_directory(at("work.d")));
  const Bytes plain = test_support::text_sample(60000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "work.d/" + c.name;
    cipher_test::write_file(at(name), plain);
    WatchingProgress watch(at("work.d"));
    const replace::Result encrypted = encrypt(name, watch);
    ASSERT_EQ(encrypted.outcome, Outcome::done) << encrypted.what;
    EXPECT_EQ(cipher_test::read_file(at(name)), cipher_test::encrypted_by_rule(plain, keys_, offptr_));
    WatchingProgress back(at("work.d"));
    const replace::Result decoded = decode(name, back);
    ASSERT_EQ(decoded.outcome, Outcome::done) << decoded.what;
    EXPECT_EQ(cipher_test::read_file(at(name)), plain);

    // Only the file, its compfle (and that name's next candidates, for the
    // original's second name) and, encrypting, the cipher temporary ever
    // stood beside it.
    EXPECT_TRUE(watch.seen.contains(replace::kCipherTemp));
    for (const std::set<std::string>& seen : {watch.seen, back.seen}) {
      EXPECT_TRUE(seen.contains(c.compfle));
      for (const std::string& n : seen) {
        const bool candidate = n == c.name || n == replace::kCipherTemp ||
                               n.substr(0, c.compfle.size() - 2) == c.compfle.substr(0, c.compfle.size() - 2);
        EXPECT_TRUE(candidate) << n;
      }
    }
    EXPECT_EQ(cipher_test::list_dir(at("work.d")), std::vector<std::string>{c.name});
    EXPECT_EQ(cipher_test::list_dir(dir_.path()), std::vector<std::string>{"work.d"});
    ASSERT_TRUE(fs::remove(at(name)));
  }
  EXPECT_TRUE(state_.records().empty());
}

TEST_F(PathRoads, LinksSpecialFilesAndHardLinkedFilesAreRefusedByTheirNames) {
  cipher_test::TempDir outside;
  const Bytes theirs = test_support::text_sample(3000);
  cipher_test::write_file(outside / "target", theirs);
  cipher_test::write_file(at("linked"), theirs);
  ASSERT_EQ(::symlink((outside / "target").c_str(), at("link.txt").c_str()), 0);
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::link(at("linked").c_str(), at("second").c_str()), 0);
  ASSERT_TRUE(fs::create_directory(at("dir")));
  const std::vector<std::string> before = cipher_test::list_dir(dir_.path());
  struct Case {
    std::string name;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"link.txt", "link.txt is a symbolic link"},
      {"fifo", "fifo is a special file"},
      {"linked", "linked has more than one link"},
      {"dir", "cannot open dir: Is a directory"},
      {"absent", "cannot open absent: No such file or directory"},
  };
  for (const Case& c : cases) {
    for (bool encrypting : {true, false}) {
      SCOPED_TRACE(c.name + (encrypting ? " encrypt" : " decode"));
      cipher_test::RecordingProgress progress;
      const replace::Result result = encrypting ? encrypt(c.name, progress) : decode(c.name, progress);
      EXPECT_EQ(result.outcome, Outcome::failed);
      EXPECT_NE(result.what.find(c.says), std::string::npos) << result.what;
      EXPECT_FALSE(result.file_changed);
    }
  }
  EXPECT_EQ(cipher_test::list_dir(dir_.path()), before);
  EXPECT_EQ(cipher_test::read_file(outside / "target"), theirs);
  EXPECT_EQ(cipher_test::read_file(at("linked")), theirs);
  EXPECT_TRUE(state_.records().empty());
}

// Names of the user's under the temporaries' names are never opened,
// overwritten or deleted; free names beside them are used and shown beside
// the name given.
TEST_F(PathRoads, TakenTemporaryNamesBesideAHostPathAreLeftAlone) {
  const Bytes theirs = test_support::text_sample(777);
  const Bytes plain = test_support::binary_sample(30000);
  ASSERT_TRUE(fs::create_directory(at("sub")));
  cipher_test::write_file(at("sub/report.doc"), plain);
  cipher_test::write_file(at("sub/report.$$$"), theirs);
  cipher_test::write_file(at("sub/e$n$c$r$.tmp"), theirs);
  cipher_test::RecordingProgress progress;
  const replace::Result encrypted = encrypt("sub/report.doc", progress);
  ASSERT_EQ(encrypted.outcome, Outcome::done) << encrypted.what;
  const replace::Result decoded = decode("sub/report.doc", progress);
  ASSERT_EQ(decoded.outcome, Outcome::done) << decoded.what;
  EXPECT_EQ(cipher_test::read_file(at("sub/report.doc")), plain);
  for (const char* name : {"sub/report.$$$", "sub/e$n$c$r$.tmp"}) {
    EXPECT_EQ(cipher_test::read_file(at(name)), theirs) << name;
  }
  EXPECT_EQ(cipher_test::list_dir(at("sub")),
            (std::vector<std::string>{"e$n$c$r$.tmp", "report.$$$", "report.doc"}));

  // A temporary that cannot be made is named as the user named the file:
  // decoding's result goes under compfle's names, all taken here.
  ASSERT_EQ(encrypt("sub/report.doc", progress).outcome, Outcome::done);
  const Bytes encrypted_bytes = cipher_test::read_file(at("sub/report.doc"));
  for (int n = 1; n < replace::kTempCandidates; ++n) {
    cipher_test::write_file(at("sub/" + replace::temp_candidate("report.$$$", n)), theirs);
  }
  const replace::Result refused = decode("sub/report.doc", progress);
  EXPECT_EQ(refused.outcome, Outcome::failed);
  EXPECT_NE(refused.what.find("cannot create sub/report.$$$: File exists"), std::string::npos)
      << refused.what;
  EXPECT_EQ(cipher_test::read_file(at("sub/report.doc")), encrypted_bytes);
  EXPECT_EQ(cipher_test::list_dir(at("sub")).size(), 2u + replace::kTempCandidates);
  EXPECT_TRUE(state_.records().empty());
}

// The temporaries are named from the file's real name, beside its host path,
// and shown beside the name it was chosen by: a command-line argument or a
// DOS path whose last part may be an alias.
TEST(PathTemporaryNames, TheRulesApplyToTheRealNameAndShowBesideTheChosenName) {
  struct Case {
    plat::ChosenFile chosen;
    replace::Temporary compfle;
    replace::Temporary cipher_temp;
  };
  const auto chosen = [](std::string shown, std::string shown_dir, std::string host_dir, std::string real) {
    plat::ChosenFile c;
    c.shown = std::move(shown);
    c.shown_dir = std::move(shown_dir);
    c.host_path = (host_dir == "/" ? "" : host_dir) + "/" + real;
    c.host_dir = std::move(host_dir);
    c.real_name = std::move(real);
    return c;
  };
  const std::vector<Case> cases = {
      {chosen("../a.b/c.d.e", "../a.b/", "/home/u/a.b", "c.d.e"),
       {"../a.b/c.$$$", "/home/u/a.b/c.$$$"},
       {"../a.b/e$n$c$r$.tmp", "/home/u/a.b/e$n$c$r$.tmp"}},
      {chosen("notes", "", "/", "notes"), {"notes.$$$", "/notes.$$$"}, {"e$n$c$r$.tmp", "/e$n$c$r$.tmp"}},
      {chosen("C:\\WORK\\MYLO3A~1.TXT", "C:\\WORK\\", "/d/work", "My long notes.txt"),
       {"C:\\WORK\\My long notes.$$$", "/d/work/My long notes.$$$"},
       {"C:\\WORK\\e$n$c$r$.tmp", "/d/work/e$n$c$r$.tmp"}},
      {chosen("C:\\DIR.D\\FILE.TXT", "C:\\DIR.D\\", "/d/dir.d", "file.txt"),
       {"C:\\DIR.D\\file.$$$", "/d/dir.d/file.$$$"},
       {"C:\\DIR.D\\e$n$c$r$.tmp", "/d/dir.d/e$n$c$r$.tmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen.shown);
    const replace::Temporary compfle = replace::compfle_beside(c.chosen);
    EXPECT_EQ(compfle.shown, c.compfle.shown);
    EXPECT_EQ(compfle.host, c.compfle.host);
    const replace::Temporary cipher_temp = replace::cipher_temp_beside(c.chosen);
    EXPECT_EQ(cipher_temp.shown, c.cipher_temp.shown);
    EXPECT_EQ(cipher_temp.host, c.cipher_temp.host);
  }
}

}  // namespace
