// The journal's records: names escaped into words and back, the lines a
// writer appends read back as a record, a torn last line ignored, and text
// that is no record refused.
#include "replace/journal.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/replace/support/road_fixture.h"
#include "tests/support/state_home.h"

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

TEST(JournalRecords, AWritersLinesReadBackAsTheRecord) {
  test_support::StateHome state;
  plat::Result<replace::journal::Writer> writer =
      replace::journal::Writer::begin(false, "C:\\MY FILE.TXT", "/d/my file.txt", Identity{5, 77});
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->planned(Role::compfle, "/d/MY.$$$"));        // taken by another file
  ASSERT_TRUE(writer->planned(Role::compfle, "/d/MY.$01"));
  ASSERT_TRUE(writer->created(Role::compfle, "/d/MY.$01", Identity{5, 78}));
  ASSERT_TRUE(writer->planned(Role::cipher_temp, "/d/e$n$c$r$.tmp"));  // planned only

  const std::string text = record_text(state);
  const std::optional<replace::journal::Record> record = replace::journal::parse(text);
  ASSERT_TRUE(record.has_value()) << text;
  EXPECT_FALSE(record->encrypting);
  EXPECT_EQ(record->dos, "C:\\MY FILE.TXT");
  EXPECT_EQ(record->host, "/d/my file.txt");
  EXPECT_EQ(record->chosen, (Identity{5, 77}));
  EXPECT_EQ(record->result_role(), Role::compfle);
  ASSERT_EQ(record->temps.size(), 3u);
  EXPECT_TRUE(record->temps[0].taken);
  EXPECT_FALSE(record->temps[1].taken);
  EXPECT_EQ(record->temps[1].id, (Identity{5, 78}));
  EXPECT_EQ(record->temps[2].role, Role::cipher_temp);
  EXPECT_FALSE(record->temps[2].id.has_value());
  EXPECT_FALSE(record->no_second_name);

  // A commit on a file system without hard links says so before its rename.
  ASSERT_TRUE(writer->no_second_name());
  const std::optional<replace::journal::Record> unlinked = replace::journal::parse(record_text(state));
  ASSERT_TRUE(unlinked.has_value());
  EXPECT_TRUE(unlinked->no_second_name);
  EXPECT_EQ(unlinked->temps.size(), 3u);

  // A last line cut short by a crash is not part of the record.
  const std::optional<replace::journal::Record> torn = replace::journal::parse(text + "temp cipher 5 79 /d/e$n");
  ASSERT_TRUE(torn.has_value());
  EXPECT_FALSE(torn->temps[2].id.has_value());

  struct stat st {};
  ASSERT_EQ(::stat(state.journal().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_TRUE(writer->clear());
  EXPECT_TRUE(state.records().empty());
}

TEST(JournalRecords, TextThatIsNoRecordIsRefused) {
  const std::string header = "quardel-journal 1\nroad encrypt\ndos C:\\X\nchosen 1 2 /x\n";
  ASSERT_TRUE(replace::journal::parse(header).has_value());
  const std::string bad[] = {
      "",
      "quardel-journal 1\nroad encrypt\ndos C:\\X\n",             // no chosen file
      "quardel-journal 2\nroad encrypt\ndos C:\\X\nchosen 1 2 /x\n",  // another version
      "quardel-journal 1\nroad sideways\ndos C:\\X\nchosen 1 2 /x\n",
      "quardel-journal 1\nroad encrypt\ndos C:\\X\nchosen 1 x /x\n",
      "quardel-journal 1\nroad encrypt\ndos C:\\X\nchosen 1 99999999999999999999999 /x\n",
      header + "temp compfle 1 3 /x.$$$\n",  // created without being planned
      header + "plan nothing /y\n",
      header + "plan compfle /y extra\n",
      header + "nolink extra\n",
  };
  for (const std::string& text : bad) EXPECT_FALSE(replace::journal::parse(text).has_value()) << text;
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
