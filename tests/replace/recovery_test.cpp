// Recovery against what may happen to it: a crash at any of its own
// operations, then another start; a journal directory or record that is not
// the user's own; a record naming files outside the chosen file's directory;
// a temporary's name that holds a newer file on a reused inode; and an empty
// temporary a crash left before the record could name it.
#include "replace/recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "replace/records.h"
#include "tests/replace/support/roads.h"
#include "tests/support/child_process.h"
#include "tests/support/file_faults.h"
#include "tests/support/samples.h"

namespace {

using cipher_test::Bytes;
using cipher_test::kRoads;
using cipher_test::Road;
using cipher_test::road_name;
using replace::Recovered;

int g_ops = 0;
int g_crash_at = 0;
void count_op(plat::FileOp) { ++g_ops; }
void crash_at_op(plat::FileOp) {
  if (++g_ops == g_crash_at) ::_exit(0);
}

class Recovery : public cipher_test::RoadTest {
 protected:
  // Puts the chosen file in place and crashes a road on it just before its
  // operation number `at`; false when the road ended before it.
  bool crash_road_at(Road road, int at) {
    prepare(road, sample_);
    const std::optional<replace::Result> result = cipher_test::run_in_child([&] {
      g_ops = 0;
      g_crash_at = at;
      plat::fault::set_observer(crash_at_op);
      return run(road);
    });
    return !result.has_value();
  }
  // The operations of a whole road on the sample.
  int road_ops(Road road) {
    prepare(road, sample_);
    g_ops = 0;
    plat::fault::set_observer(count_op);
    EXPECT_EQ(run(road).outcome, replace::Outcome::done);
    plat::fault::set_observer(nullptr);
    return g_ops;
  }
  // The path of the one record in the journal, or "".
  [[nodiscard]] std::string record_path() const {
    const std::vector<std::string> records = state_->records();
    return records.size() == 1 ? state_->journal() + "/" + records[0] : std::string{};
  }
  [[nodiscard]] std::string record_text() const {
    const Bytes bytes = cipher_test::read_file(record_path());
    return {bytes.begin(), bytes.end()};
  }
  // Replaces the one record's text, keeping the file.
  void rewrite_record(const std::string& text) const {
    cipher_test::write_file(record_path(), Bytes(text.begin(), text.end()));
  }
  // A record of the user's own, written as a road would have left it.
  void plant_record(const std::string& text) const {
    std::filesystem::create_directories(state_->journal());
    ASSERT_EQ(::chmod(state_->journal().c_str(), 0700), 0);
    cipher_test::write_file(state_->journal() + "/record-00000000000000aa", Bytes(text.begin(), text.end()));
  }
  // The header of a record of this layout for the chosen file as it is now.
  [[nodiscard]] std::string header_now() const {
    const plat::Result<plat::EntryStatus> st = plat::stat_entry(host(name_));
    EXPECT_TRUE(st);
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", st->mode);
    return "quardel-journal 2\nroad encrypt\ndos C:\\" + name_ + "\nchosen " + std::to_string(st->dev) + " " +
           std::to_string(st->ino) + " " + birth_of(*st) + " " + std::to_string(st->size) + " " + mode + " " +
           host(name_) + "\n";
  }
  static std::string birth_of(const plat::EntryStatus& st) {
    if (!st.birth) return "-";
    char nsec[16];
    std::snprintf(nsec, sizeof nsec, "%09u", st.birth->nsec);
    return std::to_string(st.birth->sec) + "." + nsec;
  }
  static std::string now_word(int64_t offset_sec) {
    return std::to_string(static_cast<int64_t>(::time(nullptr)) + offset_sec) + ".000000000";
  }
  // The temporaries beside the chosen file.
  [[nodiscard]] std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const std::string& name : cipher_test::list_dir(root())) {
      if (name != name_) names.push_back(name);
    }
    return names;
  }

  Bytes sample_ = test_support::binary_sample(40000);
};

// A road crashed at some step leaves its temporaries; the recovery of the
// next start is crashed in turn before each of its own operations; the start
// after that still finds every chosen name whole and leaves no temporary and
// no record.
TEST_F(Recovery, ARecoveryCrashedAtAnyOfItsOperationsIsFinishedByTheNextStart) {
  make_journal_dir();
  int recoveries_crashed = 0;
  int finished = 0;
  for (Road road : kRoads) {
    const int total = road_ops(road);
    ASSERT_GT(total, 20);
    // Every seventeenth step, and each of the last few, where the commit
    // and the wipe of the original lie.
    std::vector<int> road_points;
    for (int n = 17; n < total - 8; n += 17) road_points.push_back(n);
    for (int n = total - 8; n <= total; ++n) road_points.push_back(n);
    for (int at : road_points) {
      for (int step = 1;; ++step) {
        const std::string label = std::string(road_name(road)) + ", road crashed at #" + std::to_string(at) +
                                  ", recovery at #" + std::to_string(step);
        SCOPED_TRACE(label);
        ASSERT_TRUE(crash_road_at(road, at));
        const bool in_place = cipher_test::read_file(host(name_)) != before_;
        const test_support::ChildEnd end = test_support::run_child([&] {
          g_ops = 0;
          g_crash_at = step;
          plat::fault::set_observer(crash_at_op);
          (void)replace::recover_interrupted();
          return 1;  // the recovery came to its end before the step
        });
        ASSERT_TRUE(end.exited()) << end;
        expect_name_whole(label);
        const std::vector<replace::Recovery> found = replace::recover_interrupted();
        expect_name_whole(label);
        EXPECT_EQ(cipher_test::list_dir(root()), user_files_) << "a temporary is left";
        EXPECT_TRUE(state_->records().empty()) << "the journal record is left";
        for (const replace::Recovery& r : found) {
          EXPECT_EQ(r.action, in_place ? Recovered::finished : Recovered::rolled_back);
          EXPECT_TRUE(r.left.empty()) << r.left.front();
        }
        if (end.code == 1) break;
        ++recoveries_crashed;
        finished += in_place ? 1 : 0;
      }
    }
  }
  EXPECT_GT(recoveries_crashed, 100);
  EXPECT_GT(finished, 0) << "no crash fell after a commit";
}

// A record other than the user's own is not trusted, nor is a directory that
// others could have put one in: nothing is read or touched, and the report
// says what was refused and why.
struct Untrusted {
  const char* label;
  bool needs_root;
  Recovered action;
  const char* why;
  void (*make)(const std::string& journal, const std::string& record);
};

void symlinked_dir(const std::string& journal, const std::string&) {
  ASSERT_EQ(::rename(journal.c_str(), (journal + ".real").c_str()), 0);
  ASSERT_EQ(::symlink((journal + ".real").c_str(), journal.c_str()), 0);
}
void dir_of_another(const std::string& journal, const std::string&) {
  ASSERT_EQ(::chown(journal.c_str(), 65534, 65534), 0);
}
void world_writable_dir(const std::string& journal, const std::string&) {
  ASSERT_EQ(::chmod(journal.c_str(), 0777), 0);
}
void group_writable_dir(const std::string& journal, const std::string&) {
  ASSERT_EQ(::chmod(journal.c_str(), 0720), 0);
}
void record_of_another(const std::string&, const std::string& record) {
  ASSERT_EQ(::chown(record.c_str(), 65534, 65534), 0);
}
void symlinked_record(const std::string& journal, const std::string& record) {
  const std::string elsewhere = journal + ".record";
  ASSERT_EQ(::rename(record.c_str(), elsewhere.c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), record.c_str()), 0);
}

TEST_F(Recovery, AJournalOrRecordThatIsNotTheUsersOwnIsRefusedAndNothingIsTouched) {
  const Untrusted cases[] = {
      {"a symbolic link for the directory", false, Recovered::directory_refused, "it is a symbolic link",
       symlinked_dir},
      {"another user's directory", true, Recovered::directory_refused, "it belongs to another user", dir_of_another},
      {"a world-writable directory", false, Recovered::directory_refused, "other users may write in it",
       world_writable_dir},
      {"a group-writable directory", false, Recovered::directory_refused, "other users may write in it",
       group_writable_dir},
      {"another user's record", true, Recovered::record_refused, "it belongs to another user", record_of_another},
      {"a symbolic link for the record", false, Recovered::record_refused, "it is a symbolic link", symlinked_record},
  };
  const bool as_root = ::geteuid() == 0;
  for (const Untrusted& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needs_root && !as_root) continue;  // only root can give a file away
    std::filesystem::remove_all(state_->journal());
    std::filesystem::remove_all(state_->journal() + ".real");
    std::filesystem::remove_all(state_->journal() + ".record");
    ASSERT_TRUE(crash_road_at(Road::encrypt, road_ops(Road::encrypt) - 12));
    const std::vector<std::string> before = cipher_test::list_dir(root());
    const Bytes chosen = cipher_test::read_file(host(name_));
    const std::string record = record_path();
    ASSERT_FALSE(record.empty());
    c.make(state_->journal(), record);
    const std::vector<replace::Recovery> found = replace::recover_interrupted();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].action, c.action);
    EXPECT_EQ(found[0].file, c.action == Recovered::directory_refused ? state_->journal() : record);
    EXPECT_EQ(found[0].why, c.why);
    EXPECT_TRUE(found[0].cleaned.empty());
    EXPECT_EQ(cipher_test::list_dir(root()), before) << "a file was touched";
    EXPECT_EQ(cipher_test::read_file(host(name_)), chosen);
    ASSERT_GT(before.size(), 1u);
    if (c.action == Recovered::directory_refused) {
      EXPECT_TRUE(std::filesystem::exists(record)) << "the record was removed";
      EXPECT_EQ(found[0].kept, "");
    } else {
      // Kept under its held name, told this once with its ID.
      const std::string id = record.substr(record.size() - 16);
      EXPECT_TRUE(std::filesystem::is_symlink(state_->journal() + "/held-" + id) ||
                  std::filesystem::exists(state_->journal() + "/held-" + id))
          << "the record was removed";
      EXPECT_EQ(found[0].kept, id);
      EXPECT_TRUE(replace::recover_interrupted().empty()) << "a kept record is told again";
    }
  }
}

// The issue's attack, as a record another user could have planted: a record
// naming a file outside the chosen file's directory as a temporary is
// refused, and that file is neither wiped nor removed.
TEST_F(Recovery, ARecordNamingAFileOutsideTheChosenFilesDirectoryIsRefused) {
  prepare(Road::encrypt, sample_);
  const test_support::TempDir elsewhere;
  const Bytes victim = test_support::text_sample(3000);
  cipher_test::write_file(elsewhere / "victim", victim);
  const plat::Result<plat::EntryStatus> st = plat::stat_entry(elsewhere / "victim");
  ASSERT_TRUE(st);
  const std::string ids = std::to_string(st->dev) + " " + std::to_string(st->ino) + " " + birth_of(*st);
  const std::string via_dots = root() + "/../" + std::filesystem::path(elsewhere.path()).filename().string();
  for (const std::string& named : {elsewhere / "victim", via_dots + "/victim"}) {
    SCOPED_TRACE(named);
    plant_record(header_now() + "plan cipher " + now_word(0) + " " + named + "\ntemp cipher " + ids + " " + named +
                 "\n");
    const std::vector<replace::Recovery> found = replace::recover_interrupted();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].action, Recovered::record_refused);
    EXPECT_EQ(found[0].why, "it names a file outside the chosen file's directory");
    EXPECT_EQ(cipher_test::read_file(elsewhere / "victim"), victim);
    EXPECT_EQ(state_->records().size(), 1u) << "a refused record is kept";
    std::filesystem::remove_all(state_->journal());
  }
  EXPECT_EQ(cipher_test::read_file(host(name_)), before_);
}

// A temporary's name that holds another file by the next start, on the same
// inode number (a reused inode: its birth time differs) or on another, is
// left alone and named; the rest of the record is still rolled back.
TEST_F(Recovery, ATemporarysNameHoldingANewerFileIsLeftAloneAndNamed) {
  const Bytes theirs = test_support::text_sample(777);
  for (const bool same_inode : {true, false}) {
    SCOPED_TRACE(same_inode ? "the record's inode, born again" : "a new file under the name");
    std::filesystem::remove_all(state_->journal());
    ASSERT_TRUE(crash_road_at(Road::encrypt, road_ops(Road::encrypt) - 12));
    ASSERT_TRUE(std::filesystem::exists(host("e$n$c$r$.tmp")));
    if (same_inode) {
      // The name keeps its inode; the record says it was born at another
      // instant, as it would of the file deleted before the inode came back.
      cipher_test::write_file(host("e$n$c$r$.tmp"), theirs);
      std::string text = record_text();
      const size_t line = text.find("temp cipher ");
      ASSERT_NE(line, std::string::npos) << text;
      const size_t birth = text.find(' ', text.find(' ', line + 12) + 1) + 1;  // after device and inode
      const size_t end = text.find(' ', birth);
      ASSERT_NE(text.substr(birth, end - birth), "-") << "the file system keeps no birth times";
      text.replace(birth, end - birth, "1000000000.000000001");
      rewrite_record(text);
    } else {
      ASSERT_EQ(::unlink(host("e$n$c$r$.tmp").c_str()), 0);
      cipher_test::write_file(host("e$n$c$r$.tmp"), theirs);
    }
    const std::vector<replace::Recovery> found = replace::recover_interrupted();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].action, Recovered::rolled_back);
    ASSERT_EQ(found[0].left.size(), 1u);
    EXPECT_EQ(found[0].left[0], "e$n$c$r$.tmp (another file now, not touched)");
    EXPECT_EQ(cipher_test::read_file(host("e$n$c$r$.tmp")), theirs);
    EXPECT_EQ(cipher_test::read_file(host(name_)), before_);
    EXPECT_EQ(leftovers(), std::vector<std::string>{"e$n$c$r$.tmp"});
    ASSERT_EQ(::unlink(host("e$n$c$r$.tmp").c_str()), 0);
  }
}

// On a file system without Unix modes a created temporary has the mode the
// mount gives every file, and a crash can come before the record names it:
// an empty file under a planned name that changed no earlier than the plan
// is the road's and is removed; one older than the plan is the user's.
TEST_F(Recovery, AnEmptyTemporaryThePlanNamedIsRemovedWhateverItsMode) {
  struct Case {
    const char* label;
    int64_t planned;  // seconds from now
    mode_t mode;
    Bytes content;
    bool removed;
  };
  const Case cases[] = {
      {"made after the plan, the mount's mode", -1, 0755, {}, true},
      {"made after the plan, the road's mode", -1, 0600, {}, true},
      {"older than the plan", 60, 0755, {}, false},
      {"with data", -1, 0755, {'x'}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    prepare(Road::encrypt, sample_);
    cipher_test::write_file(host("e$n$c$r$.tmp"), c.content);
    ASSERT_EQ(::chmod(host("e$n$c$r$.tmp").c_str(), c.mode), 0);
    plant_record(header_now() + "plan cipher " + now_word(c.planned) + " " + host("e$n$c$r$.tmp") + "\n");
    const std::vector<replace::Recovery> found = replace::recover_interrupted();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].action, Recovered::rolled_back);
    EXPECT_EQ(found[0].cleaned, c.removed ? std::vector<std::string>{"e$n$c$r$.tmp"} : std::vector<std::string>{});
    EXPECT_EQ(std::filesystem::exists(host("e$n$c$r$.tmp")), !c.removed);
    EXPECT_TRUE(state_->records().empty());
  }
}

// A record the previous version wrote (device and inode only) still rolls
// back, and its planned-only temporary is removed by the earlier rule: empty,
// the user's and private.
TEST_F(Recovery, ARecordOfTheEarlierLayoutIsStillRecovered) {
  prepare(Road::encrypt, sample_);
  cipher_test::write_file(host("e$n$c$r$.tmp"), test_support::text_sample(500));
  cipher_test::write_file(host("FILE.$$$"), Bytes{});
  ASSERT_EQ(::chmod(host("FILE.$$$").c_str(), 0600), 0);
  // The previous version wrote stat's st_dev and st_ino.
  struct stat chosen {}, temp {};
  ASSERT_EQ(::stat(host(name_).c_str(), &chosen), 0);
  ASSERT_EQ(::stat(host("e$n$c$r$.tmp").c_str(), &temp), 0);
  const auto ids = [](const struct stat& st) { return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino); };
  plant_record("quardel-journal 1\nroad encrypt\ndos C:\\FILE.TXT\nchosen " + ids(chosen) + " " + host(name_) +
               "\nplan cipher " + host("e$n$c$r$.tmp") + "\ntemp cipher " + ids(temp) + " " + host("e$n$c$r$.tmp") +
               "\nplan compfle " + host("FILE.$$$") + "\n");
  const std::vector<replace::Recovery> found = replace::recover_interrupted();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].action, Recovered::rolled_back);
  EXPECT_EQ(found[0].cleaned, (std::vector<std::string>{"e$n$c$r$.tmp", "FILE.$$$"}));
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(state_->records().empty());
  EXPECT_EQ(cipher_test::read_file(host(name_)), before_);
}

}  // namespace

namespace {

// What a start says of a record, and what it leaves of it.
struct KeptState {
  const char* label;
  // Sets the state up on a road crashed before its commit (its temporaries
  // beside the chosen file, the record at `record`).
  void (*make)(const std::string& chosen, const std::string& record, const std::string& journal);
  Recovered first_action;          // what the first start says happened
  std::vector<std::string> left;   // and names as left untouched
  bool kept;                       // whether it keeps the record and gives its ID
  bool second_says;                // whether the start after says anything of it
  replace::RecordEntry::State listed;  // how check --records lists it after the first start
  bool listed_at_all;
};

void refused_as_link(const std::string&, const std::string& record, const std::string& journal) {
  symlinked_record(journal, record);
}
void chosen_replaced(const std::string& chosen, const std::string&, const std::string&) {
  ASSERT_EQ(::unlink(chosen.c_str()), 0);
  cipher_test::write_file(chosen, test_support::text_sample(321));  // the user saved a new file under the name
}
void all_gone(const std::string& chosen, const std::string&, const std::string&) {
  const std::string dir = std::filesystem::path(chosen).parent_path();
  for (const std::string& name : cipher_test::list_dir(dir)) std::filesystem::remove(dir + "/" + name);
}
void temporary_not_removable(const std::string&, const std::string&, const std::string&) {
  plat::fault::fail_nth(plat::FileOp::remove, 1, EACCES);  // the first start's first removal
}
void held_by_a_road(const std::string&, const std::string&, const std::string&) {}

}  // namespace

// A record a start cannot finish is told once, with its ID to drop it by,
// kept under its held name and listed; later starts say nothing of it until
// they clean something of it; a record a running road holds is never told.
TEST_F(Recovery, ARecordThatIsKeptIsToldOnceAndListedUntilDropped) {
  using State = replace::RecordEntry::State;
  const KeptState states[] = {
      {"refused: a symbolic link", refused_as_link, Recovered::record_refused, {}, true, false, State::kept, true},
      {"its files kept: the chosen name holds a newer file", chosen_replaced, Recovered::left_alone,
       {"e$n$c$r$.tmp (kept)", "FILE.$$$ (kept)"}, true, false, State::kept, true},
      {"every file gone", all_gone, Recovered::left_alone, {}, false, false, State::kept, false},
      {"a temporary that cannot be removed (the next start can)", temporary_not_removable, Recovered::rolled_back,
       {"e$n$c$r$.tmp (could not be removed)"}, true, true, State::kept, true},
      {"in use: a running road holds it", held_by_a_road, Recovered::left_alone, {}, false, false, State::running,
       true},
  };
  for (const KeptState& s : states) {
    SCOPED_TRACE(s.label);
    std::filesystem::remove_all(state_->journal());
    std::filesystem::remove_all(state_->journal() + ".record");
    ASSERT_TRUE(crash_road_at(Road::encrypt, road_ops(Road::encrypt) - 12));
    ASSERT_TRUE(std::filesystem::exists(host("e$n$c$r$.tmp")));
    const std::string record = record_path();
    ASSERT_FALSE(record.empty());
    const std::string id = record.substr(record.size() - 16);
    std::optional<plat::File> road_lock;
    if (s.make == held_by_a_road) {
      plat::Result<plat::File> held = plat::File::open(record, plat::FileMode::update);
      ASSERT_TRUE(held && held->try_lock());
      road_lock = std::move(*held);
    }
    s.make(host(name_), record, state_->journal());

    const std::vector<replace::Recovery> first = replace::recover_interrupted();
    plat::fault::clear();
    if (road_lock) {
      EXPECT_TRUE(first.empty()) << "a running road's record is told";
    } else {
      ASSERT_EQ(first.size(), 1u);
      EXPECT_EQ(first[0].action, s.first_action);
      EXPECT_EQ(first[0].left, s.left);
      EXPECT_EQ(first[0].kept, s.kept ? id : "");
    }

    const plat::Result<std::vector<replace::RecordEntry>> listed = replace::list_records();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), s.listed_at_all ? 1u : 0u);
    if (s.listed_at_all) {
      EXPECT_EQ((*listed)[0].id, id);
      EXPECT_EQ((*listed)[0].state, s.listed);
      EXPECT_FALSE((*listed)[0].holds.empty());
    }

    const std::vector<replace::Recovery> second = replace::recover_interrupted();
    EXPECT_EQ(second.size(), s.second_says ? 1u : 0u) << "the second start told it again";
    if (s.second_says && !second.empty()) {
      EXPECT_EQ(second[0].cleaned, std::vector<std::string>{"e$n$c$r$.tmp"});
      EXPECT_EQ(second[0].kept, "");
      EXPECT_TRUE(state_->records().empty()) << "the record is kept once its work is done";
    }
    if (road_lock) {
      EXPECT_EQ(replace::drop_record(id).status().error, EWOULDBLOCK) << "a running road's record is dropped";
      road_lock.reset();
    }
    if (!state_->records().empty()) {
      const plat::Result<replace::RecordEntry> dropped = replace::drop_record(id);
      ASSERT_TRUE(dropped) << dropped.status().error;
      EXPECT_EQ(dropped->id, id);
      EXPECT_FALSE(dropped->holds.empty());
      EXPECT_TRUE(state_->records().empty()) << "the record is still there";
    }
    EXPECT_EQ(replace::drop_record(id).status().error, ENOENT) << "a record is dropped twice";
  }
}
