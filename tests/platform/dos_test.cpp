// Tests of the DOS file view over a temporary drive: names and aliases in
// searches and paths, attributes, "." and "..", masks, the path limit, drives
// and current directories, and opening what a DOS path names.
#include "platform/dos.h"
#include "platform/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/file_faults.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_drives.h"

namespace {

namespace fs = std::filesystem;

// The process's own working directory, which the tests compare with the DOS current directory to
// see that the two move together.
std::string host_cwd() { return fs::current_path().string(); }

// Drives C: and D: over temporary directories, C: current at its root.
class DosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the drives are mapped, because mapping moves the process to the root of C:, and
    // TearDown needs the directory it had before that.
    start_ = host_cwd();
    drives_.emplace("CD");
    c_ = drives_->root('C');
    d_ = drives_->root('D');
  }
  void TearDown() override {
    // The default mapping comes back first, while the temporary directories still exist, and must
    // return the process to where it started. Dropping drives_ earlier would take the mapped roots
    // away under the current mapping.
    EXPECT_TRUE(dos::map_default_drives());
    EXPECT_EQ(host_cwd(), start_);
    drives_.reset();
  }

  // Creates or replaces the file. The parent directory must exist already, and a failed write
  // isn't reported here, so it shows up as a failed expectation later in the test.
  void put(const fs::path& p, const std::string& text = "") const {
    std::ofstream(p, std::ios::binary) << text;
  }
  // A file that cannot be opened reads as an empty string, just like an empty file, so compare
  // with text that isn't empty to prove a file is intact.
  static std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::string start_;
  // Optional so that SetUp can build it after start_ is taken and TearDown can destroy it at a
  // chosen point, not at the end of the fixture's life.
  std::optional<test_support::TempDrives> drives_;
  fs::path c_;
  fs::path d_;
};

// One search result cut down to its DOS fields. The defaulted comparison covers all three, so a
// whole listing, order included, can be checked by a single EXPECT_EQ.
struct Found {
  std::string name;
  uint8_t attrib;
  uint32_t size;
  bool operator==(const Found&) const = default;
};

// GoogleTest finds this by the argument's namespace. The int{} keeps the attribute byte from
// printing as a character, and std::dec undoes std::hex, which would otherwise stay in force for
// the size.
void PrintTo(const Found& f, std::ostream* os) {
  *os << "{" << f.name << ", 0x" << std::hex << int{f.attrib} << std::dec << ", " << f.size << "}";
}

std::vector<Found> search(std::string_view pattern, uint8_t mask) {
  std::vector<Found> out;
  dos::DirSearch s;
  // first() both starts the search and finds its first entry, so the entry is read before next()
  // is called. A search that fails and one that matches nothing both end here as an empty list;
  // tests that need the reason use DirSearch and its status directly.
  for (bool more = s.first(pattern, mask); more; more = s.next()) {
    out.push_back({s.entry().name, s.entry().attrib, s.entry().size});
  }
  return out;
}

// Keeps the order of search(), so the tests check sorting as well as content.
std::vector<std::string> names(std::string_view pattern, uint8_t mask) {
  std::vector<std::string> out;
  for (const Found& f : search(pattern, mask)) out.push_back(f.name);
  return out;
}

using Names = std::vector<std::string>;
using dos::Op;
using dos::Status;

}  // namespace

namespace dos {
// Has to stand in namespace dos, where argument-dependent lookup for Status looks; that's why the
// unnamed namespace is closed above and opened again below.
void PrintTo(const Status& s, std::ostream* os) {
  *os << "{op " << static_cast<int>(s.op) << ", " << s.error << " " << std::strerror(s.error) << "}";
}
}  // namespace dos

namespace {

// The host path a DOS path leads to, or none.
std::optional<std::string> host_of(std::string_view dos_path) {
  // The reason for a failure is dropped here, which suits comparisons with a path or with nullopt.
  // Tests of the reason itself call dos::host_path_of.
  const auto host = dos::host_path_of(dos_path);
  return host ? std::optional<std::string>(*host) : std::nullopt;
}

// Opens what a DOS path names as the programs do: the path resolved once,
// then the file opened by its host path.
plat::Result<plat::File> open_resolved(std::string_view dos_path, plat::FileMode mode) {
  const auto host = dos::host_path_of(dos_path);
  // A path that doesn't resolve is passed on as a stat failure with the same error number, so
  // callers handle one result type whether resolving or opening failed.
  if (!host) return plat::Status{plat::FileOp::stat, host.status().error};
  return plat::File::open(*host, mode);
}

// Runs `check` in a child process as an unprivileged user when the tests run
// as root (whose permission bits stop nothing), and returns what it reported:
// "" when every check held. "skip" when no unprivileged user can be taken on.
std::string as_unprivileged(const std::function<std::string()>& check) {
  // A user who isn't root is already bound by permission bits, so the check runs in this process
  // without a child.
  if (::geteuid() != 0) return check();
  // The change of user can't be undone, so it happens in a child and the test process keeps its
  // rights for cleaning up. Expectations that fail in the child wouldn't count in the parent,
  // which is why the check hands back text.
  const test_support::ChildEnd end = test_support::run_child([&check] {
    // The group is changed first: once setuid has given up root, setgid would no longer be
    // permitted.
    const std::string verdict =
        ::setgid(65534) == 0 && ::setuid(65534) == 0 ? check() : std::string("skip");
    // The verdict travels as the child's standard output. A short write makes the child exit with
    // 1, so a cut-off message is reported as "child failed" and can't pass for a verdict.
    const ssize_t written = ::write(STDOUT_FILENO, verdict.data(), verdict.size());
    return written == static_cast<ssize_t>(verdict.size()) ? 0 : 1;
  });
  if (!end.exited_with(0)) return "child failed";
  return end.output;
}

// ---- names and aliases -----------------------------------------------------

TEST_F(DosTest, SearchShowsCapitalsAndAliasesInByteOrderOfTheRealNames) {
  put(c_ / "readme.txt");
  put(c_ / "Long File Name.txt");
  put(c_ / "B.TXT");
  fs::create_directory(c_ / "sub");
  // The expected aliases are written out as literals, so a change in how they are derived fails
  // here. "Long File Name.txt" gives LONG18~1.TXT: four letters with the space left out, two more
  // characters, then ~1. SUB has no extension, yet "*.*" takes it.
  EXPECT_EQ(names("C:\\*.*", 0x10), (Names{"B.TXT", "LONG18~1.TXT", "README.TXT", "SUB"}));
  // A pattern without a drive or directory searches the current directory of C:. It is matched
  // against the DOS name, so the lower-case readme.txt fits "*.TXT".
  EXPECT_EQ(names("*.TXT", 0x10), (Names{"B.TXT", "LONG18~1.TXT", "README.TXT"}));
  // The same contents give the same names on every search.
  EXPECT_EQ(names("*.*", 0x10), names("*.*", 0x10));
}

TEST_F(DosTest, AnAliasLeadsToTheRealNameAndBack) {
  fs::create_directory(c_ / "My Documents");
  put(c_ / "My Documents" / "a letter to grandma.txt", "dear");
  const std::string real = (c_ / "My Documents" / "a letter to grandma.txt").string();
  // Both spellings must lead to the same file, since DOS names ignore case in each part of the
  // path.
  for (const char* alias : {"C:\\MYDO8F~1\\ALET7B~1.TXT", "c:\\mydo8f~1\\alet7b~1.txt"}) {
    SCOPED_TRACE(alias);
    EXPECT_EQ(host_of(alias), real);
    auto f = open_resolved(alias, plat::FileMode::read);
    ASSERT_TRUE(f);
    // Larger than the four bytes of "dear", so read_full has to stop at the end of the file and
    // report the short count.
    std::vector<uint8_t> buf(8);
    EXPECT_EQ(*f->read_full(buf), 4u);
  }
  // The way back from host path to DOS path gives the upper-case alias for each part, the root
  // gives "C:\" with its backslash, and a host path under no mapped drive gives none.
  EXPECT_EQ(dos::dos_path_of(real), "C:\\MYDO8F~1\\ALET7B~1.TXT");
  EXPECT_EQ(dos::dos_path_of(c_.string()), "C:\\");
  EXPECT_EQ(dos::dos_path_of("/nowhere/near"), std::nullopt);
  // The long name itself is no DOS name.
  EXPECT_EQ(dos::host_path_of("C:\\My Documents").status(), (Status{Op::resolve, EINVAL}));
}

// Each search record carries the entry's real name and its whole size
// beside the DOS fields; "." and ".." are named as such, and a link's size
// is not its target's.
TEST_F(DosTest, SearchRecordsCarryTheRealNameAndTheFullSize) {
  fs::create_directories(c_ / "sub" / "Sub Folder");
  put(c_ / "sub" / "notes.txt", "abc");
  put(c_ / "sub" / "Invoice March 2024.pdf", "12345");
  put(c_ / "sub" / "big.bin");
  // Four GiB plus 7 bytes: the 32-bit DOS size keeps just the 7, while full_size has to hold the
  // whole value.
  ASSERT_EQ(::truncate((c_ / "sub" / "big.bin").c_str(), (off_t{1} << 32) + 7), 0);  // sparse
  fs::create_symlink(c_ / "sub" / "big.bin", c_ / "sub" / "link");
  struct Record {
    std::string name, real_name;
    uint32_t size;
    uint64_t full_size;
  };
  std::vector<Record> got;
  dos::DirSearch s;
  // 0x14 is 0x10 for directories plus 0x04 for system entries; without the 0x04 the link wouldn't
  // be listed.
  for (bool more = s.first("C:\\SUB\\*.*", 0x14); more; more = s.next()) {
    got.push_back({s.entry().name, s.entry().real_name, s.entry().size, s.entry().full_size});
  }
  // Order goes by the bytes of the real names, where capitals come before small letters. "Sub
  // Folder" therefore precedes "big.bin", although SUBF0C~1 would sort after BIG.BIN.
  const std::vector<Record> want = {
      {".", ".", 0, 0},
      {"..", "..", 0, 0},
      {"INVO6E~1.PDF", "Invoice March 2024.pdf", 5, 5},
      {"SUBF0C~1", "Sub Folder", 0, 0},
      {"BIG.BIN", "big.bin", 7, (uint64_t{1} << 32) + 7},
      {"LINK", "link", 0, 0},
      {"NOTES.TXT", "notes.txt", 3, 3},
  };
  EXPECT_EQ(got.size(), want.size());
  // Bounded by the shorter list, because the size check above doesn't stop the test and a missing
  // entry would otherwise be read past the end.
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].real_name, want[i].real_name);
    EXPECT_EQ(got[i].size, want[i].size);
    EXPECT_EQ(got[i].full_size, want[i].full_size);
  }
}

// The real name behind a DOS path is the last part of the host path the
// same path resolves to; a path that leads nowhere fails as it does there.
TEST_F(DosTest, ADosPathGivesTheRealNameOfWhatItNames) {
  fs::create_directories(c_ / "My Documents" / "sub");
  put(c_ / "My Documents" / "a letter to grandma.txt");
  // Two names that differ just in case, which takes a case-sensitive host file system. README.TXT
  // keeps its name and readme.txt has to be reached by an alias.
  put(c_ / "README.TXT");
  put(c_ / "readme.txt");
  // Makes "My Documents" current, so the paths below without a drive or a leading backslash start
  // there.
  ASSERT_TRUE(dos::change_dir("C:\\MYDO8F~1"));
  // The name belongs to the place reached, not to the text of the path: "SUB\.." ends at "My
  // Documents". The root of a drive has an empty name, and ".." from a first-level directory
  // arrives there too.
  const struct {
    const char* path;
    const char* real;
  } found[] = {
      {"C:\\MYDO8F~1\\ALET7B~1.TXT", "a letter to grandma.txt"},
      {"alet7b~1.txt", "a letter to grandma.txt"},
      {"C:\\MYDO8F~1", "My Documents"},
      {"SUB\\..", "My Documents"},
      {"C:\\README.TXT", "README.TXT"},
      {"C:\\READ71~1.TXT", "readme.txt"},
      {"C:\\", ""},
      {"..", ""},
  };
  for (const auto& f : found) {
    SCOPED_TRACE(f.path);
    const auto real = dos::real_name_of(f.path);
    ASSERT_TRUE(real) << std::strerror(real.status().error);
    EXPECT_EQ(*real, f.real);
  }
  // Each way a path can fail has its own error: a missing name, an invalid one, a file used as a
  // directory, a drive that isn't mapped, and an empty path.
  const struct {
    const char* path;
    Status status;
  } refused[] = {
      {"C:\\NOSUCH.TXT", {Op::resolve, ENOENT}},
      {"C:\\My Documents", {Op::resolve, EINVAL}},
      {"C:\\README.TXT\\X", {Op::resolve, ENOTDIR}},
      {"Q:\\X", {Op::resolve, ENODEV}},
      {"", {Op::resolve, ENOENT}},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(dos::real_name_of(r.path).status(), r.status);
    EXPECT_EQ(dos::real_name_of(r.path).status(), dos::host_path_of(r.path).status());
  }
}

TEST_F(DosTest, CaseClashesGetDistinctNamesThatReachDistinctFiles) {
  put(c_ / "README.TXT", "upper");
  put(c_ / "readme.txt", "lower");
  // Alone in a directory, readme.txt would show as README.TXT. Here a file with exactly that name
  // holds it, so the other falls back to an alias; a file's DOS name thus depends on its
  // neighbours.
  EXPECT_EQ(names("*.*", 0), (Names{"README.TXT", "READ71~1.TXT"}));
  EXPECT_EQ(host_of("C:\\README.TXT"), (c_ / "README.TXT").string());
  EXPECT_EQ(host_of("C:\\READ71~1.TXT"), (c_ / "readme.txt").string());
}

// ---- attributes, masks, "." and ".." ---------------------------------------

TEST_F(DosTest, AttributesOfDirectoriesFilesHiddenAndSystemEntries) {
  fs::create_directory(c_ / "dir");
  fs::create_directory(c_ / ".git");
  put(c_ / "file.txt", "12345");
  put(c_ / ".profile", "xy");
  // Links and the FIFO all count as system entries of size 0. The link to a directory doesn't get
  // the directory bit, so nothing takes it for a directory to enter.
  fs::create_symlink(c_ / "file.txt", c_ / "link");
  fs::create_directory_symlink(c_ / "dir", c_ / "dirlink");
  ASSERT_EQ(::mkfifo((c_ / "fifo").c_str(), 0600), 0);
  // Everything, sorted by real name.
  EXPECT_EQ(search("*.*", 0x16), (std::vector<Found>{
                                     {"GIT80~1", 0x12, 0},
                                     {"PROF51~1", 0x22, 2},
                                     {"DIR", 0x10, 0},
                                     {"DIRLINK", 0x04, 0},
                                     {"FIFO", 0x04, 0},
                                     {"FILE.TXT", 0x20, 5},
                                     {"LINK", 0x04, 0},
                                 }));
  // The programs' masks never see hidden or system entries.
  EXPECT_EQ(names("*.*", 0x10), (Names{"DIR", "FILE.TXT"}));
  // A mask adds kinds to the plain files and doesn't filter them out. An entry needs each of its
  // hidden, system and directory bits in the mask, so .git with 0x12 is missing from the listings
  // for 0x10 and for 0x02 alike, while .profile needs just 0x02.
  EXPECT_EQ(names("*.*", 0), (Names{"FILE.TXT"}));
  EXPECT_EQ(names("*.*", 0x02), (Names{"PROF51~1", "FILE.TXT"}));
  EXPECT_EQ(names("*.*", 0x04), (Names{"DIRLINK", "FIFO", "FILE.TXT", "LINK"}));
  // System entries are never opened, each refused by what it is, nor entered.
  EXPECT_EQ(open_resolved("LINK", plat::FileMode::read).status().refusal, plat::Refusal::link);
  // Opening for writing could empty the file behind the link, so the last line of this test checks
  // that file.txt still holds its five bytes.
  EXPECT_EQ(open_resolved("LINK", plat::FileMode::write).status().refusal, plat::Refusal::link);
  EXPECT_EQ(open_resolved("DIRLINK", plat::FileMode::read).status().refusal, plat::Refusal::link);
  EXPECT_EQ(open_resolved("FIFO", plat::FileMode::read).status().refusal, plat::Refusal::special_file);
  EXPECT_EQ(open_resolved("DIR", plat::FileMode::read).status().refusal, plat::Refusal::directory);
  // The path resolves, because a link may stand as its last part; it's the open that refuses it,
  // so the operation is open and not stat.
  EXPECT_EQ(open_resolved("LINK", plat::FileMode::read).status().op, plat::FileOp::open);
  // As a whole path the link resolves and fails on entering. In the middle of a path, as in the
  // next check, it already stops the resolving.
  EXPECT_EQ(dos::change_dir("DIRLINK"), (Status{Op::enter, ENOTDIR}));
  EXPECT_EQ(dos::host_path_of("DIRLINK\\FILE.TXT").status(), (Status{Op::resolve, ENOTDIR}));
  EXPECT_EQ(get(c_ / "file.txt"), "12345");
}

TEST_F(DosTest, ReadOnlyIsSetForFilesTheUserCannotWrite) {
  // The check may run as another user, who needs read and search permission on the drive's root to
  // list it.
  ASSERT_EQ(::chmod(c_.c_str(), 0755), 0);
  put(c_ / "ro.txt");
  put(c_ / "rw.txt");
  ASSERT_EQ(::chmod((c_ / "ro.txt").c_str(), 0444), 0);
  // Writable for everybody, because under root the files belong to root and the check runs as
  // somebody else; 0644 would make both files read-only there.
  ASSERT_EQ(::chmod((c_ / "rw.txt").c_str(), 0666), 0);
  const std::string verdict = as_unprivileged([] {
    const auto got = search("*.*", 0);
    // 0x21 is the archive bit 0x20 plus the read-only bit 0x01.
    const std::vector<Found> want = {{"RO.TXT", 0x21, 0}, {"RW.TXT", 0x20, 0}};
    return got == want ? std::string() : "attributes differ";
  });
  if (verdict == "skip") GTEST_SKIP() << "no unprivileged user to show read-only as root";
  EXPECT_EQ(verdict, "");
}

TEST_F(DosTest, SizeIsTheLowThirtyTwoBitsAndTheTimeIsPackedFromMtime) {
  const fs::path big = c_ / "big.bin";
  put(big);
  ASSERT_EQ(::truncate(big.c_str(), (off_t{1} << 32) + 7), 0);  // sparse
  tm local{};
  local.tm_year = 2001 - 1900;
  local.tm_mon = 1;
  local.tm_mday = 3;
  local.tm_hour = 4;
  local.tm_min = 5;
  local.tm_sec = 7;
  // Lets mktime work out whether daylight saving applies, so the local hour stays 4 in any time
  // zone the tests run in.
  local.tm_isdst = -1;
  const timeval times[2] = {{::mktime(&local), 0}, {::mktime(&local), 0}};
  ASSERT_EQ(::utimes(big.c_str(), times), 0);
  dos::DirSearch s;
  ASSERT_TRUE(s.first("BIG.BIN", 0));
  EXPECT_EQ(s.entry().size, 7u);
  // The year counts from 1980, so 2001 is 21, and tm_mon 1 is February, the DOS month 2. Packed:
  // 21 * 512 + 2 * 32 + 3 = 10819.
  EXPECT_EQ(s.entry().date, (21 << 9) | (2 << 5) | 3);
  // Seconds are stored in units of two, so 7 becomes 3 and the odd second is lost. Packed: 4 *
  // 2048 + 5 * 32 + 3 = 8355.
  EXPECT_EQ(s.entry().time, (4 << 11) | (5 << 5) | 3);
  EXPECT_FALSE(s.next());
}

TEST_F(DosTest, SubdirectoriesYieldDotAndDotDotFirstAndRootsNeither) {
  fs::create_directories(c_ / "sub" / "empty");
  put(c_ / "sub" / "a.txt");
  // "!" sorts before "." in byte order, so this file would come ahead of the dot entries if they
  // were merely sorted in with the rest.
  put(c_ / "sub" / "!first");
  EXPECT_EQ(search("C:\\SUB\\*.*", 0x10), (std::vector<Found>{
                                              {".", 0x10, 0},
                                              {"..", 0x10, 0},
                                              {"!FIRST", 0x20, 0},
                                              {"A.TXT", 0x20, 0},
                                              {"EMPTY", 0x10, 0},
                                          }));
  EXPECT_EQ(names("C:\\SUB\\EMPTY\\*.*", 0x10), (Names{".", ".."}));
  // The dot entries carry the directory bit, so a mask without 0x10 leaves them out.
  EXPECT_EQ(names("C:\\SUB\\*.*", 0), (Names{"!FIRST", "A.TXT"}));
  EXPECT_EQ(names("C:\\*.*", 0x10), (Names{"SUB"}));
  EXPECT_EQ(names("C:\\SUB\\EMPTY\\*.*", 0), Names{});
}

TEST_F(DosTest, ASearchSaysWhyItFoundNothing) {
  fs::create_directories(c_ / "sub" / "empty");
  put(c_ / "sub" / "a.txt");
  // The operation tells where a search ended: resolve when its directory or drive couldn't be
  // reached, search when the directory was there but nothing matched. "." and ".." don't fit
  // "*.TXT", so EMPTY yields nothing, and "C:\" has no pattern after its last backslash.
  const struct {
    const char* pattern;
    Status status;
  } cases[] = {
      {"C:\\NOSUCH\\*.*", {Op::resolve, ENOENT}},  {"C:\\SUB\\A.TXT\\*.*", {Op::resolve, ENOTDIR}},
      {"C:\\SUB\\EMPTY\\*.TXT", {Op::search, ENOENT}}, {"Q:*.*", {Op::resolve, ENODEV}},
      {"C:\\", {Op::search, ENOENT}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    dos::DirSearch s;
    EXPECT_FALSE(s.first(c.pattern, 0x10));
    EXPECT_EQ(s.status(), c.status);
  }
  dos::DirSearch s;
  ASSERT_TRUE(s.first("C:\\SUB\\*.TXT", 0));
  EXPECT_TRUE(s.status().ok());
  EXPECT_FALSE(s.next());
  // Running out of entries leaves the same status as matching none, so a caller can tell the end
  // of a listing from a directory that failed to resolve.
  EXPECT_EQ(s.status(), (Status{Op::search, ENOENT}));
}

TEST_F(DosTest, AnUnreadableDirectoryStillYieldsDotAndDotDot) {
  ASSERT_EQ(::chmod(c_.c_str(), 0755), 0);
  fs::create_directory(c_ / "locked");
  fs::create_directory(c_ / "search");
  put(c_ / "locked" / "secret.txt");
  put(c_ / "search" / "secret.txt", "s");
  // Locked after the files are in place, since nothing could be created in it afterwards by an
  // ordinary user.
  ASSERT_EQ(::chmod((c_ / "locked").c_str(), 0), 0);
  // Search permission stands for the owner and for others, so the check works both as the owner
  // and as the unprivileged child.
  ASSERT_EQ(::chmod((c_ / "search").c_str(), 0311), 0);  // entered, not listed
  // The file is secret.txt in small letters while the check asks for SECRET.TXT, so the lookup
  // without a listing also has to get from capitals to the real spelling.
  const std::string want_host = (c_ / "search" / "secret.txt").string();
  const std::string verdict = as_unprivileged([&want_host] {
    const Names got = names("C:\\LOCKED\\*.*", 0x10);
    if (got != Names{".", ".."}) return "got " + std::to_string(got.size()) + " entries";
    if (names("C:\\SEARCH\\*.*", 0x10) != Names{".", ".."}) return std::string("search dir listed");
    // A valid 8.3 name is still found in a directory that cannot be listed.
    if (host_of("C:\\SEARCH\\SECRET.TXT") != want_host) return std::string("not found");
    return std::string();
  });
  // Opened again before the test can skip or fail, so the temporary drive can be cleared away by a
  // user who isn't root.
  ASSERT_EQ(::chmod((c_ / "locked").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((c_ / "search").c_str(), 0755), 0);
  if (verdict == "skip") GTEST_SKIP() << "no unprivileged user to lock a directory as root";
  EXPECT_EQ(verdict, "");
}

// Each directory a call lists passes the file hook once; a listing that
// fails there is a directory that cannot be read: "." and ".." alone, and
// a valid 8.3 name still found by trying it.
TEST_F(DosTest, AFailedListingIsADirectoryThatCannotBeRead) {
  fs::create_directory(c_ / "sub");
  put(c_ / "sub" / "a.txt");
  put(c_ / "sub" / "A long name.txt");
  // Setting up the fixture may have listed directories already, and the count below must cover
  // this one search.
  plat::fault::reset_counts();
  const Names listed = names("C:\\SUB\\*.*", 0x10);
  EXPECT_EQ(plat::fault::count(plat::FileOp::list), 2) << "the root and SUB, each once";
  // Stops the test before listed[2] and listed[3] are read from a shorter list. "A long name.txt"
  // sorts before "a.txt", so its alias is at index 2.
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[3], "A.TXT");
  const std::string alias = "C:\\SUB\\" + listed[2];
  ASSERT_EQ(host_of(alias), (c_ / "sub" / "A long name.txt").string());
  // Resolving lists the root first and SUB second, so the second listing is the one to fail. The
  // hook fires once, hence it's armed again before each call.
  plat::fault::fail_nth(plat::FileOp::list, 2);
  EXPECT_EQ(names("C:\\SUB\\*.*", 0x10), (Names{".", ".."}));
  plat::fault::fail_nth(plat::FileOp::list, 2);
  EXPECT_EQ(host_of("C:\\SUB\\A.TXT"), (c_ / "sub" / "a.txt").string());
  plat::fault::fail_nth(plat::FileOp::list, 2);
  EXPECT_EQ(host_of(alias), std::nullopt) << "an alias needs the listing";
}

// ---- paths and current directories -----------------------------------------

TEST_F(DosTest, PathsOfMoreThan127CharactersAreRefused) {
  // 13 directories of 8 characters: "C:\" + 13 x 9 = 120 characters with the
  // trailing backslash; a 7-character name makes 127, an 8-character 128.
  fs::path dir = c_;
  std::string dos_dir = "C:\\";
  for (int i = 0; i < 13; ++i) {
    // DIR0000A to DIR0000M are valid 8.3 names in capitals, so the DOS and host names agree and
    // the length can be counted from either.
    const std::string name = "DIR0000" + std::string(1, static_cast<char>('A' + i));
    dir /= name;
    dos_dir += name + "\\";
  }
  fs::create_directories(dir);
  put(dir / "FILE127");
  put(dir / "FILE1280");
  ASSERT_EQ(dos_dir.size(), 120u);
  EXPECT_EQ(host_of(dos_dir + "FILE127"), (dir / "FILE127").string());
  EXPECT_EQ(dos::host_path_of(dos_dir + "FILE1280").status(), (Status{Op::resolve, ENAMETOOLONG}));

  // change_dir keeps the drive's current directory within the limit, also
  // when a short relative path would take it over.
  ASSERT_TRUE(dos::change_dir(dos_dir.substr(0, dos_dir.size() - 1)));
  fs::create_directory(dir / "ABCDEFGH");
  fs::create_directory(dir / "ABCDEFG");
  EXPECT_EQ(dos::change_dir("ABCDEFGH"), (Status{Op::enter, ENAMETOOLONG}));
  EXPECT_EQ(host_cwd(), dir.string());
  EXPECT_TRUE(dos::change_dir("ABCDEFG"));
  // The current directory is reported without "C:\", so 127 characters become 124.
  EXPECT_EQ(dos::current_dir(2)->size(), 124u);
}

TEST_F(DosTest, ACurrentDirectoryDeeperThanTheLimitIsStillReportedInFull) {
  fs::path dir = c_;
  std::string want;
  for (int i = 0; i < 20; ++i) {
    dir /= "Level Number";
    want += want.empty() ? "LEVEF8~1" : "\\LEVEF8~1";
  }
  fs::create_directories(dir);
  // Moves the process directly, because change_dir would refuse a path this long. Twenty parts of
  // 8 characters and 19 backslashes make 179.
  fs::current_path(dir);
  EXPECT_EQ(dos::current_dir(2), want);
  EXPECT_GT(want.size(), 127u);
}

TEST_F(DosTest, RelativePathsAndDotDotFollowTheCurrentDirectory) {
  fs::create_directories(c_ / "dos" / "util");
  put(c_ / "dos" / "edit.com", "e");
  put(c_ / "top.txt");
  ASSERT_TRUE(dos::change_dir("DOS"));
  EXPECT_EQ(dos::current_dir(2), "DOS");
  EXPECT_EQ(host_cwd(), (c_ / "dos").string());
  EXPECT_EQ(host_of("EDIT.COM"), (c_ / "dos" / "edit.com").string());
  EXPECT_EQ(host_of("..\\TOP.TXT"), (c_ / "top.txt").string());
  EXPECT_EQ(host_of(".\\UTIL\\..\\EDIT.COM"), (c_ / "dos" / "edit.com").string());
  EXPECT_EQ(host_of("\\TOP.TXT"), (c_ / "top.txt").string());
  // A drive letter without a backslash after it is relative to that drive's current directory, not
  // to its root.
  EXPECT_EQ(host_of("C:EDIT.COM"), (c_ / "dos" / "edit.com").string());

  ASSERT_TRUE(dos::change_dir("C:\\DOS\\UTIL"));
  EXPECT_EQ(dos::current_dir(2), "DOS\\UTIL");
  ASSERT_TRUE(dos::change_dir("C:\\DOS\\UTIL\\.."));  // the browser's parent pick
  EXPECT_EQ(dos::current_dir(2), "DOS");
  ASSERT_TRUE(dos::change_dir(".."));
  EXPECT_EQ(dos::current_dir(2), "");
  EXPECT_EQ(host_cwd(), c_.string());

  // All of these start from the root of C:. There ".." has nowhere to go, a forward slash doesn't
  // separate parts, and an empty part between two backslashes is invalid. None of them may move
  // the current directory.
  const struct {
    const char* path;
    Status status;
  } refused[] = {
      {"..", {Op::resolve, ENOENT}},       {"TOP.TXT", {Op::enter, ENOTDIR}},
      {"NOSUCH", {Op::resolve, ENOENT}},   {"", {Op::resolve, ENOENT}},
      {"DOS/UTIL", {Op::resolve, EINVAL}}, {"C:\\DOS\\\\UTIL", {Op::resolve, EINVAL}},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(dos::change_dir(r.path), r.status);
    EXPECT_EQ(dos::current_dir(2), "");
  }
}

TEST_F(DosTest, ALongHostCurrentDirectoryHasAnAliasThatLeadsBack) {
  const fs::path long_dir = c_ / "Long Name Dir";
  fs::create_directory(long_dir);
  fs::current_path(long_dir);
  // The process was moved behind the DOS layer's back, so the answer has to be derived from the
  // directory it is in now, with the long name turned into its alias.
  EXPECT_EQ(dos::current_dir(2), "LONGD8~1");
  ASSERT_TRUE(dos::change_dir("C:\\"));
  EXPECT_EQ(host_cwd(), c_.string());
  ASSERT_TRUE(dos::change_dir("C:\\LONGD8~1"));
  EXPECT_EQ(host_cwd(), long_dir.string());
}

TEST_F(DosTest, TheDefaultDriveIsTheHostRootWithTheProcessDirectory) {
  // A directory of its own beside the test program: the aliases on its path
  // from the root stay as they are while the test runs, which they need not
  // in the shared temporary directory, where other tests' directories come
  // and go and change the alias of this one's.
  const test_support::TempDir own(start_);
  const fs::path long_dir = fs::path(own.path()) / "Long Name Dir";
  fs::create_directory(long_dir);
  ASSERT_TRUE(dos::map_default_drives());
  fs::current_path(long_dir);
  EXPECT_EQ(dos::current_drive(), 2);
  const auto dir = dos::current_dir(2);
  ASSERT_TRUE(dir);
  // Ties the two directions together: the alias path built from the host path must equal the
  // drive's reported directory, which comes without "C:\".
  EXPECT_EQ(dos::dos_path_of(long_dir.string()), "C:\\" + *dir);
  // The default mapping replaces the fixture's drives and doesn't add to them, so D: is gone.
  EXPECT_EQ(dos::current_dir(3), std::nullopt);
  EXPECT_EQ(dos::select_drive(3), (Status{Op::select, ENODEV}));
  EXPECT_EQ(dos::current_drive(), 2);

  ASSERT_TRUE(dos::change_dir("C:\\"));
  EXPECT_EQ(host_cwd(), "/");
  EXPECT_EQ(dos::current_dir(2), "");
  ASSERT_TRUE(dos::change_dir("C:\\" + *dir));
  EXPECT_EQ(host_cwd(), long_dir.string());
  // Leaves the temporary directory before it goes out of scope, and puts the process where
  // TearDown expects it.
  fs::current_path(start_);
}

TEST_F(DosTest, EachMappedDriveKeepsItsOwnCurrentDirectory) {
  fs::create_directory(c_ / "csub");
  fs::create_directory(d_ / "dsub");
  EXPECT_EQ(dos::current_drive(), 2);
  EXPECT_EQ(host_cwd(), c_.string());
  // Drives count from 0 for A:, so C: is 2 and D: is 3; A: isn't mapped here.
  EXPECT_EQ(dos::current_dir(0), std::nullopt);

  ASSERT_TRUE(dos::select_drive(3));
  EXPECT_EQ(dos::current_drive(), 3);
  EXPECT_EQ(host_cwd(), d_.string());
  ASSERT_TRUE(dos::change_dir("DSUB"));

  // Naming another drive's directory changes that drive's current directory
  // without selecting it.
  ASSERT_TRUE(dos::change_dir("C:\\CSUB"));
  EXPECT_EQ(dos::current_drive(), 3);
  // The process has one directory and follows the selected drive, so a change on C: while D: is
  // selected is only remembered. It takes effect when C: is selected again below.
  EXPECT_EQ(host_cwd(), (d_ / "dsub").string());
  EXPECT_EQ(dos::current_dir(2), "CSUB");
  EXPECT_EQ(dos::current_dir(3), "DSUB");
  EXPECT_EQ(host_of("C:."), (c_ / "csub").string());

  ASSERT_TRUE(dos::select_drive(2));
  EXPECT_EQ(host_cwd(), (c_ / "csub").string());
  EXPECT_EQ(dos::select_drive(0), (Status{Op::select, ENODEV}));
  // Numbers outside the range of drives are refused like unmapped ones, and a refused selection
  // leaves the current drive as it was.
  EXPECT_EQ(dos::select_drive(-64), (Status{Op::select, ENODEV}));
  EXPECT_EQ(dos::current_drive(), 2);
  EXPECT_EQ(dos::current_dir(3), "DSUB");
}

TEST_F(DosTest, MappingACurrentDirectoryStartsThereAndTheDefaultComesBack) {
  fs::create_directory(d_ / "work");
  // Each mapping gives the letter, the host root and the host directory to start in. The new set
  // replaces C: and D:, and E: becomes the current drive.
  ASSERT_TRUE(dos::map_drives({{'E', d_.string(), (d_ / "work").string()}}));
  EXPECT_EQ(dos::current_drive(), 4);
  EXPECT_EQ(dos::current_dir(4), "WORK");
  EXPECT_EQ(host_cwd(), (d_ / "work").string());
  EXPECT_EQ(dos::current_dir(2), std::nullopt);
}

TEST_F(DosTest, ACurrentDirectoryThatCannotBeEnteredLeavesTheDriveAtItsRoot) {
  // A false result doesn't mean that nothing was mapped: E: is in place and selected, and just its
  // starting directory has fallen back to the root.
  EXPECT_FALSE(dos::map_drives({{'E', d_.string(), (d_ / "missing").string()}}));
  EXPECT_EQ(dos::current_drive(), 4);
  EXPECT_EQ(dos::current_dir(4), "");
  EXPECT_EQ(host_cwd(), d_.string());
}

}  // namespace
