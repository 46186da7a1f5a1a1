// Power loss at every point of the roads and of a recovery: one road of each
// kind traced through the file hook (alone, syncing each file and directory,
// and in a batch's group, syncing the whole file system), every state a power loss may leave after
// each of its operations built under two models of a file system and copied
// to disk, judged, recovered by the real start-up recovery and judged again.
// Small roads that break the order show that the model finds what it should.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/chosen_file.h"
#include "pass/kit.h"
#include "platform/file.h"
#include "replace/journal.h"
#include "replace/recovery.h"
#include "replace/roads.h"
#include "replace/group_sync.h"
#include "replace/wipe.h"
#include "tests/cipher/support/format_reference.h"
#include "tests/replace/support/crash_states.h"
#include "tests/replace/support/disk_trace.h"
#include "tests/replace/support/road_fixture.h"
#include "tests/support/file_faults.h"
#include "tests/support/samples.h"
#include "tests/support/state_home.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using power::Bytes;
using power::DiskState;
using power::Model;
using power::Trace;

constexpr char kChosen[] = "FILE.TXT";
// Where a state's copy holds the chosen files ("0/" and a name), the
// journal's home and the journal: root 0 is the chosen files' directory,
// root 1 the directory in which the journal's home is made.
constexpr char kHomeInCopy[] = "1/home";
constexpr char kJournalInCopy[] = "1/home/quardel";
// A few of the codec's blocks.
constexpr size_t kFileSize = 8 * 16384 + 1000;

std::optional<Bytes> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a road promises: the chosen name holds the original or the result
// whole; and what plain text it must leave nowhere else.
struct Promise {
  Bytes original;
  Bytes result;
  Bytes plain;
};

// What a file holds, in words.
std::string holding(const Bytes& bytes, const Promise& promise) {
  if (bytes.empty()) return "nothing";
  if (bytes == promise.plain) return "the plain text";
  if (bytes == promise.original) return "the original";
  if (bytes == promise.result) return "the result";
  if (cipher_test::all_wipe_pattern(bytes)) return "the wipe pattern";
  const size_t head = std::min<size_t>({bytes.size(), promise.plain.size(), 64});
  if (std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head), promise.plain.begin())) {
    return "part of the plain text";
  }
  return "other bytes";
}

// The promises of the roads of one trace, by the chosen file's name in
// root 0.
using Promises = std::map<std::string, Promise>;

// What a file holds, in the words of the first promise that knows it.
std::string holding(const Bytes& bytes, const Promises& promises) {
  std::string words = "other bytes";
  for (const auto& [name, promise] : promises) {
    words = holding(bytes, promise);
    if (words != "other bytes") break;
  }
  return words;
}

// The start-up recovery of a program whose journal is the copy's.
void recover_copy(const std::string& base) {
  const char* was = ::getenv("XDG_STATE_HOME");
  const std::string before = was != nullptr ? was : "";
  ::setenv("XDG_STATE_HOME", (base + "/" + kHomeInCopy).c_str(), 1);
  (void)replace::recover_interrupted();
  ::setenv("XDG_STATE_HOME", before.c_str(), 1);
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The faults of a state copied under `base`: a chosen name not whole
// before or after a recovery, and anything the recovery leaves beside them
// or in the journal.
std::vector<std::string> judge(const std::string& base, const Promises& promises) {
  std::vector<std::string> faults;
  const auto check_names = [&](const char* when) {
    for (const auto& [name, promise] : promises) {
      const std::optional<Bytes> chosen = read_bytes(base + "/0/" + name);
      if (!chosen) {
        faults.push_back(std::string(when) + ", the chosen name " + name + " is gone");
      } else if (*chosen != promise.original && *chosen != promise.result) {
        faults.push_back(std::string(when) + ", the chosen name " + name + " holds " + holding(*chosen, promise));
      }
    }
  };
  check_names("before the recovery");
  recover_copy(base);
  check_names("after it");
  for (const std::string& name : names_in(base + "/0")) {
    if (promises.contains(name)) continue;
    const std::optional<Bytes> bytes = read_bytes(base + "/0/" + name);
    faults.push_back(name + " is left holding " + (bytes ? holding(*bytes, promises) : "what cannot be read"));
  }
  for (const std::string& name : names_in(base + "/" + kJournalInCopy)) {
    faults.push_back("the journal's " + name + " is left");
  }
  return faults;
}

// A state in a few words: its files and what each holds.
std::string summary(const DiskState& state, const Promises& promise) {
  std::string text;
  for (const auto& [path, node] : state.files) {
    if (!text.empty()) text += ", ";
    const bool record = path.find("/record-") != std::string::npos;
    text += path + (record ? "" : " = " + holding(state.data.at(node), promise));
  }
  return text;
}

struct Tally {
  size_t states = 0;
  size_t bad = 0;
  size_t plain_left = 0;  // bad states that leave plain text beside the name
  std::vector<std::string> examples;
};

// Judges every distinct state a power loss may leave at each point of
// `trace` under `model`, each copied under `scratch`.
Tally check_power_losses(const Trace& trace, Model model, const Promises& promise, const std::string& scratch) {
  Tally tally;
  std::set<std::string> seen;
  for (size_t point = 0; point < trace.points.size(); ++point) {
    for (const DiskState& state : power::crash_states(trace, point, model)) {
      if (!seen.insert(state.key()).second) continue;
      ++tally.states;
      const std::string base = scratch + "/state";
      const std::string failed = power::materialise(trace, state, base);
      const std::vector<std::string> faults =
          failed.empty() ? judge(base, promise) : std::vector<std::string>{"cannot copy the state: " + failed};
      fs::remove_all(base);
      if (faults.empty()) continue;
      ++tally.bad;
      std::string words;
      for (const std::string& fault : faults) words += (words.empty() ? "" : "; ") + fault;
      if (words.find("plain text") != std::string::npos) ++tally.plain_left;
      if (tally.examples.size() < 4) {
        tally.examples.push_back("at point " + std::to_string(point) + ": " + words + "\n    state: " +
                                 summary(state, promise));
      }
    }
  }
  return tally;
}

void add(Tally& into, const Tally& from) {
  into.states += from.states;
  into.bad += from.bad;
  into.plain_left += from.plain_left;
  for (const std::string& example : from.examples) {
    if (into.examples.size() < 4) into.examples.push_back(example);
  }
}

std::string report(const std::string& what, Model model, const Tally& tally) {
  std::string text = what + ", " + power::model_name(model) + ": " + std::to_string(tally.states) +
                     " states, " + std::to_string(tally.bad) + " bad (" + std::to_string(tally.plain_left) +
                     " leaving plain text)";
  for (const std::string& example : tally.examples) text += "\n  " + example;
  return text;
}

// Where the states are copied: a memory file system where there is one, as
// the recovery syncs every copy it works on and only its result matters.
std::string memory_or_temp() {
  std::error_code ec;
  return ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : fs::temp_directory_path(ec).string();
}

// A chosen file's directory and a directory for the journal's home, which
// does not exist yet, so that the road makes it; and room for the copies.
class PowerLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    // The models are of a file system that keeps its files through a power
    // loss; on one held in memory alone the journal is not synced, and
    // rightly so, as nothing there outlives the power.
    const std::optional<std::string> durable = cipher_test::durable_dir();
    if (!durable) {
      GTEST_SKIP() << "neither the temporary directory nor /var/tmp keeps its files through a power loss "
                      "(both are held in memory), and the roads do not sync their journal for such files";
    }
    files_.emplace(*durable);
    state_.emplace(*durable);
  }

  // Points the journal's home into the second directory.
  void home_in_state() const { ::setenv("XDG_STATE_HOME", (state_->path() + "/home").c_str(), 1); }
  // Empties both directories, the journal's home with them.
  void fresh() const {
    for (const std::string& name : names_in(files_->path())) fs::remove_all(*files_ / name);
    for (const std::string& name : names_in(state_->path())) fs::remove_all(*state_ / name);
    home_in_state();
  }

  [[nodiscard]] std::string chosen() const { return *files_ / kChosen; }
  [[nodiscard]] std::vector<std::string> roots() const { return {files_->path(), state_->path()}; }

  // Traces `road` on a chosen file holding `original`; the result is what
  // the chosen name holds in the end.
  Trace trace(const Bytes& original, const std::function<void()>& road, Promise& promise) {
    fresh();
    cipher_test::write_file(chosen(), original);
    power::DiskTracer tracer(roots());
    road();
    Trace trace = tracer.finish();
    EXPECT_EQ(power::differences_from_disk(trace), std::vector<std::string>{}) << "the trace missed a change";
    promise.original = original;
    promise.result = cipher_test::read_file(chosen());
    return trace;
  }

  // Traces the real road, encrypting or decoding, with its syncs shared
  // through `group` where one is given.
  Trace trace_road(bool encrypting, Promise& promise, replace::GroupSync* group = nullptr) {
    promise.plain = test_support::binary_sample(kFileSize);
    const Bytes original =
        encrypting ? promise.plain : cipher_test::encrypted_by_rule(promise.plain, keys_, offptr_);
    return trace(original, [&] {
      cipher_test::RecordingProgress progress;
      plat::Result<plat::ChosenFile> file = plat::choose_argument(chosen());
      ASSERT_TRUE(file) << chosen();
      replace::InBatch batch;
      batch.group = group;
      const replace::Result result =
          encrypting ? replace::encrypt(*file, code_.key(), keys_.material(), progress, {}, batch)
                     : replace::decode(*file, code_.key(), keys_.material(), progress, batch);
      EXPECT_EQ(result.outcome, replace::Outcome::done) << result.what;
    }, promise);
  }

  test_support::StateHome home_;  // puts XDG_STATE_HOME back
  std::optional<test_support::TempDir> files_;
  std::optional<test_support::TempDir> state_;
  test_support::TempDir scratch_{memory_or_temp()};
  test_support::TestKeys keys_ = test_support::seeded_keys(27, {0, 20});
  cipher_test::TestCode code_{"7;:^E"};
  std::array<uint8_t, 6> offptr_ = code_.offptr;
};

size_t events_of(const Trace& trace, power::Event::Kind kind) {
  return static_cast<size_t>(std::count_if(trace.events.begin(), trace.events.end(),
                                           [kind](const power::Event& e) { return e.kind == kind; }));
}

// Each road, alone and in a group, and each on a file system that gives
// the original no second name (the link fails as on vfat). In a group every
// sync is one of the whole file system, which both models take as a sync of
// every file and directory on it.
TEST_F(PowerLoss, NoRoadLeavesABadStateUnderEitherModel) {
  for (const bool encrypting : {true, false}) {
    for (const bool links : {true, false}) {
      for (const bool grouped : {false, true}) {
      const std::string road = std::string(encrypting ? "encrypt" : "decode") + (links ? "" : " without links") +
                               (grouped ? " in a group" : "");
      if (!links) plat::fault::fail_nth(plat::FileOp::link, 1, EPERM);
      Promise promise;
      replace::GroupSync group;
      const Trace trace = trace_road(encrypting, promise, grouped ? &group : nullptr);
      plat::fault::clear();
      ASSERT_NE(promise.result, promise.original) << road;
      using Kind = power::Event::Kind;
      if (grouped) {
        EXPECT_GT(events_of(trace, Kind::sync_fs), 3u) << road;
        EXPECT_EQ(events_of(trace, Kind::sync_file), 0u) << road;
      } else {
        EXPECT_EQ(events_of(trace, Kind::sync_fs), 0u) << road;
      }
      for (const Model model : power::kModels) {
        const Tally tally = check_power_losses(trace, model, {{kChosen, promise}}, scratch_.path());
        std::printf("%s\n", report(road, model, tally).c_str());
        EXPECT_GT(tally.states, trace.points.size() / 2) << road;
        EXPECT_EQ(tally.bad, 0u) << report(road, model, tally);
      }
      }
    }
  }
}

// Three roads of one group in flight at once in one directory, two of them
// on files whose temporaries share a stem, traced together (each road's
// operations in its own order, the roads' interleaved as they came):
// whatever a power loss leaves, each chosen name holds its original or its
// result, and the recovery leaves nothing else and no plain text.
TEST_F(PowerLoss, NoGroupOfRoadsInFlightLeavesABadStateUnderEitherModel) {
  const std::vector<std::string> names = {kChosen, "FILE.DOC", "OTHER.TXT"};
  for (const bool encrypting : {true, false}) {
    fresh();
    Promises promises;
    for (size_t k = 0; k < names.size(); ++k) {
      Promise& promise = promises[names[k]];
      promise.plain = test_support::binary_sample(kFileSize / 2 + 1000 * k);
      promise.original =
          encrypting ? promise.plain : cipher_test::encrypted_by_rule(promise.plain, keys_, offptr_);
      cipher_test::write_file(*files_ / names[k], promise.original);
    }
    replace::GroupSync group;
    power::DiskTracer tracer(roots());
    std::vector<std::thread> roads;
    std::vector<replace::Outcome> outcomes(names.size(), replace::Outcome::failed);
    for (size_t k = 0; k < names.size(); ++k) {
      roads.emplace_back([&, k] {
        cipher_test::RecordingProgress progress;
        plat::Result<plat::ChosenFile> file = plat::choose_argument(*files_ / names[k]);
        if (!file) return;
        pass::Kit kit(false, pass::Kit::Table::own);
        replace::InBatch batch{&kit, nullptr};
        batch.group = &group;
        outcomes[k] = (encrypting ? replace::encrypt(*file, code_.key(), keys_.material(), progress, {}, batch)
                                  : replace::decode(*file, code_.key(), keys_.material(), progress, batch))
                          .outcome;
      });
    }
    for (std::thread& road : roads) road.join();
    const Trace trace = tracer.finish();
    EXPECT_EQ(power::differences_from_disk(trace), std::vector<std::string>{}) << "the trace missed a change";
    for (size_t k = 0; k < names.size(); ++k) {
      ASSERT_EQ(outcomes[k], replace::Outcome::done) << names[k];
      promises[names[k]].result = cipher_test::read_file(*files_ / names[k]);
    }
    const std::string what = std::string(encrypting ? "encrypt" : "decode") + ", three roads in a group";
    for (const Model model : power::kModels) {
      const Tally tally = check_power_losses(trace, model, promises, scratch_.path());
      std::printf("%s\n", report(what, model, tally).c_str());
      EXPECT_GT(tally.states, trace.points.size() / 2) << what;
      EXPECT_EQ(tally.bad, 0u) << report(what, model, tally);
    }
  }
}

bool has_record(const DiskState& state) {
  const std::string journal = std::string(kJournalInCopy) + "/";
  return std::any_of(state.files.begin(), state.files.end(),
                     [&](const auto& file) { return file.first.starts_with(journal); });
}

// A recovery cut short by a power loss, then another start: the recovery of
// the state each road leaves at every point where it has a record, traced
// and its power losses judged in turn.
TEST_F(PowerLoss, ARecoveryCutShortLeavesNoBadStateForTheNextStart) {
  for (const bool encrypting : {true, false}) {
    Promise promise;
    const Trace road = trace_road(encrypting, promise);
    std::map<Model, Tally> totals;
    size_t starts = 0;
    for (size_t point = 0; point < road.points.size(); ++point) {
      const DiskState start = power::state_at(road, point);
      if (!has_record(start)) continue;
      ++starts;
      const std::string base = scratch_ / "start";
      ASSERT_EQ(power::materialise(road, start, base), "");
      ::setenv("XDG_STATE_HOME", (base + "/" + kHomeInCopy).c_str(), 1);
      power::DiskTracer tracer({base + "/0", base + "/1"});
      const std::vector<replace::Recovery> recovered = replace::recover_interrupted();
      const Trace recovery = tracer.finish();
      home_in_state();
      EXPECT_LE(recovered.size(), 1u);
      for (const Model model : power::kModels) {
        add(totals[model], check_power_losses(recovery, model, {{kChosen, promise}}, scratch_.path()));
      }
      fs::remove_all(base);
    }
    const std::string what = std::string("recovery after ") + (encrypting ? "encrypt" : "decode") + " (" +
                             std::to_string(starts) + " starting states)";
    EXPECT_GT(starts, road.points.size() / 2) << what;
    for (const Model model : power::kModels) {
      std::printf("%s\n", report(what, model, totals[model]).c_str());
      EXPECT_EQ(totals[model].bad, 0u) << report(what, model, totals[model]);
    }
  }
}

// The steps of a small road written by hand from the file layer, the journal
// and the wipe, to be put in the wrong order.
enum class Step {
  create_result, write_result, sync_result, link_original, rename, sync_dir, wipe, remove_second, clear,
  sync_fs,  // of the whole file system the chosen file lies on
};

struct HandRoad {
  const char* name;
  std::vector<Step> steps;
  bool bad_when_ordered;     // whether a power loss may leave a bad state
  bool bad_when_dir_synced;  // under each model
};

using S = Step;
const HandRoad kHandRoads[] = {
    {"every step in its place",
     {S::create_result, S::write_result, S::sync_result, S::link_original, S::rename, S::sync_dir, S::wipe,
      S::remove_second, S::sync_dir, S::clear},
     false, false},
    {"renames before syncing the result",
     {S::create_result, S::write_result, S::link_original, S::rename, S::sync_result, S::sync_dir, S::wipe,
      S::remove_second, S::sync_dir, S::clear},
     true, true},
    {"wipes before the rename",
     {S::create_result, S::write_result, S::sync_result, S::link_original, S::wipe, S::rename, S::sync_dir,
      S::remove_second, S::sync_dir, S::clear},
     true, true},
    {"wipes before the rename is synced",
     {S::create_result, S::write_result, S::sync_result, S::link_original, S::rename, S::wipe, S::remove_second,
      S::sync_dir, S::clear},
     true, true},
    {"clears the record before the removal is synced",
     {S::create_result, S::write_result, S::sync_result, S::link_original, S::rename, S::sync_dir, S::wipe,
      S::remove_second, S::clear},
     false, true},
    {"every step in its place, the file system synced for the result and each directory",
     {S::create_result, S::write_result, S::sync_fs, S::link_original, S::rename, S::sync_fs, S::wipe,
      S::remove_second, S::sync_fs, S::clear},
     false, false},
    {"renames before the file system is synced",
     {S::create_result, S::write_result, S::link_original, S::rename, S::sync_fs, S::wipe, S::remove_second,
      S::sync_fs, S::clear},
     true, true},
};

// Runs the hand-written road on `host`, an encryption whose "result" is
// the original's bytes reversed.
void run_hand_road(const HandRoad& road, const std::string& host) {
  const std::string dir = fs::path(host).parent_path().string();
  const std::string result_name = dir + "/e$n$c$r$.tmp";
  const std::string second_name = dir + "/FILE.$$$";
  plat::Result<plat::File> chosen = plat::File::open(host, plat::FileMode::update);
  ASSERT_TRUE(chosen.ok());
  plat::Result<replace::journal::Writer> journal = replace::journal::Writer::begin(true, kChosen, host, *chosen);
  ASSERT_TRUE(journal.ok());
  plat::File result;
  const auto ok = [](const plat::Status& status) { ASSERT_TRUE(status.ok()) << status.error; };
  for (const Step step : road.steps) {
    if (::testing::Test::HasFatalFailure()) return;
    switch (step) {
      case S::create_result: {
        ok(journal->planned(replace::journal::Role::cipher_temp, result_name));
        plat::Result<plat::File> made = plat::File::open(result_name, plat::FileMode::create_new);
        ASSERT_TRUE(made.ok());
        result = std::move(*made);
        ok(journal->created(replace::journal::Role::cipher_temp, result_name, result));
        break;
      }
      case S::write_result: {
        const Bytes bytes = cipher_test::read_file(host);
        ok(result.write(Bytes(bytes.rbegin(), bytes.rend())));
        break;
      }
      case S::sync_result: ok(result.sync()); break;
      case S::link_original:
        ok(journal->planned(replace::journal::Role::original, second_name));
        ok(plat::link_file(*chosen, host, second_name));
        ok(journal->created(replace::journal::Role::original, second_name, *chosen));
        break;
      case S::rename: ok(plat::rename_file(result_name, host)); break;
      case S::sync_dir: ok(plat::sync_dir(dir)); break;
      case S::wipe: ASSERT_EQ(replace::wipe_file(*chosen), replace::WipeResult::wiped); break;
      case S::remove_second: ok(plat::remove_file(second_name)); break;
      case S::clear: ok(journal->clear()); break;
      case S::sync_fs: {
        plat::Result<plat::Directory> opened = plat::Directory::open(dir);
        ASSERT_TRUE(opened.ok());
        ok(opened->sync_fs());
        break;
      }
    }
  }
}

TEST_F(PowerLoss, TheModelFindsARoadThatSyncsOutOfOrder) {
  for (const HandRoad& road : kHandRoads) {
    Promise promise;
    promise.plain = test_support::binary_sample(kFileSize);
    const Trace trace = this->trace(promise.plain, [&] { run_hand_road(road, chosen()); }, promise);
    const std::string label = road.name;
    for (const Model model : power::kModels) {
      const Tally tally = check_power_losses(trace, model, {{kChosen, promise}}, scratch_.path());
      std::printf("%s\n", report(label, model, tally).c_str());
      const bool expected = model == Model::ordered ? road.bad_when_ordered : road.bad_when_dir_synced;
      EXPECT_EQ(tally.bad > 0, expected) << report(label, model, tally);
    }
  }
}

}  // namespace
