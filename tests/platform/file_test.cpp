// Tests of the checked host file layer: open modes, the refusal of links and
// special files, short reads and writes, and the fault hook.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "tests/support/file_faults.h"

namespace {

namespace fs = std::filesystem;
using plat::File;
using plat::FileMode;
using plat::FileOp;

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's in this buffer, so the string must be modifiable
    // and holds the real path afterwards.
    std::string tmpl = (fs::temp_directory_path() / "file_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  // remove_all deletes symbolic links themselves without following them, so the links the tests
  // leave behind don't lead it out of the directory.
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Writes through iostreams and not through plat::File, so preparing a file passes no fault hook
  // and doesn't disturb the counts. The name may contain a subdirectory if it exists.
  void put(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::string get(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Waits until a file written now is stamped later than `t`. File times
  // come from a clock that may move in steps of the kernel's tick (up to
  // 10 ms), so a fixed pause may end within the step it began in.
  void wait_for_file_times_after(const struct timespec& t) const {
    const std::string scratch = path("clock");
    struct stat st {};
    for (;;) {
      put("clock", "x");
      ASSERT_EQ(::stat(scratch.c_str(), &st), 0);
      if (st.st_mtim.tv_sec > t.tv_sec || (st.st_mtim.tv_sec == t.tv_sec && st.st_mtim.tv_nsec > t.tv_nsec)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Taken away so that the scratch file can't turn up in what a test finds in the directory.
    fs::remove(scratch);
  }

  fs::path dir_;
};

// The span doesn't own its bytes. Passing bytes_of("new") straight to a call works because the
// temporary string lives until the full expression ends; keeping the span from a temporary would
// leave it dangling.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Reads from the current position, not from the start, and at most 4096 bytes, so seek back first
// after a write and keep test files small. A failed read is recorded as a test failure and gives
// an empty string.
std::string read_all(File& f) {
  std::vector<uint8_t> buf(4096);
  const plat::Result<size_t> n = f.read_full(buf);
  EXPECT_TRUE(n);
  return {buf.begin(), buf.begin() + static_cast<ptrdiff_t>(n ? *n : 0)};
}

TEST_F(FileTest, ReadModeReadsAnExistingFileAndRefusesAMissingOne) {
  put("a.txt", "hello");
  auto f = File::open(path("a.txt"), FileMode::read);
  ASSERT_TRUE(f);
  EXPECT_EQ(read_all(*f), "hello");
  // The size is that of the whole file and doesn't depend on the position, which the read before
  // has moved to the end.
  EXPECT_EQ(*f->size(), 5u);
  EXPECT_TRUE(f->close());
  EXPECT_FALSE(f->is_open());

  const auto missing = File::open(path("missing"), FileMode::read);
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.status(), (plat::Status{FileOp::open, ENOENT}));
}

TEST_F(FileTest, WriteModeCreatesOrTruncates) {
  // Longer than the new text, so a file opened without being truncated would show leftover bytes
  // after "new".
  put("t.txt", "a long old content");
  {
    auto f = File::open(path("t.txt"), FileMode::write);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write(bytes_of("new")));
    ASSERT_TRUE(f->close());
  }
  EXPECT_EQ(get("t.txt"), "new");
  auto g = File::open(path("fresh.txt"), FileMode::write);
  ASSERT_TRUE(g);
  ASSERT_TRUE(g->close());
  EXPECT_TRUE(fs::exists(path("fresh.txt")));
}

// Starting the write-back early changes nothing the file holds, and a
// range past its end, or one the file system cannot start, is no failure.
TEST_F(FileTest, StartingTheWriteBackChangesNothingAndIsNeverAFailureOfItsOwn) {
  auto file = File::open(path("early.bin"), FileMode::write);
  ASSERT_TRUE(file);
  // Large enough for ranges inside, across and up to the end. The second call below starts at
  // 100000 and asks for 1048576 bytes, far beyond the 300000 written.
  const std::string data(300000, 'Z');
  ASSERT_TRUE(file->write(bytes_of(data)));
  EXPECT_TRUE(file->start_writeback(0, data.size()));
  EXPECT_TRUE(file->start_writeback(100000, 1 << 20));  // past the end
  EXPECT_TRUE(file->start_writeback(0, 0));             // to the end
  // Starting the write-back is no promise that the data is on disk, so the sync still has to be
  // made and still has to succeed.
  ASSERT_TRUE(file->sync());
  ASSERT_TRUE(file->close());
  EXPECT_EQ(get("early.bin"), data);
}

TEST_F(FileTest, UpdateModeOverwritesInPlaceWithoutTruncating) {
  put("u.bin", "0123456789");
  auto f = File::open(path("u.bin"), FileMode::update);
  ASSERT_TRUE(f);
  // Two bytes at offset 3 replace the digits 3 and 4, leaving "012", "xy" and "56789"; the length
  // stays at ten.
  ASSERT_TRUE(f->seek(3));
  ASSERT_TRUE(f->write(bytes_of("xy")));
  // Reading and writing share one file position, which stands at 5 after the write.
  ASSERT_TRUE(f->seek(0));
  EXPECT_EQ(read_all(*f), "012xy56789");
  ASSERT_TRUE(f->close());
  // Update mode needs an existing file and doesn't create one.
  EXPECT_FALSE(File::open(path("none.bin"), FileMode::update));
}

TEST_F(FileTest, CreateNewIsPrivateAndRefusesExistingNamesAndLinks) {
  auto f = File::open(path("new.tmp"), FileMode::create_new);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->close());
  struct stat st {};
  ASSERT_EQ(::stat(path("new.tmp").c_str(), &st), 0);
  // Other users get no access from the moment the file exists, so its contents can't be read
  // before the final permissions are set.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto again = File::open(path("new.tmp"), FileMode::create_new);
  EXPECT_FALSE(again);
  EXPECT_EQ(again.status().error, EEXIST);

  // A dangling link must not be followed to create its target.
  fs::create_symlink(path("target"), path("link"));
  EXPECT_FALSE(File::open(path("link"), FileMode::create_new));
  EXPECT_FALSE(fs::exists(path("target")));
}

TEST_F(FileTest, ReadAndUpdateRefuseEverythingButRegularFiles) {
  put("real", "data");
  fs::create_symlink(path("real"), path("link"));
  fs::create_directory(path("sub"));
  // Nothing has the other end of this FIFO open, so an ordinary blocking open for reading would
  // wait forever and hang the test.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  const std::pair<const char*, plat::Refusal> cases[] = {
      {"link", plat::Refusal::link}, {"sub", plat::Refusal::directory}, {"fifo", plat::Refusal::special_file}};
  // The same refusals must hold in both modes, since either could otherwise reach a link's target
  // or block on a FIFO.
  for (const FileMode mode : {FileMode::read, FileMode::update}) {
    for (const auto& [name, refusal] : cases) {
      SCOPED_TRACE(name);
      const plat::Result<File> opened = File::open(path(name), mode);  // the FIFO must not block either
      EXPECT_FALSE(opened);
      EXPECT_EQ(opened.status().refusal, refusal);
      EXPECT_EQ(opened.status().op, FileOp::open);
    }
  }
  // A character device falls under the same refusal as a FIFO, though it would open without
  // blocking.
  EXPECT_EQ(File::open("/dev/null", FileMode::read).status().refusal, plat::Refusal::special_file);
  // A name that is simply missing is the system's failure, no refusal.
  EXPECT_EQ(File::open(path("absent"), FileMode::read).status(), (plat::Status{FileOp::open, ENOENT}));
}

TEST_F(FileTest, WriteModeRefusesLinksFifosAndDirectoriesWithoutTruncating) {
  // The link points at this file, so an open that followed it and truncated would empty "data";
  // the last check would notice.
  put("real", "data");
  fs::create_symlink(path("real"), path("link"));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_directory(path("sub"));
  const std::pair<const char*, plat::Refusal> cases[] = {
      {"link", plat::Refusal::link}, {"fifo", plat::Refusal::special_file}, {"sub", plat::Refusal::directory}};
  for (const auto& [name, refusal] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(File::open(path(name), FileMode::write).status().refusal, refusal);
  }
  EXPECT_EQ(get("real"), "data");
}

// Every message words a failure the same way, and a refusal by what the
// name holds.
TEST(Describe, WordsTheNameAndTheReasonOrTheRefusal) {
  // The wording depends on the refusal, not on the error number alone: ELOOP with Refusal::link
  // names the symbolic link, while plain ELOOP gives the system's text. A directory also gets the
  // system's text. The verb comes from the caller, so a write failure still reads "cannot open",
  // and a status without an error adds no reason.
  const struct {
    plat::Status status;
    const char* says;
  } cases[] = {
      {{FileOp::open, ENOENT}, "cannot open notes.txt: No such file or directory"},
      {{FileOp::write, ENOSPC}, "cannot open notes.txt: No space left on device"},
      {{}, "cannot open notes.txt"},
      {{FileOp::open, ELOOP, plat::Refusal::link}, "notes.txt is a symbolic link, not a regular file"},
      {{FileOp::open, EINVAL, plat::Refusal::special_file}, "notes.txt is a special file, not a regular file"},
      {{FileOp::open, EISDIR, plat::Refusal::directory}, "cannot open notes.txt: Is a directory"},
      {{FileOp::open, ELOOP}, "cannot open notes.txt: Too many levels of symbolic links"},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::describe("cannot open", "notes.txt", c.status), c.says);
}

TEST_F(FileTest, ReadFullStopsAtTheEndAndPlainReadReturnsZeroThere) {
  put("s", "abc");
  auto f = File::open(path("s"), FileMode::read);
  ASSERT_TRUE(f);
  // Bigger than the file, so read_full must meet the end. It reports the 3 bytes as a success, and
  // a plain read after that returns 0, which means the end and not a failure.
  std::vector<uint8_t> buf(10);
  EXPECT_EQ(*f->read_full(buf), 3u);
  EXPECT_EQ(*f->read(buf), 0u);
}

TEST_F(FileTest, CloseReportsASecondCloseAsAFailure) {
  put("c", "x");
  auto f = File::open(path("c"), FileMode::read);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->close());
  // The first close gives up the descriptor, so the second finds none and reports EBADF. It must
  // not reach the system with the old number, which another file could have by then.
  EXPECT_EQ(f->close(), (plat::Status{FileOp::close, EBADF}));
}

TEST_F(FileTest, MovedFromHandleIsEmptyAndTheNewOwnerCanRead) {
  put("m", "moved");
  auto f = File::open(path("m"), FileMode::read);
  ASSERT_TRUE(f);
  // Ownership of the descriptor moves to the new object. The Result still holds a File, but an
  // empty one, so just one of the two will close it.
  File owner = std::move(*f);
  EXPECT_FALSE(f->is_open());
  EXPECT_EQ(read_all(owner), "moved");
}

TEST_F(FileTest, RemoveRenameAndSyncDirReportFailures) {
  put("a", "1");
  put("b", "2");
  // The target exists already, and renaming replaces it: "b" then holds the text of "a". The later
  // failures follow from the steps before them, since "a" has gone and "b" is removed just once.
  EXPECT_TRUE(plat::rename_file(path("a"), path("b")));
  EXPECT_EQ(get("b"), "1");
  EXPECT_FALSE(fs::exists(path("a")));
  EXPECT_FALSE(plat::rename_file(path("a"), path("c")));
  EXPECT_TRUE(plat::sync_dir(dir_.string()));
  EXPECT_FALSE(plat::sync_dir(path("nodir")));
  EXPECT_TRUE(plat::remove_file(path("b")));
  EXPECT_FALSE(plat::remove_file(path("b")));
}

TEST_F(FileTest, FaultHookFailsTheNthWriteWithNoSpaceAndCountsEveryWrite) {
  auto f = File::open(path("w"), FileMode::write);
  ASSERT_TRUE(f);
  // Armed after the open, and counting just the writes that follow, so the third write below is
  // the one to fail.
  plat::fault::fail_nth(FileOp::write, 3);
  EXPECT_TRUE(f->write(bytes_of("1")));
  EXPECT_TRUE(f->write(bytes_of("2")));
  EXPECT_EQ(f->write(bytes_of("3")), (plat::Status{FileOp::write, ENOSPC}));
  EXPECT_TRUE(f->write(bytes_of("4")));  // only the nth fails
  // The failed write is counted too, although it leaves no byte in the file: the text below is
  // "124" with no gap where "3" would have been.
  EXPECT_EQ(plat::fault::count(FileOp::write), 4);
  ASSERT_TRUE(f->close());
  EXPECT_EQ(get("w"), "124");
}

TEST_F(FileTest, FaultHookFailsEachKindWithEioAndLeavesTheFileUntouched) {
  put("f", "keep");
  // A kind of operation with a function that performs it once. The lambdas capture nothing, so
  // they convert to plain function pointers, and each gets the path as its argument.
  struct Case {
    FileOp op;
    plat::Status (*run)(const std::string& p);
  };
  const Case cases[] = {
      {FileOp::open, [](const std::string& p) { return File::open(p, FileMode::read).status(); }},
      {FileOp::read,
       [](const std::string& p) {
         // The open here must succeed for the read to be reached; if it didn't, its own status
         // would be returned and the comparison would show the wrong operation. The same holds for
         // sync and close below.
         auto f = File::open(p, FileMode::read);
         std::vector<uint8_t> b(4);
         return f ? f->read(b).status() : f.status();
       }},
      {FileOp::sync,
       [](const std::string& p) {
         auto f = File::open(p, FileMode::update);
         return f ? f->sync() : f.status();
       }},
      {FileOp::close,
       [](const std::string& p) {
         auto f = File::open(p, FileMode::read);
         return f ? f->close() : f.status();
       }},
      {FileOp::rename, [](const std::string& p) { return plat::rename_file(p, p + ".x"); }},
      {FileOp::remove, [](const std::string& p) { return plat::remove_file(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    // Drops what the previous case armed and counted, so each case starts from zero and a count of
    // 1 proves that the operation was tried once.
    plat::fault::clear();
    plat::fault::fail_nth(c.op, 1);
    // The hook reports EIO for these kinds, whereas a failed write gives ENOSPC.
    EXPECT_EQ(c.run(path("f")), (plat::Status{c.op, EIO}));
    EXPECT_EQ(plat::fault::count(c.op), 1);
    // Also a precondition for the next case: the failed rename and remove must leave "f" where it
    // is.
    EXPECT_EQ(get("f"), "keep");
  }
}

TEST_F(FileTest, FaultCountsCoverEveryKindAndResetWithoutDisarming) {
  put("f", "abc");
  // Armed for the second remove. The first one comes near the end of the test, with a counter
  // reset between the two.
  plat::fault::fail_nth(FileOp::remove, 2);
  {
    auto f = File::open(path("f"), FileMode::update);
    ASSERT_TRUE(f);
    std::vector<uint8_t> b(8);
    ASSERT_EQ(*f->read_full(b), 3u);  // one read for the data, one for the end
    ASSERT_TRUE(f->write(bytes_of("d")));
    ASSERT_TRUE(f->sync());
    ASSERT_TRUE(f->close());
  }
  ASSERT_TRUE(plat::sync_dir(dir_.string()));
  ASSERT_TRUE(plat::rename_file(path("f"), path("g")));
  // Syncing a directory adds to the sync count, which makes 2 with the file's own sync, but its
  // own opening and closing of the directory don't show in the counts for open and close.
  EXPECT_EQ(plat::fault::count(FileOp::open), 1);
  EXPECT_EQ(plat::fault::count(FileOp::read), 2);
  EXPECT_EQ(plat::fault::count(FileOp::write), 1);
  EXPECT_EQ(plat::fault::count(FileOp::sync), 2);
  EXPECT_EQ(plat::fault::count(FileOp::close), 1);
  EXPECT_EQ(plat::fault::count(FileOp::rename), 1);

  put("h", "");
  EXPECT_TRUE(plat::remove_file(path("g")));
  // Clears the numbers that count() reports but not the hook's progress: one remove has passed, so
  // the next one still fails. It is then reported as the first since the reset.
  plat::fault::reset_counts();
  EXPECT_EQ(plat::fault::count(FileOp::remove), 0);
  EXPECT_FALSE(plat::remove_file(path("h")));  // still the second remove armed
  EXPECT_TRUE(fs::exists(path("h")));
  EXPECT_EQ(plat::fault::count(FileOp::remove), 1);
}

// The second name goes to the open file itself, even when its old name holds
// another file by now; a file with no name left gets none.
TEST_F(FileTest, LinkFileNamesTheOpenFileNotWhatItsOldNameHolds) {
  put("a.txt", "mine");
  auto f = File::open(path("a.txt"), FileMode::read);
  ASSERT_TRUE(f);
  ASSERT_EQ(::rename(path("a.txt").c_str(), path("moved.txt").c_str()), 0);
  // The old name now leads to a different file, so linking by name alone would give "second" the
  // text "theirs".
  put("a.txt", "theirs");
  ASSERT_TRUE(plat::link_file(*f, path("a.txt"), path("second")));
  EXPECT_EQ(get("second"), "mine");
  EXPECT_EQ(plat::link_file(*f, path("a.txt"), path("second")),  // never over a name
            (plat::Status{FileOp::link, EEXIST}));
  plat::fault::fail_nth(FileOp::link, 1);
  EXPECT_FALSE(plat::link_file(*f, path("a.txt"), path("third")));
  EXPECT_FALSE(fs::exists(path("third")));
  // With both names gone the open file has no link left, though it can still be read through its
  // descriptor. The call must fail and not settle for the other file now called a.txt.
  ASSERT_EQ(::unlink(path("moved.txt").c_str()), 0);
  ASSERT_EQ(::unlink(path("second").c_str()), 0);
  EXPECT_FALSE(plat::link_file(*f, path("a.txt"), path("second")));
  EXPECT_FALSE(fs::exists(path("second")));
}

TEST_F(FileTest, SameStateSeesAWriteAnotherLinkAndAnotherFile) {
  put("a.txt", "hello");
  auto f = File::open(path("a.txt"), FileMode::update);
  ASSERT_TRUE(f);
  const auto before = f->status();
  ASSERT_TRUE(before);
  EXPECT_TRUE(plat::same_state(*before, *f->status()));
  // The name's statx and the open file's stat and statx name one file.
  EXPECT_TRUE(plat::same_file(*plat::stat_entry(path("a.txt")), *before));
  EXPECT_TRUE(plat::same_file(*plat::stat_entry(path("a.txt")), *f->entry_status()));
  // The write below replaces "h" by "j" and keeps the size at 5, so a later time is what tells the
  // two states apart. Without the wait both could carry the same stamp.
  wait_for_file_times_after(before->st_ctim);
  ASSERT_TRUE(f->write(bytes_of("j")));
  // Identity and state are separate questions: the file is still the same one after a write, but
  // its state isn't.
  EXPECT_TRUE(plat::same_file(*before, *f->status()));
  EXPECT_FALSE(plat::same_state(*before, *f->status()));
  const auto written = f->status();
  // A second name raises the link count without touching the contents. No wait comes before it, so
  // the change has to be noticed even if the time stamp is the same.
  ASSERT_EQ(::link(path("a.txt").c_str(), path("b.txt").c_str()), 0);
  EXPECT_FALSE(plat::same_state(*written, *f->status()));
  // Equal text and size, but a file of its own, so the contents can't make the two count as the
  // same file.
  put("c.txt", "hello");
  EXPECT_FALSE(plat::same_file(*plat::stat_entry(path("c.txt")), *before));
  EXPECT_FALSE(plat::same_file(*plat::stat_entry(path("c.txt")), *f->entry_status()));
  EXPECT_EQ(plat::stat_entry(path("missing")).status(), (plat::Status{FileOp::stat, ENOENT}));
}

// A directory's names, through an open directory or by path in one
// operation, without "." and ".."; failures as values, the hook's included;
// the entries' statuses taken through it, each in the directory's mount.
TEST_F(FileTest, ADirectoryListsItsNamesAndGivesItsFailuresAsValues) {
  fs::create_directory(path("dir"));
  put("dir/b.txt", "b");
  put("dir/a.txt", "a");
  fs::create_directory(path("dir/sub"));
  // The target is relative and is resolved from the directory that holds the link, so "dir" means
  // the one created above.
  fs::create_directory_symlink("dir", path("link"));
  using Names = std::vector<std::string>;
  // The system returns directory entries in no fixed order, so the names are sorted before they
  // are compared.
  const auto sorted = [](Names names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  const plat::Result<plat::Directory> dir = plat::Directory::open(path("dir"));
  ASSERT_TRUE(dir);
  const plat::Result<Names> names = dir->names();
  ASSERT_TRUE(names);
  EXPECT_EQ(sorted(*names), (Names{"a.txt", "b.txt", "sub"}));
  const plat::Result<Names> by_path = plat::Directory::list(path("dir"));
  ASSERT_TRUE(by_path);
  EXPECT_EQ(sorted(*by_path), sorted(*names));
  // Listing by path follows a link in the last part, while Directory::open refuses one unless it's
  // told to follow it, as the checks below show.
  const plat::Result<Names> through_link = plat::Directory::list(path("link"));
  ASSERT_TRUE(through_link);
  EXPECT_EQ(sorted(*through_link), sorted(*names));

  EXPECT_EQ(plat::Directory::list(path("missing")).status(), (plat::Status{FileOp::list, ENOENT}));
  EXPECT_EQ(plat::Directory::list(path("dir/a.txt")).status(), (plat::Status{FileOp::list, ENOTDIR}));
  EXPECT_EQ(plat::Directory::open(path("missing")).status(), (plat::Status{FileOp::open, ENOENT}));
  EXPECT_FALSE(plat::Directory::open(path("link"))) << "a link as the last part is refused";
  EXPECT_TRUE(plat::Directory::open(path("link"), plat::Directory::LastLink::follow));
  // A single failure is armed for each call, so a later call isn't affected. The same hook covers
  // listing by path and listing through a directory that is already open.
  plat::fault::fail_nth(FileOp::list, 1);
  EXPECT_EQ(plat::Directory::list(path("dir")).status(), (plat::Status{FileOp::list, EIO}));
  plat::fault::fail_nth(FileOp::list, 1);
  EXPECT_EQ(dir->names().status(), (plat::Status{FileOp::list, EIO}));
  plat::fault::fail_nth(FileOp::open, 1);
  EXPECT_EQ(plat::Directory::open(path("dir")).status(), (plat::Status{FileOp::open, EIO}));

  // The directory and its plain subdirectory must agree in device and mount id. A walk that must
  // stay within one mount can compare these two values.
  const plat::Result<plat::EntryStatus> own = dir->status();
  const plat::Result<plat::EntryStatus> sub = dir->entry_status("sub");
  ASSERT_TRUE(own && sub);
  EXPECT_TRUE(sub->is_directory());
  EXPECT_EQ(sub->dev, own->dev);
  EXPECT_EQ(sub->mount_id, own->mount_id);
  EXPECT_EQ(dir->entry_status("none").status(), (plat::Status{FileOp::stat, ENOENT}));
}

TEST_F(FileTest, SetModeAndSetOwnerChangeTheOpenFileAndNameTheirFailures) {
  auto f = File::open(path("m"), FileMode::create_new);
  ASSERT_TRUE(f);
  // The file was created with 0600, so 0640 can come just from this call, and it must arrive
  // exactly, whatever the process's umask.
  ASSERT_TRUE(f->set_mode(0640));
  // An owner of -1 leaves the owner as it is, and a user may give a file to their own group, so
  // this works without being root.
  ASSERT_TRUE(f->set_owner(static_cast<uid_t>(-1), ::getegid()));
  struct stat st {};
  ASSERT_EQ(::stat(path("m").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, ::getegid());
  // Never opened, so it has no descriptor. Each call reports EBADF under its own operation, which
  // lets a caller tell a failed change of mode from a failed change of owner.
  File closed;
  EXPECT_EQ(closed.set_mode(0600), (plat::Status{FileOp::permissions, EBADF}));
  EXPECT_EQ(closed.set_owner(static_cast<uid_t>(-1), ::getegid()), (plat::Status{FileOp::owner, EBADF}));
}

TEST_F(FileTest, CopyXattrsCopiesUserAttributes) {
  put("from", "x");
  // Tries the file system first: where user attributes aren't supported, there is nothing to copy
  // and the test is skipped.
  if (::setxattr(path("from").c_str(), "user.one", "1", 1, 0) != 0) {
    GTEST_SKIP() << "the temporary directory's file system takes no user attributes";
  }
  // An attribute with an empty value is still an attribute. getxattr gives 0 for it and -1 for a
  // missing one, so the last check proves that it was copied and not passed over as empty.
  ASSERT_EQ(::setxattr(path("from").c_str(), "user.empty", "", 0, 0), 0);
  auto from = File::open(path("from"), FileMode::read);
  auto to = File::open(path("to"), FileMode::create_new);
  ASSERT_TRUE(from && to);
  std::string failed;
  ASSERT_TRUE(plat::copy_xattrs(*from, *to, failed)) << failed;
  char value[8] = {};
  EXPECT_EQ(::getxattr(path("to").c_str(), "user.one", value, sizeof value), 1);
  EXPECT_EQ(value[0], '1');
  EXPECT_EQ(::getxattr(path("to").c_str(), "user.empty", value, sizeof value), 0);
}

// A new file that takes another's place gets its permission bits (the new
// file was created private), its group and its attributes.
TEST_F(FileTest, CopyMetadataGivesTheNewFileTheOriginalsModeGroupAndAttributes) {
  put("from", "x");
  ASSERT_EQ(::chmod(path("from").c_str(), 0644), 0);
  // Remembered instead of skipping the test, because mode and group can be checked on a file
  // system without user attributes too.
  const bool attributes = ::setxattr(path("from").c_str(), "user.one", "1", 1, 0) == 0;
  auto from = File::open(path("from"), FileMode::read);
  auto to = File::open(path("to"), FileMode::create_new);
  ASSERT_TRUE(from && to);
  std::string failed;
  ASSERT_TRUE(plat::copy_metadata(*from, *to, failed)) << failed;
  EXPECT_TRUE(failed.empty());
  struct stat was {}, now {};
  ASSERT_EQ(::stat(path("from").c_str(), &was), 0);
  ASSERT_EQ(::stat(path("to").c_str(), &now), 0);
  // The new file began as 0600, so 0644 shows that the bits were taken from the original; the mask
  // 07777 also covers the set-id and sticky bits.
  EXPECT_EQ(now.st_mode & 07777, 0644u);
  EXPECT_EQ(now.st_gid, was.st_gid);
  if (attributes) {
    char value[8] = {};
    EXPECT_EQ(::getxattr(path("to").c_str(), "user.one", value, sizeof value), 1);
  }
  // With a destination that isn't open the copy already fails on reading its status, so the
  // operation reported is stat and not one of the later changes.
  File closed;
  EXPECT_EQ(plat::copy_metadata(*from, closed, failed).op, FileOp::stat);
}

}  // namespace
