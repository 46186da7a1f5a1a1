// check --records and check --drop-record ID, run as a user runs them: a
// record no start can finish is listed as waiting, told once by the next
// start with the command that drops it, listed as kept and never told
// again, and dropped by its ID with what it held; and their usage errors.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "quardel/cmdline.h"
#include "tests/quardel/support/program_run.h"

namespace {

namespace fs = std::filesystem;
using quardel::testing::Ran;
using quardel::testing::write_file;

constexpr char kId[] = "00000000000000ab";

class Records : public quardel::testing::ProgramTest {
 protected:
  Records() : ProgramTest("qr") {}
  Ran run(const std::string& args, const std::string& code_text = "") {
    return run_command(command(args), code_text, std::nullopt);
  }
  // A record that cannot be read: four lines, none of them a record's.
  void plant_unreadable() const {
    fs::create_directories(journal());
    fs::permissions(journal(), fs::perms::owner_all);
    write_file(journal() / (std::string("record-") + kId), "garbled\nrecord\nof four\nlines\n");
  }
};

TEST_F(Records, AKeptRecordIsToldOnceListedAndDroppedByItsId) {
  plant_unreadable();
  Ran ran = run("check --records");
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, std::string(kId) + " to be recovered at the next start: a journal record that cannot be read\n");

  write_file(work() / "a.txt", "a\n");
  ran = run("encrypt --quiet --code-fd 3 a.txt", "k3y!Z\n");
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.err.find("; its record is kept and not told again: 'quardel.exe check --drop-record " +
                         std::string(kId) + "' drops it\n"),
            std::string::npos)
      << ran.err;
  ran = run("decode --quiet --code-fd 3 a.txt", "k3y!Z\n");
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "") << "the kept record is told again";

  ran = run("check --records");
  EXPECT_EQ(ran.out, std::string(kId) + " kept: a journal record that cannot be read\n" +
                         "Once you have dealt with a kept record's files, 'quardel.exe check --drop-record ID' "
                         "removes it.\n");
  ran = run(std::string("check --drop-record ") + kId);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, std::string("Dropped record ") + kId +
                         ": a journal record that cannot be read. Its files are left as they are.\n");
  EXPECT_TRUE(journal_empty());
  ran = run("check --records");
  EXPECT_EQ(ran.out, "No journal record is kept.\n");
  ran = run(std::string("check --drop-record=") + kId);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "quardel.exe: no record " + std::string(kId) + " in " + journal().string() + "\n");
}

TEST_F(Records, AnIdThatIsNoRecordsIsRefused) {
  const Ran ran = run("check --drop-record ../x");
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "quardel.exe: '../x' is no record's ID (16 hex digits, as check --records lists them)\n");
}

TEST(RecordsCommandLine, TheRecordOptionsBelongToCheckAndTakeNoFiles) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
  };
  const Case cases[] = {
      {{"check", "--records"}, true},
      {{"check", "--drop-record", kId}, true},
      {{"check", "--drop-record=00000000000000ab"}, true},
      {{"check", "--records", "a.txt"}, false},
      {{"check", "--records", "--drop-record", kId}, false},
      {{"check", "--drop-record"}, false},
      {{"encrypt", "--records"}, false},
      {{"decode", "--drop-record", kId}, false},
  };
  for (const Case& c : cases) {
    const quardel::Request request = quardel::parse_command_line(c.args);
    EXPECT_EQ(request.command != quardel::Command::usage_error, c.ok) << c.args[0] << " " << c.args[1];
    if (!c.ok) continue;
    EXPECT_EQ(request.list_records, std::string(c.args[1]) == "--records");
    EXPECT_EQ(request.drop_record, request.list_records ? "" : kId);
  }
}

}  // namespace
