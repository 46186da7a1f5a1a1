// The journal's records: names escaped into words and back, the lines a
// writer appends read back as a record, a torn last line ignored, text that
// is no record refused, the earlier layout still read, identities matched in
// full, and the names a record may touch.
#include "replace/journal.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "tests/replace/support/road_fixture.h"
#include "tests/support/state_home.h"
#include "tests/support/temp_dir.h"

namespace {

using replace::journal::Identity;
using replace::journal::Role;

TEST(JournalNames, AnyNameIsOneWordAndComesBackExactly) {
  const std::string names[] = {"/plain/path.txt", "", "with space", "new\nline", "100%",
                               std::string("\x00\xFF\x7F", 3), "C:\\DIR\\FILE.$$$"};
  for (const std::string& name : names) {
    const std::string word = replace::journal::escape(name);
    EXPECT_EQ(word.find_first_of(" \n"), std::string::npos) << word;
    EXPECT_EQ(replace::journal::unescape(word), name) << word;
  }
  EXPECT_EQ(replace::journal::escape("a b%"), "a%20b%25");
  for (const char* bad : {"%2", "%G0", "a%", "%zz", "tab\there"}) {
    EXPECT_FALSE(replace::journal::unescape(bad).has_value()) << bad;
  }
}

std::string record_text(const test_support::StateHome& state) {
  const std::vector<std::string> records = state.records();
  if (records.size() != 1) return {};
  const cipher_test::Bytes bytes = cipher_test::read_file(state.journal() + "/" + records[0]);
  return {bytes.begin(), bytes.end()};
}

// A file of the test's, open, and what statx says of it.
struct Opened {
  plat::File file;
  plat::EntryStatus entry;
};
Opened open_new(const std::string& path) {
  cipher_test::write_file(path, cipher_test::Bytes{'x', 'y'});
  plat::Result<plat::File> file = plat::File::open(path, plat::FileMode::update);
  EXPECT_TRUE(file);
  const plat::Result<plat::EntryStatus> entry = file->entry_status();
  EXPECT_TRUE(entry);
  return {std::move(*file), *entry};
}

TEST(JournalRecords, AWritersLinesReadBackAsTheRecord) {
  test_support::StateHome state;
  test_support::TempDir files;
  const Opened chosen = open_new(files / "my file.txt");
  const Opened temp = open_new(files / "MY.$01");
  plat::Result<replace::journal::Writer> writer =
      replace::journal::Writer::begin(false, "C:\\MY FILE.TXT", files / "my file.txt", chosen.file);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->planned(Role::compfle, files / "MY.$$$"));        // taken by another file
  ASSERT_TRUE(writer->planned(Role::compfle, files / "MY.$01"));
  ASSERT_TRUE(writer->created(Role::compfle, files / "MY.$01", temp.file));
  ASSERT_TRUE(writer->planned(Role::cipher_temp, files / "e$n$c$r$.tmp"));  // planned only

  const std::string text = record_text(state);
  EXPECT_EQ(text.rfind("quardel-journal 2\n", 0), 0u) << text;
  const std::optional<replace::journal::Record> record = replace::journal::parse(text);
  ASSERT_TRUE(record.has_value()) << text;
  EXPECT_FALSE(record->encrypting);
  EXPECT_EQ(record->dos, "C:\\MY FILE.TXT");
  EXPECT_EQ(record->host, files / "my file.txt");
  EXPECT_EQ(record->chosen, replace::journal::identity_of(chosen.entry, true));
  EXPECT_TRUE(replace::journal::matches(record->chosen, chosen.entry));
  EXPECT_FALSE(replace::journal::matches(record->chosen, temp.entry));
  EXPECT_EQ(record->result_role(), Role::compfle);
  ASSERT_EQ(record->temps.size(), 3u);
  EXPECT_TRUE(record->temps[0].taken);
  EXPECT_FALSE(record->temps[1].taken);
  EXPECT_EQ(record->temps[1].id, replace::journal::identity_of(temp.entry, false));
  EXPECT_TRUE(record->temps[1].planned_at.has_value());
  EXPECT_EQ(record->temps[2].role, Role::cipher_temp);
  EXPECT_FALSE(record->temps[2].id.has_value());
  EXPECT_FALSE(record->no_second_name);
  const std::optional<replace::journal::Confined> names = replace::journal::confined(*record);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->dir, files.path());
  EXPECT_EQ(names->chosen, "my file.txt");
  EXPECT_EQ(names->temps, (std::vector<std::string>{"MY.$$$", "MY.$01", "e$n$c$r$.tmp"}));

  // A commit on a file system without hard links says so before its rename.
  ASSERT_TRUE(writer->no_second_name());
  const std::optional<replace::journal::Record> unlinked = replace::journal::parse(record_text(state));
  ASSERT_TRUE(unlinked.has_value());
  EXPECT_TRUE(unlinked->no_second_name);
  EXPECT_EQ(unlinked->temps.size(), 3u);

  // A last line cut short by a crash is not part of the record.
  const std::optional<replace::journal::Record> torn =
      replace::journal::parse(text + "temp cipher 5 79 - " + files / "e$n");
  ASSERT_TRUE(torn.has_value());
  EXPECT_FALSE(torn->temps[2].id.has_value());

  struct stat st {};
  ASSERT_EQ(::stat(state.journal().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_TRUE(writer->clear());
  EXPECT_TRUE(state.records().empty());
}

// An identity matches only in full: a reused inode number with another birth
// time, and (where there is no birth time) another size or mode for the
// chosen file, is another file; a record of the earlier layout knows device
// and inode alone.
TEST(JournalRecords, AnIdentityMatchesOnlyInFull) {
  plat::EntryStatus file;
  file.dev = 5;
  file.ino = 77;
  file.birth = plat::Instant{1700000000, 5};
  file.mode = S_IFREG | 0644;
  file.size = 100;
  const auto changed = [&](auto change) {
    plat::EntryStatus other = file;
    change(other);
    return other;
  };
  const Identity with_birth = replace::journal::identity_of(file, true);
  plat::EntryStatus no_birth = file;
  no_birth.birth.reset();
  const Identity shape_only = replace::journal::identity_of(no_birth, true);
  const Identity earlier{5, 77, std::nullopt, std::nullopt};
  struct Case {
    const char* label;
    const Identity& recorded;
    plat::EntryStatus now;
    bool same;
  };
  const Case cases[] = {
      {"the same file", with_birth, file, true},
      {"a reused inode, born later", with_birth, changed([](auto& e) { e.birth->nsec = 6; }), false},
      {"another device", with_birth, changed([](auto& e) { e.dev = 6; }), false},
      {"grown, with a birth time", with_birth, changed([](auto& e) { e.size = 200; }), true},
      {"a directory now", with_birth, changed([](auto& e) { e.mode = S_IFDIR | 0755; }), false},
      {"no birth time, same shape", shape_only, no_birth, true},
      {"no birth time, another size", shape_only, changed([](auto& e) { e.birth.reset(); e.size = 1; }), false},
      {"no birth time, another mode", shape_only,
       changed([](auto& e) { e.birth.reset(); e.mode = S_IFREG | 0600; }), false},
      {"earlier layout, any regular file", earlier, changed([](auto& e) { e.size = 1; }), true},
  };
  for (const Case& c : cases) EXPECT_EQ(replace::journal::matches(c.recorded, c.now), c.same) << c.label;
}

TEST(JournalRecords, TextThatIsNoRecordIsRefused) {
  const std::string header = "quardel-journal 2\nroad encrypt\ndos C:\\X\nchosen 1 2 - 10 100644 /x\n";
  ASSERT_TRUE(replace::journal::parse(header).has_value());
  const std::string bad[] = {
      "",
      "quardel-journal 2\nroad encrypt\ndos C:\\X\n",             // no chosen file
      "quardel-journal 3\nroad encrypt\ndos C:\\X\nchosen 1 2 - 10 100644 /x\n",  // another version
      "quardel-journal 2\nroad sideways\ndos C:\\X\nchosen 1 2 - 10 100644 /x\n",
      "quardel-journal 2\nroad encrypt\ndos C:\\X\nchosen 1 x - 10 100644 /x\n",
      "quardel-journal 2\nroad encrypt\ndos C:\\X\nchosen 1 99999999999999999999999 - 10 100644 /x\n",
      "quardel-journal 2\nroad encrypt\ndos C:\\X\nchosen 1 2 /x\n",  // the earlier layout's line
      "quardel-journal 2\nroad encrypt\ndos C:\\X\nchosen 1 2 5.1 10 100644 /x\n",  // nanoseconds cut
      "quardel-journal 2\nroad encrypt\ndos C:\\X\nchosen 1 2 - 10 100944 /x\n",    // not octal
      header + "temp compfle 1 3 - /x.$$$\n",  // created without being planned
      header + "plan compfle /x.$$$\n",        // the earlier layout's line
      header + "plan compfle - /x.$$$\n",      // no time
      header + "plan nothing 1.000000000 /y\n",
      header + "plan compfle 1.000000000 /y extra\n",
      header + "nolink extra\n",
  };
  for (const std::string& text : bad) EXPECT_FALSE(replace::journal::parse(text).has_value()) << text;
}

// A record written by the previous version (device and inode only, plans
// without a time) reads back, its files known by device and inode.
TEST(JournalRecords, ARecordOfTheEarlierLayoutStillReads) {
  const std::string text =
      "quardel-journal 1\nroad encrypt\ndos C:\\F.TXT\nchosen 5 77 /d/f.txt\n"
      "plan cipher /d/e$n$c$r$.tmp\ntemp cipher 5 78 /d/e$n$c$r$.tmp\nplan original /d/F.$$$\n"
      "temp original 5 77 /d/F.$$$\nnolink\n";
  const std::optional<replace::journal::Record> record = replace::journal::parse(text);
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(record->encrypting);
  EXPECT_EQ(record->chosen, (Identity{5, 77, std::nullopt, std::nullopt}));
  ASSERT_EQ(record->temps.size(), 2u);
  EXPECT_EQ(record->temps[0].id, (Identity{5, 78, std::nullopt, std::nullopt}));
  EXPECT_FALSE(record->temps[0].planned_at.has_value());
  EXPECT_EQ(record->temps[1].role, Role::original);
  EXPECT_TRUE(record->no_second_name);
  for (const char* line : {"temp cipher 5 78 - /d/e$n$c$r$.tmp\n", "plan cipher 1.000000000 /d/x\n"}) {
    EXPECT_FALSE(replace::journal::parse(text + line).has_value()) << "this layout's line: " << line;
  }
}

// The earlier layout wrote stat's st_dev, the C library's dev_t; this one
// writes statx's major << 32 | minor. Each reads back in this layout's
// encoding, whatever the device: they agree only for major 0 and a minor
// below 256 (tmpfs), which is why a test there could not tell them apart.
TEST(JournalRecords, AnEarlierRecordsDeviceNumbersAreReadAsStatGaveThem) {
  struct Case {
    const char* label;
    unsigned major, minor;
  };
  const Case cases[] = {
      {"a virtio disk, 254:0", 254, 0}, {"a SATA partition, 8:1", 8, 1},      {"tmpfs, 0:45", 0, 45},
      {"an NVMe partition, 259:3", 259, 3}, {"a large minor, 7:300000", 7, 300000}, {"a large major, 4000:2", 4000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string st_dev = std::to_string(static_cast<uint64_t>(::makedev(c.major, c.minor)));
    const uint64_t statx_dev = (static_cast<uint64_t>(c.major) << 32) | c.minor;
    const std::optional<replace::journal::Record> record = replace::journal::parse(
        "quardel-journal 1\nroad decode\ndos C:\\F.TXT\nchosen " + st_dev + " 77 /d/f.txt\nplan compfle /d/F.$$$\n" +
        "temp compfle " + st_dev + " 78 /d/F.$$$\n");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->chosen.dev, statx_dev);
    ASSERT_EQ(record->temps.size(), 1u);
    ASSERT_TRUE(record->temps[0].id.has_value());
    EXPECT_EQ(record->temps[0].id->dev, statx_dev);
    const std::optional<replace::journal::Record> now = replace::journal::parse(
        "quardel-journal 2\nroad decode\ndos C:\\F.TXT\nchosen " + std::to_string(statx_dev) +
        " 77 - 10 100644 /d/f.txt\n");
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->chosen.dev, statx_dev) << "this layout's numbers are taken as written";
  }
}

// Recovery acts only on plain names in the chosen file's own directory.
TEST(JournalRecords, OnlyNamesInTheChosenFilesDirectoryAreConfined) {
  const auto record_of = [](const std::string& chosen, const std::string& temp) {
    replace::journal::Record record;
    record.host = chosen;
    record.temps.push_back({Role::cipher_temp, temp, std::nullopt, false, std::nullopt});
    return record;
  };
  const std::pair<const char*, const char*> refused[] = {
      {"/d/f.txt", "/etc/e$n$c$r$.tmp"}, {"/d/f.txt", "/d/../etc/passwd"}, {"/d/f.txt", "/d/sub/x"},
      {"/d/f.txt", "/d/"},          {"/d/f.txt", "/d/.."},          {"/d/../f.txt", "/d/../x"},
      {"d/f.txt", "d/x"},           {"/d//f.txt", "/d//x"},         {"/d/./f.txt", "/d/./x"},
  };
  for (const auto& [chosen, temp] : refused) {
    EXPECT_FALSE(replace::journal::confined(record_of(chosen, temp)).has_value()) << chosen << " " << temp;
  }
  const std::optional<replace::journal::Confined> root = replace::journal::confined(record_of("/f", "/f.$$$"));
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->dir, "/");
  EXPECT_EQ(root->temps, std::vector<std::string>{"f.$$$"});
}

TEST(JournalRecords, TheDirectoryFollowsXdgStateHomeOrHome) {
  test_support::StateHome state;
  EXPECT_EQ(replace::journal::directory(), state.path() + "/quardel");
  ::setenv("XDG_STATE_HOME", "relative/dir", 1);  // not absolute: ignored
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    EXPECT_EQ(replace::journal::directory(), std::string(home) + "/.local/state/quardel");
  }
}

}  // namespace
