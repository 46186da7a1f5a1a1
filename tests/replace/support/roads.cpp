// The road fixture: setting up a chosen file and checking the safety rules.
#include "tests/replace/support/roads.h"

#include <algorithm>
#include <filesystem>

#include "replace/recovery.h"
#include "platform/chosen_file.h"
#include "platform/dos.h"

namespace cipher_test {

namespace {

// Sets up one file on the mapped drive, runs a road on it and judges what is then on disk.
// prepare() records the reference state: the plaintext, the bytes before the road and the
// directory's names. The checks compare with that state, so it has to be set first. A run resolves
// the DOS path and dispatches to the replace calls; the checks then read the directory afresh and
// treat each name outside the recorded list as a temporary. The name lookups are binary searches,
// so they rely on list_dir giving sorted names.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

class QuietProgress final : public replace::Progress {
 public:
  void step(replace::Step) override {}
  void advance(uint64_t, uint64_t) override {}
};

}  // namespace

void RoadTest::prepare(Road road, const Bytes& plain, const std::string& name) {
  // A name surviving from an earlier round would enter user_files_ below and pass for the user's
  // own, hiding a temporary left behind.
  for (const std::string& entry : list_dir(root())) {
    std::filesystem::remove_all(host(entry));
  }
  road_ = road;
  name_ = name;
  plain_ = plain;
  // Decoding and recoding both start from an encryption under offptr_, so only for encrypting are
  // before_ and plain_ the same bytes.
  before_ = road == Road::encrypt ? plain : encrypted_by_rule(plain, keys_, offptr_);
  write_file(host(name), before_);
  // Taken after the write, so the chosen name is in the list, and before a road can add a
  // temporary.
  user_files_ = list_dir(root());
}

void RoadTest::forget_journal() const { state_->forget_journal(); }

replace::Result RoadTest::run(Road road) {
  QuietProgress quiet;
  return run(road, quiet);
}

replace::Result run_road(Road road, std::string_view fname, const cipher::CodeKey& code,
                         const cipher::KeyMaterial& keys, replace::Progress& progress, cipher::WriteFormat format,
                         const cipher::CodeKey* new_code, pass::Kit* kit, unsigned recovery) {
  const plat::Result<plat::ChosenFile> chosen = plat::choose_dos_path(fname);
  if (!chosen) return {replace::Outcome::failed, plat::describe("cannot find", fname, chosen.status())};
  cipher::Writing writing(format);
  writing.recovery = recovery;
  switch (road) {
    case Road::encrypt: return replace::encrypt(*chosen, code, keys, progress, writing, {kit});
    case Road::decode: return replace::decode(*chosen, code, keys, progress, {kit});
    case Road::recode: break;
  }
  // Recoding leaves the switch by its break. Without a new code it writes under the code it read
  // with.
  return replace::recode(*chosen, code, new_code != nullptr ? *new_code : code, keys, progress, writing, {kit});
}

replace::Result RoadTest::run(Road road, replace::Progress& progress, pass::Kit* kit) {
  const cipher::CodeKey new_code = new_code_.key();
  return run_road(road, "C:\\" + name_, {offptr_, code_.code}, keys_.material(), progress,
                  cipher::WriteFormat::compatible, &new_code, kit);
}

bool RoadTest::complete_data(const Bytes& bytes) const {
  if (road_ == Road::decode) return bytes == plain_;
  // Encrypted bytes are judged by decoding them, not by comparing them with an expected
  // encryption. Recoding has to decode under the new code's key text; bytes that do not decode
  // count as incomplete.
  const std::optional<Bytes> decoded =
      decode_in_memory(bytes, keys_, road_ == Road::recode ? new_code_.offptr : offptr_);
  return decoded && *decoded == plain_;
}

void RoadTest::expect_data_kept(const std::string& label) const {
  SCOPED_TRACE(label);
  const std::vector<std::string> now = list_dir(root());
  for (const std::string& name : user_files_) {
    ASSERT_TRUE(std::binary_search(now.begin(), now.end(), name)) << name << " is gone";
  }
  const Bytes chosen = read_file(host(name_));
  // The temporaries are searched only when the chosen name holds neither the original nor the
  // result, and the first one that is complete settles it.
  bool kept = chosen == before_ || complete_data(chosen);
  for (const std::string& name : now) {
    if (kept) break;
    if (!std::binary_search(user_files_.begin(), user_files_.end(), name)) {
      kept = complete_data(read_file(host(name)));
    }
  }
  EXPECT_TRUE(kept) << "the data is lost";
}

void RoadTest::expect_name_whole(const std::string& label) const {
  const Bytes chosen = read_file(host(name_));
  EXPECT_TRUE(chosen == before_ || complete_data(chosen))
      << label << ": the chosen name holds neither the original nor the result";
}

void RoadTest::expect_recovered(const std::string& label) const {
  SCOPED_TRACE(label);
  // Names and record are gathered before recover_interrupted() runs, since the recovery is
  // expected to remove both.
  std::vector<std::string> leftovers;
  for (const std::string& name : list_dir(root())) {
    if (!std::binary_search(user_files_.begin(), user_files_.end(), name)) leftovers.push_back(name);
  }
  const bool had_record = !state_->records().empty();
  const std::vector<replace::Recovery> found = replace::recover_interrupted();
  expect_name_whole(label);
  EXPECT_EQ(list_dir(root()), user_files_) << "a temporary is left after the recovery";
  EXPECT_TRUE(state_->records().empty()) << "the journal record is left";
  if (!had_record) {
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(leftovers.empty()) << "temporaries without a journal record";
    return;
  }
  ASSERT_LE(found.size(), 1u);
  if (found.empty()) {  // a record cut short as it was written: nothing existed yet
    EXPECT_TRUE(leftovers.empty());
    return;
  }
  const replace::Recovery& r = found.front();
  EXPECT_EQ(r.file, host(name_));
  // What the name holds now decides which action the report must give: the original means rolled
  // back, and otherwise finished, as expect_name_whole() has already ruled out a third content.
  const bool original = read_file(host(name_)) == before_;
  EXPECT_EQ(r.action, original ? replace::Recovered::rolled_back : replace::Recovered::finished);
  EXPECT_TRUE(r.left.empty());
  for (const std::string& name : leftovers) {
    EXPECT_NE(std::find(r.cleaned.begin(), r.cleaned.end(), name), r.cleaned.end())
        << name << " was removed without a word about it";
  }
}

void RoadTest::expect_safe(const replace::Result& result, const std::string& label) const {
  const std::string trace = label + ", outcome " +
                            std::to_string(static_cast<int>(result.outcome)) + ": " + result.what;
  expect_data_kept(trace);
  SCOPED_TRACE(trace);
  const std::vector<std::string> now = list_dir(root());
  const Bytes chosen = read_file(host(name_));
  const bool intact = chosen == before_;
  const bool replaced = complete_data(chosen);
  for (const std::string& name : now) {
    if (std::binary_search(user_files_.begin(), user_files_.end(), name)) continue;
    const Bytes bytes = read_file(host(name));
    // The original is kept beside the result only where the rename is not
    // known to be durable, and the notice says so.
    const bool original_kept = replaced && bytes == before_ &&
                               upper(result.what).find("THE ORIGINAL IS KEPT AS") != std::string::npos;
    // A leftover may hold the complete result only while the chosen name holds neither version.
    // With an intact original or a result in place, it has to be wiped, or be the original that
    // the notice says is kept.
    EXPECT_TRUE((!intact && !replaced && complete_data(bytes)) || all_wipe_pattern(bytes) || original_kept)
        << name << " is left with data that is neither the result nor wiped";
    // Both sides are folded to upper case, so a name spelled in another case in the notice still
    // counts as mentioned.
    EXPECT_NE(upper(result.what).find(upper(name)), std::string::npos)
        << name << " is left without a word about it";
  }
  if (result.outcome == replace::Outcome::failed) {
    // The flag is compared with the bytes on disk in both directions: a changed file reported as
    // unchanged fails here, and so does the reverse.
    EXPECT_EQ(result.file_changed, !intact) << "the notice would misstate whether the file changed";
  }
  if (result.outcome == replace::Outcome::done) {
    EXPECT_TRUE(replaced);
    EXPECT_EQ(now, user_files_);
  }
  if (result.outcome == replace::Outcome::not_encrypted || result.outcome == replace::Outcome::wrong_code ||
      result.outcome == replace::Outcome::damaged) {
    EXPECT_TRUE(intact);
    EXPECT_EQ(now, user_files_);
  }
}

}  // namespace cipher_test
