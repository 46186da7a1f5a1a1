// The listing of a batch's files: the names a walk passes by, a tree deeper
// than any stack walked in a small one, a path too long for the system, a
// directory that cannot be read, and the mount points a walk stops at.
#include "quardel/batch_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/support/child_process.h"
#include "tests/support/file_faults.h"
#include "tests/support/temp_dir.h"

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

// The listing of `-r top` for encrypt, one line per file: its line when
// settled, "work <shown>" when it is left to its road.
std::string walk_of(const std::string& top) {
  Request request;
  request.command = Command::encrypt;
  request.recursive = true;
  request.files = {top};
  std::string lines;
  for (const BatchFile& file : batch_files(request)) {
    lines += file.settled ? file.settled->line : "work " + file.chosen.shown;
    lines += '\n';
  }
  return lines;
}

// Creates the empty file `name` in the directory open as `dir_fd`.
bool make_file_at(int dir_fd, const char* name) {
  const int fd = ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  return fd >= 0 && ::close(fd) == 0;
}

// A chain of `depth` directories named "d" below `top`, each holding a file
// "f", made and removed through descriptors, a level at a time, so that no
// call is given a path longer than the system takes. Removed with the
// directory `top` itself.
class DeepTree {
 public:
  DeepTree(const std::string& top, int depth) : top_(top) {
    if (::mkdir(top.c_str(), 0700) != 0) return;
    int dir = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 1; level <= depth && dir >= 0; ++level) {
      const bool made = make_file_at(dir, "f") && (level == depth || ::mkdirat(dir, "d", 0700) == 0);
      const int next = made && level < depth ? ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
      ::close(dir);
      dir = next;
      built_ = made && level == depth;
    }
  }
  // Takes each level's "d/d" up beside the top's "d", removes the emptied
  // "d" and gives the lifted one its name: two descriptors at most.
  ~DeepTree() {
    const int top = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return;
    for (;;) {
      const int d = ::openat(top, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (d < 0) break;
      const bool lifted = ::renameat(d, "d", top, "lifted") == 0;
      ::unlinkat(d, "f", 0);
      ::close(d);
      if (::unlinkat(top, "d", AT_REMOVEDIR) != 0) break;
      if (!lifted || ::renameat(top, "lifted", top, "d") != 0) break;
    }
    ::unlinkat(top, "f", 0);
    ::close(top);
    ::rmdir(top_.c_str());
  }
  DeepTree(const DeepTree&) = delete;
  DeepTree& operator=(const DeepTree&) = delete;

  [[nodiscard]] bool built() const { return built_; }

 private:
  std::string top_;
  bool built_ = false;
};

// Runs `body` on a thread of its own with a stack of `bytes`; false when no
// such thread could be started.
bool run_on_small_stack(size_t bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  const auto start = [](void* f) -> void* {
    (*static_cast<const std::function<void()>*>(f))();
    return nullptr;
  };
  const bool started = ::pthread_attr_setstacksize(&attr, bytes) == 0 &&
                       ::pthread_create(&thread, &attr, start, const_cast<std::function<void()>*>(&body)) == 0;
  ::pthread_attr_destroy(&attr);
  return started && ::pthread_join(thread, nullptr) == 0;
}

// A tree deeper than PATH_MAX allows paths for, walked on a 256 KiB stack
// (a walk that recursed once per level would overflow it some hundred
// levels down): every directory whose path the system takes is walked,
// each file below it listed, deepest first as the name order gives; the
// first directory too long is a failure line and is not entered; a file
// too long is a failure line too.
TEST(BatchFiles, AWalkOfATreeDeeperThanAnyPathOnASmallStackStopsAtTheLongestPath) {
  constexpr int kDepth = 3000;
  test_support::TempDir dir;
  const std::string top = dir / "d";
  const DeepTree tree(top, kDepth);
  ASSERT_TRUE(tree.built());

  const test_support::ChildEnd end = test_support::run_child([&top] {
    std::string lines;
    if (!run_on_small_stack(256 * 1024, [&] { lines = walk_of(top); })) return 2;
    return std::fwrite(lines.data(), 1, lines.size(), stdout) == lines.size() ? 0 : 3;
  });
  ASSERT_TRUE(end.exited_with(0)) << end;

  // Level k's directory is top + k-1 times "/d"; its file adds "/f".
  const size_t longest = PATH_MAX - 1;
  const auto dir_at = [&top](int level) {
    std::string path = top;
    for (int k = 1; k < level; ++k) path += "/d";
    return path;
  };
  int deepest_walked = 1;
  while (dir_at(deepest_walked + 1).size() <= longest) ++deepest_walked;
  std::string expected = "quardel.exe: " + dir_at(deepest_walked + 1) + ": the path is longer than 4095 bytes; not walked\n";
  for (int level = deepest_walked; level >= 1; --level) {
    const std::string file = dir_at(level) + "/f";
    expected += file.size() <= longest ? "work " + file + "\n"
                                       : "quardel.exe: " + file + ": the path is longer than 4095 bytes; unchanged\n";
  }
  EXPECT_EQ(end.output, expected);
  EXPECT_GT(deepest_walked, 2000);
}

// A directory whose open or listing fails in the walk gives its line, and
// the walk goes on past it.
TEST(BatchFiles, AFailedDirectoryReadInTheWalkGivesItsLine) {
  test_support::TempDir dir;
  const std::string tree = dir / "tree";
  ASSERT_EQ(::mkdir(tree.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((tree + "/sub").c_str(), 0700), 0);
  for (const char* name : {"/a.txt", "/sub/b.txt", "/z.txt"}) {
    ASSERT_TRUE(plat::File::open(tree + name, plat::FileMode::write)) << name;
  }
  struct Case {
    plat::FileOp op;
    int nth;
    std::string lines;
  };
  const std::vector<Case> cases = {
      {plat::FileOp::open, 0,
       "work " + tree + "/a.txt\nwork " + tree + "/sub/b.txt\nwork " + tree + "/z.txt\n"},
      {plat::FileOp::list, 1, "quardel.exe: " + tree + ": cannot read the directory: Input/output error\n"},
      {plat::FileOp::open, 1, "quardel.exe: " + tree + ": cannot read the directory: Input/output error\n"},
      {plat::FileOp::list, 2,
       "work " + tree + "/a.txt\nquardel.exe: " + tree +
           "/sub: cannot read the directory: Input/output error\nwork " + tree + "/z.txt\n"},
      {plat::FileOp::open, 2,
       "work " + tree + "/a.txt\nquardel.exe: " + tree +
           "/sub: cannot read the directory: Input/output error\nwork " + tree + "/z.txt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.op)) + " #" + std::to_string(c.nth));
    plat::fault::clear();
    plat::fault::fail_nth(c.op, c.nth);
    EXPECT_EQ(walk_of(tree), c.lines);
  }
}

// A walk stops at every mount point inside its tree, a bind mount of the
// same file system (of a directory outside the tree, or of the tree's own)
// as well as another file system, saying so. The mounts are made in a
// mount namespace of the child's own, gone with it.
TEST(BatchFiles, AWalkStopsAtABindMountOfTheSameFileSystem) {
  test_support::TempDir dir;
  const std::string tree = dir / "tree";
  for (const std::string& d : {tree, tree + "/inner", tree + "/bound", tree + "/again", dir / "outside"}) {
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0) << d;
  }
  for (const std::string& f : {tree + "/a.txt", tree + "/inner/b.txt", dir / "outside/c.txt"}) {
    ASSERT_TRUE(plat::File::open(f, plat::FileMode::write)) << f;
  }
  constexpr int kNoNamespace = 77, kNoPrivateRoot = 78, kNoBind = 79, kNoMountId = 80;
  const test_support::ChildEnd end = test_support::run_child([&] {
    if (::unshare(CLONE_NEWNS) != 0) return kNoNamespace;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kNoPrivateRoot;
    if (::mount((dir / "outside").c_str(), (tree + "/bound").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount((tree + "/inner").c_str(), (tree + "/again").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return kNoBind;
    }
    const plat::Result<plat::EntryStatus> status = plat::stat_entry(tree);
    if (!status || !status->mount_id) return kNoMountId;
    const std::string lines = walk_of(tree);
    return std::fwrite(lines.data(), 1, lines.size(), stdout) == lines.size() ? 0 : 3;
  });
  ASSERT_TRUE(end.exited()) << end;
  if (end.code == kNoNamespace) {
    GTEST_SKIP() << "no mount namespace of its own: the test bind-mounts only as root (CAP_SYS_ADMIN)";
  }
  if (end.code == kNoPrivateRoot) {
    GTEST_SKIP() << "/ is not a mount point that can be made private (a chroot?): a mount here "
                    "would reach the machine's other namespaces";
  }
  if (end.code == kNoBind) GTEST_SKIP() << "the kernel refused the bind mounts";
  if (end.code == kNoMountId) GTEST_SKIP() << "the kernel tells no mount id (before Linux 5.8)";
  ASSERT_EQ(end.code, 0);
  EXPECT_EQ(end.output,
            "work " + tree + "/a.txt\n" +
            "quardel.exe: " + tree + "/again: a mount point; skipped\n" +
            "quardel.exe: " + tree + "/bound: a mount point; skipped\n"
            "work " + tree + "/inner/b.txt\n");
}

}  // namespace
}  // namespace quardel
