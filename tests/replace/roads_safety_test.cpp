// The roads against the world around them: kills at random instants of a
// large file, other programs changing the file while it is worked on, a
// sticky directory, a mount point, a journal that cannot be written, a caller
// that stops the road, and the metadata the result keeps.
#include "replace/roads.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "replace/journal.h"
#include "replace/recovery.h"
#include "platform/dos.h"
#include "platform/file.h"
#include "tests/replace/support/roads.h"
#include "tests/support/child_process.h"
#include "tests/support/file_faults.h"
#include "tests/support/samples.h"

namespace {

using replace::Outcome;
using cipher_test::Bytes;
using cipher_test::kRoads;
using cipher_test::Road;
using cipher_test::road_name;

class Safety : public cipher_test::RoadTest {
 protected:
  // The road's journal and directory hold nothing of it any more.
  void expect_nothing_left(const std::string& label) const {
    EXPECT_EQ(cipher_test::list_dir(root()), user_files_) << label;
    EXPECT_TRUE(state_->records().empty()) << label << ": a journal record is left";
  }
};

// SIGKILL at random instants of a child working on a 3 MiB file: the chosen
// name is whole at every instant, and the recovery cleans up after it.
TEST_F(Safety, AKillAtARandomInstantLeavesTheNameWholeAndRecoveryCleansUp) {
  const Bytes large = test_support::text_sample(3 << 20);
  test_support::Random random(20261223);
  for (Road road : kRoads) {
    prepare(road, large);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run(road).outcome, Outcome::done);
    const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    for (int k = 0; k < 10; ++k) {
      prepare(road, large);
      // The child's time limit is the instant of the SIGKILL.
      const auto span = static_cast<uint32_t>(whole.count() * 11 / 10 + 1);
      const auto delay = std::chrono::milliseconds(random.below(span));
      const test_support::ChildEnd end =
          test_support::run_child([&] { return run(road).outcome == Outcome::done ? 0 : 1; }, delay);
      ASSERT_TRUE(end.exited() || end.how == test_support::ChildEnd::How::timed_out) << end;
      const std::string label = std::string(road_name(road)) + ", killed after " +
                                std::to_string(delay.count()) + " ms";
      expect_name_whole(label);
      expect_recovered(label);
    }
  }
}

// Another program's act at a chosen step of the road (before the step's
// operation), with the chosen file's name and another file of the user's.
struct Race {
  const char* label;
  plat::FileOp at;  // the step: the first operation of this kind ...
  int nth;          // ... counted from the road's start
  void (*act)(const std::string& chosen, const std::string& other);
};

void save_by_rename(const std::string& chosen, const std::string&) {
  cipher_test::write_file(chosen + ".new", Bytes{'n', 'e', 'w'});
  ASSERT_EQ(::rename((chosen + ".new").c_str(), chosen.c_str()), 0);
}

void append(const std::string& chosen, const std::string&) {
  const int fd = ::open(chosen.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "more", 4), 4);
  ::close(fd);
}

void swap_for_link(const std::string& chosen, const std::string& other) {
  const std::string link = chosen + ".lnk";
  ASSERT_EQ(::link(other.c_str(), link.c_str()), 0);
  ASSERT_EQ(::rename(link.c_str(), chosen.c_str()), 0);
}

void extra_link(const std::string& chosen, const std::string&) {
  ASSERT_EQ(::link(chosen.c_str(), (chosen + ".lnk").c_str()), 0);
}

const Race* g_race = nullptr;
int g_seen = 0;
std::string g_chosen, g_other;
void race_at_step(plat::FileOp op) {
  if (g_race == nullptr || op != g_race->at || ++g_seen != g_race->nth) return;
  const Race* race = g_race;
  g_race = nullptr;
  race->act(g_chosen, g_other);
}

TEST_F(Safety, AFileChangedWhileTheRoadRunsIsRolledBackWithNothingLost) {
  const Race races[] = {
      {"save by rename while compressing or deciphering", plat::FileOp::read, 2, save_by_rename},
      {"save by rename just before the commit", plat::FileOp::link, 1, save_by_rename},
      {"append while compressing or deciphering", plat::FileOp::read, 2, append},
      {"append just before the commit", plat::FileOp::link, 1, append},
      {"swapped for a link to another file", plat::FileOp::sync, 4, swap_for_link},
      {"given another link", plat::FileOp::sync, 4, extra_link},
  };
  const Bytes other = test_support::text_sample(5000);
  for (Road road : kRoads) {
    for (const Race& race : races) {
      const std::string label = std::string(road_name(road)) + ", " + race.label;
      SCOPED_TRACE(label);
      prepare(road, test_support::text_sample(200000));
      cipher_test::write_file(host("OTHER.TXT"), other);
      g_chosen = host(name_);
      g_other = host("OTHER.TXT");
      const Bytes expected_after = [&] {
        if (race.act == save_by_rename) return Bytes{'n', 'e', 'w'};
        if (race.act == swap_for_link) return other;
        Bytes b = before_;
        if (race.act == append) b.insert(b.end(), {'m', 'o', 'r', 'e'});
        return b;
      }();
      g_seen = 0;
      g_race = &race;
      plat::fault::set_observer(race_at_step);
      const replace::Result result = run(road);
      plat::fault::set_observer(nullptr);
      EXPECT_EQ(g_race, nullptr) << "the step never came";
      g_race = nullptr;
      EXPECT_EQ(result.outcome, Outcome::changed) << result.what;
      EXPECT_NE(result.what.find("changed while it was being"), std::string::npos) << result.what;
      EXPECT_EQ(cipher_test::read_file(host(name_)), expected_after);
      EXPECT_EQ(cipher_test::read_file(host("OTHER.TXT")), other);
      std::vector<std::string> now = cipher_test::list_dir(root());
      std::erase(now, "FILE.TXT.lnk");
      EXPECT_EQ(now, (std::vector<std::string>{"FILE.TXT", "OTHER.TXT"}));
      EXPECT_TRUE(state_->records().empty());
    }
  }
}

// The result's own name swapped for a link to another file of the user's
// just before the commit: that file is neither wiped nor moved onto the
// chosen name, and the chosen file stays as it was.
TEST_F(Safety, AResultSwappedForALinkToAnotherFileIsNotUsed) {
  const Bytes other = test_support::text_sample(5000);
  for (Road road : kRoads) {
    SCOPED_TRACE(road_name(road));
    prepare(road, test_support::text_sample(100000));
    cipher_test::write_file(host("OTHER.TXT"), other);
    g_chosen = host(road == Road::encrypt ? "e$n$c$r$.tmp" : "FILE.$$$");
    g_other = host("OTHER.TXT");
    const Race race{"result swapped", plat::FileOp::link, 1, swap_for_link};
    g_seen = 0;
    g_race = &race;
    plat::fault::set_observer(race_at_step);
    const replace::Result result = run(road);
    plat::fault::set_observer(nullptr);
    g_race = nullptr;
    EXPECT_EQ(result.outcome, Outcome::changed) << result.what;
    EXPECT_EQ(cipher_test::read_file(host(name_)), before_);
    EXPECT_EQ(cipher_test::read_file(host("OTHER.TXT")), other);
    EXPECT_EQ(cipher_test::read_file(g_chosen), other);  // the swapped name is left alone
    EXPECT_NE(result.what.find("left alone"), std::string::npos) << result.what;
    EXPECT_TRUE(state_->records().empty());
  }
}

class StopAfter final : public replace::Progress {
 public:
  explicit StopAfter(int polls) : polls_(polls) {}
  void step(replace::Step) override {}
  void advance(uint64_t, uint64_t) override {}
  bool stop_requested() override { return ++seen_ > polls_; }
  int seen_ = 0;

 private:
  int polls_;
};

TEST_F(Safety, AStopRequestedBeforeTheCommitRollsBackAndChangesNothing) {
  for (Road road : kRoads) {
    prepare(road, test_support::text_sample(600000));
    StopAfter never(1 << 30);
    ASSERT_EQ(run(road, never).outcome, Outcome::done);
    const int polls = never.seen_;
    ASSERT_GT(polls, 4);
    for (int at : {0, 1, polls / 2, polls - 1}) {
      const std::string label = std::string(road_name(road)) + ", stop at poll " + std::to_string(at);
      prepare(road, test_support::text_sample(600000));
      StopAfter stop(at);
      const replace::Result result = run(road, stop);
      EXPECT_EQ(result.outcome, Outcome::cancelled) << label << ": " << result.what;
      EXPECT_EQ(cipher_test::read_file(host(name_)), before_) << label;
      expect_nothing_left(label);
    }
  }
}

TEST_F(Safety, AJournalThatCannotBeWrittenRefusesTheRoadAndTouchesNothing) {
  const std::string blocker = state_->path() + "/quardel";
  for (Road road : kRoads) {
    prepare(road, test_support::text_sample(3000));
    cipher_test::write_file(blocker, Bytes{'x'});  // a file where the directory belongs
    const replace::Result result = run(road);
    ASSERT_EQ(::unlink(blocker.c_str()), 0);
    EXPECT_EQ(result.outcome, Outcome::failed);
    EXPECT_NE(result.what.find("cannot write the journal"), std::string::npos) << result.what;
    EXPECT_FALSE(result.file_changed);
    EXPECT_EQ(cipher_test::read_file(host(name_)), before_);
    EXPECT_EQ(cipher_test::list_dir(root()), user_files_);
  }
}

TEST_F(Safety, TheJournalDirectoryIsPrivateAndEmptyAfterARoad) {
  prepare(Road::encrypt, test_support::text_sample(3000));
  ASSERT_EQ(run(Road::encrypt).outcome, Outcome::done);
  struct stat st {};
  ASSERT_EQ(::stat(state_->journal().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(state_->records().empty());
}

// Runs `work` in a child as user and group nobody (with `groups` as its
// supplementary groups); its exit status, or -1.
int as_nobody(const std::vector<gid_t>& groups, const std::function<int()>& work) {
  const test_support::ChildEnd end = test_support::run_child([&] {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      return 90;
    }
    return work();
  });
  return end.exited() ? end.code : -1;
}

// In a sticky directory another user's writable file cannot be replaced:
// the road fails before the commit, with the file and directory as they were.
TEST_F(Safety, ARenameRefusedInAStickyDirectoryLeavesTheFileUnchanged) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user's";
  for (Road road : kRoads) {
    prepare(road, test_support::text_sample(20000));
    ASSERT_EQ(::chmod(root().c_str(), 01777), 0);
    ASSERT_EQ(::chown(host(name_).c_str(), 1234, 1234), 0);
    ASSERT_EQ(::chmod(host(name_).c_str(), 0666), 0);
    ASSERT_EQ(::chown(state_->path().c_str(), 65534, 65534), 0);
    const int status = as_nobody({}, [&] {
      const replace::Result r = run(road);
      if (r.outcome != Outcome::failed || r.file_changed) return 1;
      return r.what.find("Operation not permitted") != std::string::npos ? 0 : 2;
    });
    ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
    EXPECT_EQ(status, 0) << road_name(road);
    EXPECT_EQ(cipher_test::read_file(host(name_)), before_);
    EXPECT_EQ(cipher_test::list_dir(root()), user_files_);
    EXPECT_TRUE(state_->records().empty());
  }
}

// A non-root user keeps the file's group when they belong to it; a group
// they cannot give the result gets no permission bits on it.
TEST_F(Safety, TheResultKeepsAGroupTheUserBelongsTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up files of another user's";
  struct Case {
    std::vector<gid_t> groups;
    gid_t file_group;
    gid_t want_group;
    mode_t want_mode;
  };
  const Case cases[] = {{{4321}, 4321, 4321, 0640}, {{}, 4321, 65534, 0600}};
  ASSERT_EQ(::chown(root().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(state_->path().c_str(), 65534, 65534), 0);
  for (const Case& c : cases) {
    prepare(Road::encrypt, test_support::text_sample(4000));
    ASSERT_EQ(::chown(host(name_).c_str(), 65534, c.file_group), 0);
    ASSERT_EQ(::chmod(host(name_).c_str(), 0640), 0);
    EXPECT_EQ(as_nobody(c.groups, [&] { return run(Road::encrypt).outcome == Outcome::done ? 0 : 1; }), 0);
    struct stat st {};
    ASSERT_EQ(::stat(host(name_).c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, c.want_group);
    EXPECT_EQ(st.st_mode & 07777, c.want_mode);
  }
}

TEST_F(Safety, TheResultKeepsExtendedAttributesAndTheAcl) {
  prepare(Road::encrypt, test_support::text_sample(4000));
  const std::string chosen = host(name_);
  if (::setxattr(chosen.c_str(), "user.note", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "the temporary directory's file system takes no user attributes";
  }
  // An ACL granting user 1234 read access: version 2, then entries of tag,
  // permissions and id (owner, named user, group, mask, other).
  const uint32_t acl[] = {2,          0x0001 | (6u << 16), 0xFFFFFFFF, 0x0002 | (4u << 16), 1234,
                          0x0004 | (4u << 16), 0xFFFFFFFF, 0x0010 | (4u << 16), 0xFFFFFFFF,
                          0x0020 | (0u << 16), 0xFFFFFFFF};
  const bool has_acl = ::setxattr(chosen.c_str(), "system.posix_acl_access", acl, sizeof acl, 0) == 0;
  for (Road road : kRoads) {
    SCOPED_TRACE(road_name(road));
    ASSERT_EQ(run(road).outcome, Outcome::done);
    char value[16] = {};
    EXPECT_EQ(::getxattr(chosen.c_str(), "user.note", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
    if (has_acl) {
      uint8_t got[sizeof acl] = {};
      EXPECT_EQ(::getxattr(chosen.c_str(), "system.posix_acl_access", got, sizeof got),
                static_cast<ssize_t>(sizeof acl));
      EXPECT_EQ(std::memcmp(got, acl, sizeof acl), 0);
    }
  }
}

// A file in a directory whose name has a dot and which is a mount point:
// every temporary stays in the file's own directory, so no rename crosses
// file systems. Needs a mount namespace of its own (root, or a machine that
// lets the tests make one).
TEST_F(Safety, AFileUnderADottedMountPointKeepsItsTemporariesBesideIt) {
  const std::string sub = host("dir.d");
  ASSERT_TRUE(std::filesystem::create_directory(sub));
  const Bytes plain = test_support::text_sample(30000);
  // The step that the machine refused, as the child's exit status.
  constexpr int kNoNamespace = 77, kNoPrivateRoot = 78, kNoTmpfs = 79;
  const test_support::ChildEnd end = test_support::run_child([&] {
    if (::unshare(CLONE_NEWNS) != 0) return kNoNamespace;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kNoPrivateRoot;
    if (::mount("quardel-test", sub.c_str(), "tmpfs", 0, "size=4m") != 0) return kNoTmpfs;
    int code = 0;
    cipher_test::write_file(sub + "/file.txt", plain);
    if (!dos::map_drives({{'C', root(), sub}})) return 10;
    cipher_test::RecordingProgress progress;
    const char* fname = "C:\\DIR.D\\FILE.TXT";
    if (cipher_test::run_road(Road::encrypt, fname, {offptr_, code_.code}, keys_.material(), progress).outcome != Outcome::done) {
      code |= 1;
    }
    if (cipher_test::decode_in_memory(cipher_test::read_file(sub + "/file.txt"), keys_, offptr_) != plain) code |= 2;
    if (cipher_test::run_road(Road::decode, fname, {offptr_, code_.code}, keys_.material(), progress).outcome != Outcome::done) {
      code |= 4;
    }
    if (cipher_test::read_file(sub + "/file.txt") != plain) code |= 8;
    if (cipher_test::list_dir(sub) != std::vector<std::string>{"file.txt"}) code |= 16;
    if (cipher_test::list_dir(root()) != std::vector<std::string>{"dir.d"}) code |= 32;
    return code;
  });
  ASSERT_TRUE(end.exited()) << end;
  if (end.code == kNoNamespace) {
    GTEST_SKIP() << "no mount namespace of its own: the test mounts a file system only as root "
                    "(CAP_SYS_ADMIN)";
  }
  if (end.code == kNoPrivateRoot) {
    GTEST_SKIP() << "/ is not a mount point that can be made private (a chroot?): a mount here "
                    "would reach the machine's other namespaces";
  }
  if (end.code == kNoTmpfs) GTEST_SKIP() << "the kernel refused to mount a tmpfs for the test";
  EXPECT_EQ(end.code, 0) << "failed checks (bits): " << end.code;
}

// A file in a dotted directory keeps its temporaries in that directory, not
// in the parent the name rule would give: seen where a crash leaves them.
TEST_F(Safety, AFileInADottedDirectoryKeepsEveryTemporaryThere) {
  const std::string sub = host("dir.d");
  ASSERT_TRUE(std::filesystem::create_directory(sub));
  ASSERT_TRUE(dos::map_drives({{'C', root(), sub}}));
  cipher_test::write_file(sub + "/file.txt", test_support::text_sample(25000));
  const std::optional<replace::Result> result = cipher_test::run_in_child([&] {
    plat::fault::set_observer([](plat::FileOp op) {
      if (op == plat::FileOp::rename) ::_exit(0);
    });
    cipher_test::RecordingProgress progress;
    return cipher_test::run_road(Road::encrypt, "C:\\DIR.D\\FILE.TXT", {offptr_, code_.code}, keys_.material(), progress);
  });
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(cipher_test::list_dir(root()), std::vector<std::string>{"dir.d"});
  const std::vector<std::string> beside = cipher_test::list_dir(sub);
  // The result and the original's second name, named from the real name.
  EXPECT_EQ(beside, (std::vector<std::string>{"e$n$c$r$.tmp", "file.$$$", "file.txt"}));
  const std::vector<replace::Recovery> found = replace::recover_interrupted();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].action, replace::Recovered::rolled_back);
  EXPECT_EQ(cipher_test::list_dir(sub), std::vector<std::string>{"file.txt"});
}

// The recovery touches only files that are still the record's own: a
// temporary's name that holds another file by the next start is left alone.
TEST_F(Safety, RecoveryLeavesANameThatHoldsAnotherFileAlone) {
  prepare(Road::encrypt, test_support::text_sample(40000));
  const std::optional<replace::Result> result = cipher_test::run_in_child([&] {
    plat::fault::set_observer([](plat::FileOp op) {
      if (op == plat::FileOp::link) ::_exit(0);
    });
    return run(Road::encrypt);
  });
  EXPECT_FALSE(result.has_value());
  const Bytes theirs = test_support::text_sample(321);
  cipher_test::write_file(host("THEIRS"), theirs);
  ASSERT_EQ(::rename(host("THEIRS").c_str(), host("e$n$c$r$.tmp").c_str()), 0);
  const std::vector<replace::Recovery> found = replace::recover_interrupted();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].action, replace::Recovered::rolled_back);
  EXPECT_TRUE(found[0].cleaned.empty());
  ASSERT_EQ(found[0].left.size(), 1u);
  EXPECT_EQ(found[0].left[0].rfind("e$n$c$r$.tmp", 0), 0u) << found[0].left[0];
  EXPECT_EQ(cipher_test::read_file(host("e$n$c$r$.tmp")), theirs);
  EXPECT_EQ(cipher_test::read_file(host(name_)), before_);
}

// File systems without hard links (vfat, some FUSE file systems) refuse the
// original's second name with one of these; any other error still refuses
// the road.
struct LinkRefusal {
  int error;
  bool goes_on;
};
constexpr LinkRefusal kLinkRefusals[] = {{EPERM, true}, {EOPNOTSUPP, true}, {ENOSYS, true},
                                         {EIO, false}};

// Without a second name the result still replaces the file in one rename,
// and the original's data is wiped through the descriptor the road holds.
TEST_F(Safety, WithoutHardLinksTheOriginalIsWipedThroughItsDescriptor) {
  for (Road road : kRoads) {
    for (const LinkRefusal& refusal : kLinkRefusals) {
      const std::string label = std::string(road_name(road)) + ", link refused with " + std::strerror(refusal.error);
      SCOPED_TRACE(label);
      prepare(road, test_support::text_sample(60000));
      const int original = ::open(host(name_).c_str(), O_RDONLY);
      ASSERT_GE(original, 0);
      plat::fault::fail_nth(plat::FileOp::link, 1, refusal.error);
      const replace::Result result = run(road);
      plat::fault::clear();
      Bytes old(before_.size());
      const ssize_t got = ::pread(original, old.data(), old.size(), 0);
      ::close(original);
      ASSERT_EQ(got, static_cast<ssize_t>(old.size()));
      if (refusal.goes_on) {
        EXPECT_EQ(result.outcome, Outcome::done) << result.what;
        EXPECT_TRUE(complete_data(cipher_test::read_file(host(name_))));
        EXPECT_TRUE(cipher_test::all_wipe_pattern(old)) << "the original's data is still there";
      } else {
        EXPECT_EQ(result.outcome, Outcome::failed);
        EXPECT_NE(result.what.find("cannot make a second name"), std::string::npos) << result.what;
        EXPECT_EQ(cipher_test::read_file(host(name_)), before_);
        EXPECT_EQ(old, before_);
      }
      expect_safe(result, label);
      expect_nothing_left(label);
    }
  }
}

int g_ops = 0;
int g_crash_op = 0;
void crash_at_op(plat::FileOp) {
  if (++g_ops == g_crash_op) ::_exit(0);
}

// A crash at any operation of a road whose original gets no second name:
// the name holds the original or the result, and the recovery removes every
// temporary, and says, where the result is in place, that the original's
// old blocks may not have been wiped.
TEST_F(Safety, WithoutHardLinksACrashAtAnyOperationLeavesTheNameWhole) {
  make_journal_dir();
  for (Road road : kRoads) {
    prepare(road, test_support::binary_sample(40000));
    forget_journal();
    g_ops = 0;
    g_crash_op = 0;
    plat::fault::fail_nth(plat::FileOp::link, 1, EPERM);
    plat::fault::set_observer(crash_at_op);
    ASSERT_EQ(run(road).outcome, Outcome::done);
    plat::fault::set_observer(nullptr);
    plat::fault::clear();
    const int total = g_ops;
    int finished = 0;
    for (int n = 1; n <= total; ++n) {
      const std::string label = std::string(road_name(road)) + ", crash at #" + std::to_string(n);
      SCOPED_TRACE(label);
      prepare(road, test_support::binary_sample(40000));
      forget_journal();
      const std::optional<replace::Result> result = cipher_test::run_in_child([&] {
        g_ops = 0;
        g_crash_op = n;
        plat::fault::fail_nth(plat::FileOp::link, 1, EPERM);
        plat::fault::set_observer(crash_at_op);
        return run(road);
      });
      EXPECT_FALSE(result.has_value());
      expect_name_whole(label);
      const bool in_place = cipher_test::read_file(host(name_)) != before_;
      const std::vector<replace::Recovery> found = replace::recover_interrupted();
      EXPECT_EQ(cipher_test::list_dir(root()), user_files_);
      EXPECT_TRUE(state_->records().empty());
      if (found.empty()) continue;  // the record was cut short at its birth, or cleared
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].action, in_place ? replace::Recovered::finished : replace::Recovered::rolled_back);
      if (in_place) {
        ++finished;
        ASSERT_EQ(found[0].left.size(), 1u);
        EXPECT_NE(found[0].left[0].find("may not have been wiped"), std::string::npos) << found[0].left[0];
      } else {
        EXPECT_TRUE(found[0].left.empty());
      }
    }
    EXPECT_GT(finished, 0) << "no crash fell between the rename and the journal's end";
  }
}

// Another program appends to the original in the instant before the rename,
// when it has no second name: the result is in place, and the original as it
// is now is kept under a temporary name the notice gives.
TEST_F(Safety, WithoutHardLinksAChangeAtTheLastInstantKeepsACopyOfTheOriginal) {
  for (Road road : kRoads) {
    SCOPED_TRACE(road_name(road));
    prepare(road, test_support::text_sample(50000));
    g_chosen = host(name_);
    const Race race{"append at the rename", plat::FileOp::rename, 1, append};
    g_seen = 0;
    g_race = &race;
    plat::fault::fail_nth(plat::FileOp::link, 1, EPERM);
    plat::fault::set_observer(race_at_step);
    const replace::Result result = run(road);
    plat::fault::set_observer(nullptr);
    plat::fault::clear();
    EXPECT_EQ(g_race, nullptr) << "the step never came";
    g_race = nullptr;
    EXPECT_EQ(result.outcome, Outcome::failed) << result.what;
    EXPECT_TRUE(result.file_changed);
    const std::string copy = road == Road::encrypt ? "FILE.$$$" : "e$n$c$r$.tmp";
    EXPECT_NE(result.what.find("kept as C:\\" + copy), std::string::npos) << result.what;
    EXPECT_TRUE(complete_data(cipher_test::read_file(host(name_))));
    Bytes appended = before_;
    appended.insert(appended.end(), {'m', 'o', 'r', 'e'});
    EXPECT_EQ(cipher_test::read_file(host(copy)), appended);
    EXPECT_TRUE(state_->records().empty());
  }
}

// Records of the earlier layout, in which encrypting wrote the compressed
// plain text to ".$$$" before enciphering it into "e$n$c$r$.tmp", are still
// rolled back with both temporaries wiped and removed.
TEST_F(Safety, RecoveryRollsBackARecordOfTheEarlierTwoTemporaryLayout) {
  prepare(Road::encrypt, test_support::text_sample(30000));
  plat::Result<plat::File> chosen = plat::File::open(host(name_), plat::FileMode::read);
  ASSERT_TRUE(chosen);
  plat::Result<replace::journal::Writer> begun =
      replace::journal::Writer::begin(true, "C:\\" + name_, host(name_), *chosen);
  ASSERT_TRUE(begun);
  std::optional<replace::journal::Writer> writer(std::move(*begun));
  for (const auto& [role, name] : {std::pair{replace::journal::Role::compfle, "FILE.$$$"},
                                   std::pair{replace::journal::Role::cipher_temp, "e$n$c$r$.tmp"}}) {
    ASSERT_TRUE(writer->planned(role, host(name)));
    cipher_test::write_file(host(name), test_support::text_sample(20000));  // data derived from the plain text
    plat::Result<plat::File> temp = plat::File::open(host(name), plat::FileMode::read);
    ASSERT_TRUE(temp);
    ASSERT_TRUE(writer->created(role, host(name), *temp));
  }
  writer.reset();  // as a crash leaves it: the record stays, unlocked
  const std::vector<replace::Recovery> found = replace::recover_interrupted();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].action, replace::Recovered::rolled_back);
  EXPECT_EQ(found[0].cleaned, (std::vector<std::string>{"FILE.$$$", "e$n$c$r$.tmp"}));
  expect_nothing_left("after the recovery");
  EXPECT_EQ(cipher_test::read_file(host(name_)), before_);
}

// A record that a running road holds is not recovered by a second program.
TEST_F(Safety, RecoverySkipsTheRecordOfARunningRoad) {
  prepare(Road::encrypt, test_support::text_sample(40000));
  static std::vector<replace::Recovery> seen;
  seen.clear();
  static bool asked = false;
  asked = false;
  plat::fault::set_observer([](plat::FileOp op) {
    if (op == plat::FileOp::link && !asked) {
      asked = true;
      seen = replace::recover_interrupted();
    }
  });
  const replace::Result result = run(Road::encrypt);
  plat::fault::set_observer(nullptr);
  EXPECT_TRUE(asked);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(result.outcome, Outcome::done) << result.what;
  expect_nothing_left("after the road");
}

}  // namespace
