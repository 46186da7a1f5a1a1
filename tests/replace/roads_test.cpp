// The two roads on real files: round trips, the bytes on disk by the format's
// rules, progress, refusals, temporary names and what the result keeps.
#include "replace/roads.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "pass/kit.h"
#include "replace/tempname.h"
#include "platform/chosen_file.h"
#include "platform/dos.h"
#include "tests/replace/support/roads.h"
#include "tests/support/cpu_count.h"
#include "tests/support/samples.h"
#include "tests/support/test_keys.h"

namespace {

using replace::Outcome;
using replace::Step;
using cipher_test::Bytes;
using cipher_test::Road;

class Roads : public cipher_test::RoadTest {};

struct Sample {
  const char* label;
  Bytes data;
};

TEST_F(Roads, EncryptByTheFormatsRulesAndDecodeBackExactly) {
  const Sample samples[] = {
      {"text", test_support::text_sample(50000)},
      {"binary", test_support::binary_sample(70000)},
      {"random", test_support::random_sample(20000, 5)},
      {"empty", {}},
      {"one block", test_support::text_sample(16384)},
      {"one block and a byte", test_support::text_sample(16385)},
      {"short", {'h', 'e', 'l', 'l', 'o'}},
      // Either side of the size from which the roads start their threads.
      {"a byte short of 512 KiB", test_support::binary_sample((512 << 10) - 1)},
      {"512 KiB", test_support::text_sample(512 << 10)},
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.label);
    prepare(Road::encrypt, s.data);
    ASSERT_EQ(::chmod(host(name_).c_str(), 0640), 0);
    cipher_test::RecordingProgress progress;
    const replace::Result encrypted = run(Road::encrypt, progress);
    ASSERT_EQ(encrypted.outcome, Outcome::done) << encrypted.what;
    EXPECT_EQ(progress.steps, (std::vector<Step>{Step::compressing, Step::encrypting}));
    EXPECT_FALSE(progress.went_back);
    EXPECT_EQ(progress.last_done, progress.last_total);
    EXPECT_EQ(cipher_test::read_file(host(name_)),
              cipher_test::encrypted_by_rule(s.data, keys_, offptr_));
    EXPECT_EQ(cipher_test::list_dir(root()), user_files_);

    cipher_test::RecordingProgress back;
    const replace::Result decoded = run(Road::decode, back);
    ASSERT_EQ(decoded.outcome, Outcome::done) << decoded.what;
    EXPECT_EQ(back.steps, (std::vector<Step>{Step::decoding, Step::decompressing}));
    EXPECT_FALSE(back.went_back);
    EXPECT_EQ(cipher_test::read_file(host(name_)), s.data);
    EXPECT_EQ(cipher_test::list_dir(root()), user_files_);
    struct stat st {};
    ASSERT_EQ(::stat(host(name_).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// Records every call's thread: the roads' codec runs on workers, but the
// caller hears of progress and is asked about stopping only on its own.
class ThreadCheckingProgress final : public replace::Progress {
 public:
  void step(replace::Step) override { note(); }
  void advance(uint64_t, uint64_t) override { note(); }
  bool stop_requested() override {
    note();
    return false;
  }
  int calls = 0;
  int elsewhere = 0;

 private:
  void note() {
    ++calls;
    if (std::this_thread::get_id() != caller_) ++elsewhere;
  }
  std::thread::id caller_ = std::this_thread::get_id();
};

TEST_F(Roads, ProgressAndStopRequestsReachTheCallerOnlyFromItsOwnThread) {
  for (unsigned cpus : cipher_test::kCpuCounts) {
    const test_support::CpuCount set(cpus);
    for (Road road : {Road::encrypt, Road::decode}) {
      SCOPED_TRACE(std::string(cipher_test::road_name(road)) + ", " + std::to_string(cpus) + " CPUs");
      prepare(road, test_support::text_sample(2 << 20));
      ThreadCheckingProgress progress;
      ASSERT_EQ(run(road, progress).outcome, Outcome::done);
      EXPECT_GT(progress.calls, 100);
      EXPECT_EQ(progress.elsewhere, 0);
    }
  }
}

// Counts the process's threads at every progress call.
class ThreadCountingProgress final : public replace::Progress {
 public:
  void step(replace::Step) override { note(); }
  void advance(uint64_t, uint64_t) override { note(); }
  size_t most = 0;

 private:
  void note() {
    const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    most = std::max(most, static_cast<size_t>(std::distance(tasks, std::filesystem::directory_iterator{})));
  }
};

size_t thread_count() {
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<size_t>(std::distance(tasks, std::filesystem::directory_iterator{}));
}

// The tasks run so far on the crew of the process's kit, which roads alone
// take their threads from.
uint64_t tasks_alone() {
  const pass::Kit kit(false);
  EXPECT_TRUE(kit.is_the_processs());
  return kit.parked_threads().tasks_started();
}

// A small file's road starts no thread at all and gives the process's
// crew no task; a large one's does (which shows that the counts see them).
TEST_F(Roads, ASmallFileRunsOnTheCallersThreadAlone) {
  struct Case {
    const char* label;
    size_t size;
    bool threads;
  };
  const Case cases[] = {{"100 KiB", 100 << 10, false}, {"a byte short of 512 KiB", (512 << 10) - 1, false},
                        {"2 MiB", 2 << 20, true}};
  for (const Case& c : cases) {
    for (Road road : {Road::encrypt, Road::decode}) {
      SCOPED_TRACE(std::string(c.label) + (road == Road::encrypt ? ", encrypt" : ", decode"));
      prepare(road, test_support::binary_sample(c.size));
      const size_t before = thread_count();
      const uint64_t tasks_before = tasks_alone();
      ThreadCountingProgress progress;
      ASSERT_EQ(run(road, progress).outcome, Outcome::done);
      if (!c.threads) {
        EXPECT_EQ(progress.most, before) << "threads while the road ran";
      }
      EXPECT_EQ(tasks_alone() > tasks_before, c.threads);
    }
  }
}

TEST_F(Roads, AnEmptyFileEncryptsTo57Bytes) {
  prepare(Road::encrypt, {});
  ASSERT_EQ(run(Road::encrypt).outcome, Outcome::done);
  const Bytes encrypted = cipher_test::read_file(host(name_));
  ASSERT_EQ(encrypted.size(), 57u);
  EXPECT_EQ(encrypted[55], 0x00 ^ keys_.mutate[0] ^ offptr_[0]);  // the end marker 00 00
  EXPECT_EQ(encrypted[56], 0x00 ^ keys_.mutate[1] ^ offptr_[1]);
}

// Every byte worked out by hand from a fixed phrase, table and key text,
// without the format's own helpers: the signature, P[k] ^ T[k mod 5], and the
// container of a short file (one stored block) ^ M[k] ^ T[k mod 5].
TEST_F(Roads, TheEncryptedFileIsTheBytesWorkedOutByHand) {
  const char phrase[] = "Seven\0words of a phrase that this one copy keeps..";  // zero at 5
  static_assert(sizeof phrase == 51);
  std::memcpy(keys_.check.data(), phrase, sizeof phrase);
  for (size_t j = 0; j < 10000; ++j) keys_.mutate[j] = j < 9998 ? static_cast<uint8_t>(j * 37 + 11) : 0;
  const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  const Bytes hello_container = {0xFB, 0xFF, 'h', 'e', 'l', 'l', 'o', 0x00, 0x00};
  struct Case {
    const char* code;
    std::array<uint8_t, 6> key_text;  // as worked out from the code's bytes
  };
  const Case cases[] = {
      {"7;:^E", {'3', '9', '5', '1', '7', 0}},  // 5559589469 mod 65536 = 39517
      {";-_$R", {'3', '4', '7', '4', 0, 0}},    // T[4] is the zero after the digits
      {"](i4!", {'1', 0, 0, 0, 0, 0}},          // the zero fill after one digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_EQ(cipher_test::key_text_of(c.code), c.key_text);
    offptr_ = c.key_text;
    for (const auto& [plain, container] :
         {std::pair{hello, hello_container}, std::pair{Bytes{}, Bytes{0x00, 0x00}}}) {
      Bytes expected = {0x3A, 0x2D, 0x28, 0x1A, 0x40};
      for (size_t k = 0; k < 50; ++k) expected.push_back(static_cast<uint8_t>(phrase[k] ^ c.key_text[k % 5]));
      for (size_t k = 0; k < container.size(); ++k) {
        expected.push_back(static_cast<uint8_t>(container[k] ^ keys_.mutate[k] ^ c.key_text[k % 5]));
      }
      prepare(Road::encrypt, plain);
      ASSERT_EQ(run(Road::encrypt).outcome, Outcome::done);
      EXPECT_EQ(cipher_test::read_file(host(name_)), expected) << plain.size() << " bytes";
      ASSERT_EQ(run(Road::decode).outcome, Outcome::done);
      EXPECT_EQ(cipher_test::read_file(host(name_)), plain);
    }
  }
  // The data bytes of "hello" under the key text "1", spelt out.
  offptr_ = cases[2].key_text;
  prepare(Road::encrypt, hello);
  ASSERT_EQ(run(Road::encrypt).outcome, Outcome::done);
  const Bytes encrypted = cipher_test::read_file(host(name_));
  ASSERT_EQ(encrypted.size(), 64u);
  EXPECT_EQ(Bytes(encrypted.begin() + 55, encrypted.end()),
            (Bytes{0xC1, 0xCF, 0x3D, 0x1F, 0xF3, 0x99, 0x86, 0x0E, 0x33}));
}

TEST_F(Roads, EncryptingTwiceNeedsOneDecodingPerLayer) {
  const Bytes plain = test_support::text_sample(30000);
  prepare(Road::encrypt, plain);
  ASSERT_EQ(run(Road::encrypt).outcome, Outcome::done);
  const Bytes once = cipher_test::read_file(host(name_));
  ASSERT_EQ(run(Road::encrypt).outcome, Outcome::done);
  ASSERT_EQ(run(Road::decode).outcome, Outcome::done);
  EXPECT_EQ(cipher_test::read_file(host(name_)), once);
  ASSERT_EQ(run(Road::decode).outcome, Outcome::done);
  EXPECT_EQ(cipher_test::read_file(host(name_)), plain);
}

// A batch's roads keep a file that is already encrypted, in either format,
// as its pinned bytes show: another program may have encrypted it since the
// batch looked. Anything else is encrypted as always.
TEST_F(Roads, KeepingEncryptedFilesGoesByThePinnedBytesOfEitherFormat) {
  class Quiet final : public replace::Progress {
    void step(Step) override {}
    void advance(uint64_t, uint64_t) override {}
  } quiet;
  const cipher::CodeKey code{offptr_, code_.code};
  const auto encrypt_keeping = [&](cipher::WriteFormat format) {
    const plat::Result<plat::ChosenFile> chosen = plat::choose_dos_path("C:\\" + name_);
    EXPECT_TRUE(chosen);
    replace::InBatch batch;
    batch.keep_encrypted = true;
    return replace::encrypt(*chosen, code, keys_.material(), quiet, format, batch);
  };
  const Bytes plain = test_support::text_sample(20000);
  for (const cipher::WriteFormat format : {cipher::WriteFormat::compatible, cipher::WriteFormat::modern}) {
    SCOPED_TRACE(format == cipher::WriteFormat::modern ? "modern" : "compatible");
    prepare(Road::encrypt, plain);
    ASSERT_EQ(encrypt_keeping(format).outcome, Outcome::done);
    const Bytes encrypted = cipher_test::read_file(host(name_));
    EXPECT_NE(encrypted, plain);
    EXPECT_EQ(encrypt_keeping(cipher::WriteFormat::compatible).outcome, Outcome::already_encrypted);
    EXPECT_EQ(encrypt_keeping(cipher::WriteFormat::modern).outcome, Outcome::already_encrypted);
    EXPECT_EQ(cipher_test::read_file(host(name_)), encrypted);
    EXPECT_EQ(cipher_test::list_dir(root()), user_files_);
  }
  // Files that only look a little like an encrypted one.
  for (const Bytes& data : {Bytes{0x3A, 0x2D, 0x28, 0x1A}, Bytes{0x89, 'Q', 'D', 'M'}, Bytes{}}) {
    prepare(Road::encrypt, data);
    EXPECT_EQ(encrypt_keeping(cipher::WriteFormat::compatible).outcome, Outcome::done);
    EXPECT_NE(cipher_test::read_file(host(name_)), data);
  }
}

TEST_F(Roads, CodesWithTheSameKeyNumberDecodeEachOther) {
  offptr_ = cipher_test::key_text_of("b.5cS");
  prepare(Road::encrypt, test_support::text_sample(12000));
  ASSERT_EQ(run(Road::encrypt).outcome, Outcome::done);
  offptr_ = cipher_test::key_text_of("bh'6G");
  ASSERT_EQ(run(Road::decode).outcome, Outcome::done);
  EXPECT_EQ(cipher_test::read_file(host(name_)), plain_);
}

TEST_F(Roads, DecodingRefusesAFileWithoutTheSignatureAndLeavesItAlone) {
  for (const Bytes& data : {test_support::text_sample(3000), Bytes{0x3A, 0x2D, 0x28, 0x1A}, Bytes{}}) {
    prepare(Road::encrypt, data);  // a plain file under the chosen name
    road_ = Road::decode;
    before_ = data;
    const replace::Result result = run(Road::decode);
    EXPECT_EQ(result.outcome, Outcome::not_encrypted);
    expect_safe(result, "not encrypted");
  }
}

// Regression for the shortened check: with the phrase's zero byte at 3, the
// old comparison saw only the first three deciphered bytes, which "IX7Xt"
// (39572) shares with the right code "7;:^E" (39517).
TEST_F(Roads, AWrongCodeIsRefusedEvenWhenThePhraseHasZeroBytes) {
  for (size_t zero_at : {size_t{0}, size_t{3}, size_t{20}}) {
    keys_ = test_support::seeded_keys(31, {zero_at});
    prepare(Road::decode, test_support::text_sample(5000));
    offptr_ = cipher_test::key_text_of("IX7Xt");
    const replace::Result result = run(Road::decode);
    offptr_ = cipher_test::key_text_of("7;:^E");
    EXPECT_EQ(result.outcome, Outcome::wrong_code) << "zero at " << zero_at;
    expect_safe(result, "wrong code");
  }
}

// Cut after its signature and inside its check block, a file is damaged,
// not one of a wrong code: the missing bytes cannot say which.
TEST_F(Roads, AFileEndingInsideItsCheckBlockIsDamaged) {
  for (const size_t cut : {5u, 7u, 30u, 54u}) {
    SCOPED_TRACE(cut);
    prepare(Road::decode, test_support::text_sample(100));
    before_.resize(cut);
    cipher_test::write_file(host(name_), before_);
    const replace::Result result = run(Road::decode);
    EXPECT_EQ(result.outcome, Outcome::damaged);
    expect_safe(result, "short check block");
    EXPECT_EQ(cipher_test::read_file(host(name_)), before_);
  }
}

TEST_F(Roads, ADamagedContainerFailsTheContainerLayerAndChangesNothing) {
  prepare(Road::decode, test_support::text_sample(40000));
  before_.resize(before_.size() - 100);  // cut short: no end marker
  cipher_test::write_file(host(name_), before_);
  const replace::Result result = run(Road::decode);
  EXPECT_EQ(result.outcome, Outcome::container_failed);
  EXPECT_EQ(cipher_test::read_file(host(name_)), before_);
  EXPECT_EQ(cipher_test::list_dir(root()), user_files_);
}

// A name too long for ".$$$" beside it keeps its start and a mark of the
// whole name: at most NAME_MAX bytes, never a split UTF-8 character, the
// same for the same name, different for names that share their start.
TEST(TempNames, ALongNamesCompfleFitsAndStaysItsOwn) {
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    const char* label;
    std::string name;
    bool shortened;
  };
  const Case cases[] = {
      {"251 bytes: fits as it is", std::string(251, 'a'), false},
      {"252 bytes", std::string(252, 'a'), true},
      {"255 bytes", std::string(255, 'b'), true},
      {"254 bytes with a dot late", std::string(252, 'c') + ".x", true},
      {"a dot early: cut there", "notes." + std::string(249, 'd'), false},
      {"two-byte characters across the cut", [&] {
         std::string name = "x";
         while (name.size() + 2 <= 255) name += e_acute;
         return name;
       }(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string compfle = replace::compfle_name(c.name);
    EXPECT_LE(compfle.size(), size_t{NAME_MAX});
    EXPECT_TRUE(compfle.ends_with(".$$$"));
    const std::string base = c.name.substr(0, c.name.find('.'));
    EXPECT_EQ(compfle != base + ".$$$", c.shortened) << compfle.size();
    if (!c.shortened) continue;
    EXPECT_GE(compfle.size(), size_t{NAME_MAX} - 3) << "shortened more than a character";
    const size_t tilde = compfle.rfind('~');
    ASSERT_NE(tilde, std::string::npos);
    EXPECT_TRUE(base.starts_with(compfle.substr(0, tilde))) << "the start is kept";
    EXPECT_NE(static_cast<uint8_t>(compfle[tilde - 1]) & 0xC0, 0xC0) << "a character is split";
    EXPECT_EQ(replace::compfle_name(c.name), compfle);
    EXPECT_EQ(replace::temp_candidate(compfle, 42).size(), compfle.size()) << "a candidate grows";
    std::string other = c.name;
    other.back() = other.back() == 'z' ? 'y' : 'z';
    EXPECT_NE(replace::compfle_name(other), compfle) << "names sharing their start";
  }
}

TEST(TempNames, CompfleIsTheNameCutAtItsFirstDotWithDollarSigns) {
  const std::pair<const char*, const char*> cases[] = {
      {"REPORT.TXT", "REPORT.$$$"}, {"README", "README.$$$"},   {"notes.v2.txt", "notes.$$$"},
      {"X.$$$", "X.$$$"},           {".profile", ".$$$"},
  };
  for (const auto& [fname, compfle] : cases) EXPECT_EQ(replace::compfle_name(fname), compfle);
  EXPECT_EQ(replace::temp_candidate("C:\\X.$$$", 0), "C:\\X.$$$");
  EXPECT_EQ(replace::temp_candidate("C:\\X.$$$", 7), "C:\\X.$07");
  EXPECT_EQ(replace::temp_candidate("e$n$c$r$.tmp", 42), "e$n$c$r$.t42");
}

// Files of the user's under the temporary names, and a link there, are never
// opened, overwritten or deleted; free names beside them are used instead.
TEST_F(Roads, TakenTemporaryNamesAreLeftAloneAndFreeOnesUsed) {
  cipher_test::TempDir outside;
  const Bytes theirs = test_support::text_sample(777);
  for (Road road : {Road::encrypt, Road::decode}) {
    prepare(road, test_support::binary_sample(40000));
    cipher_test::write_file(host("FILE.$$$"), theirs);
    cipher_test::write_file(host("e$n$c$r$.tmp"), theirs);
    cipher_test::write_file(outside / "target", theirs);
    ASSERT_EQ(::symlink((outside / "target").c_str(), host("FILE.$01").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "absent").c_str(), host("E$N$C$R$.T01").c_str()), 0);
    user_files_ = cipher_test::list_dir(root());
    const replace::Result result = run(road);
    EXPECT_EQ(result.outcome, Outcome::done) << result.what;
    expect_safe(result, "taken names");
    for (const char* name : {"FILE.$$$", "e$n$c$r$.tmp"}) {
      EXPECT_EQ(cipher_test::read_file(host(name)), theirs) << name;
    }
    EXPECT_EQ(cipher_test::read_file(outside / "target"), theirs);
    EXPECT_FALSE(std::filesystem::exists(outside / "absent"));
  }
}

TEST_F(Roads, AFileNamedLikeItsOwnCompfleIsNotOverwritten) {
  for (Road road : {Road::encrypt, Road::decode}) {
    prepare(road, test_support::text_sample(20000), "X.$$$");
    const replace::Result result = run(road);
    EXPECT_EQ(result.outcome, Outcome::done) << result.what;
    expect_safe(result, "X.$$$");
  }
}

TEST_F(Roads, AFileInADottedDirectoryUsesTheParentForCompfle) {
  const std::string sub = host("dir.d");
  ASSERT_TRUE(std::filesystem::create_directory(sub));
  ASSERT_TRUE(dos::map_drives({{'C', root(), sub}}));
  const Bytes plain = test_support::text_sample(25000);
  cipher_test::write_file(sub + "/file.txt", plain);
  cipher_test::RecordingProgress progress;
  const replace::Result encrypted =
      cipher_test::run_road(Road::encrypt, "C:\\DIR.D\\FILE.TXT", {offptr_, code_.code}, keys_.material(), progress);
  ASSERT_EQ(encrypted.outcome, Outcome::done) << encrypted.what;
  EXPECT_EQ(cipher_test::read_file(sub + "/file.txt"),
            cipher_test::encrypted_by_rule(plain, keys_, offptr_));
  EXPECT_EQ(cipher_test::list_dir(root()), std::vector<std::string>{"dir.d"});
  EXPECT_EQ(cipher_test::list_dir(sub), std::vector<std::string>{"file.txt"});
  const replace::Result decoded =
      cipher_test::run_road(Road::decode, "C:\\DIR.D\\FILE.TXT", {offptr_, code_.code}, keys_.material(), progress);
  ASSERT_EQ(decoded.outcome, Outcome::done) << decoded.what;
  EXPECT_EQ(cipher_test::read_file(sub + "/file.txt"), plain);
  EXPECT_EQ(cipher_test::list_dir(root()), std::vector<std::string>{"dir.d"});
}

// Every file the browser can pick encrypts and decodes, up to a DOS path of
// 127 characters: the temporaries beside it are named by host path, though
// their own DOS paths would pass the limit ("e$n$c$r$.tmp" is longer than
// the file's name).
TEST_F(Roads, FilesWithTheLongestDosPathsEncryptAndDecode) {
  const std::string name = "F.TXT";
  for (const size_t length : {124u, 127u}) {
    SCOPED_TRACE(length);
    std::string dos_path = "C:\\";
    std::filesystem::path dir = root();
    for (size_t k = 0, left = length - dos_path.size() - name.size(); left > 0; ++k) {
      const size_t part = left == 9 + 1 ? 7 : std::min<size_t>(8, left - 1);  // never leave 1
      const std::string component(part, static_cast<char>('A' + k % 26));
      dos_path += component + "\\";
      dir /= component;
      left -= part + 1;
    }
    dos_path += name;
    ASSERT_EQ(dos_path.size(), length);
    ASSERT_GT(dos_path.size() - name.size() + std::strlen(replace::kCipherTemp), size_t{dos::kMaxPath});
    ASSERT_TRUE(std::filesystem::create_directories(dir));
    const Bytes plain = test_support::text_sample(30000);
    cipher_test::write_file(dir / "f.txt", plain);
    ASSERT_EQ(dos::dos_path_of((dir / "f.txt").string()), dos_path);  // as the browser lists it
    cipher_test::RecordingProgress progress;
    const replace::Result encrypted =
        cipher_test::run_road(Road::encrypt, dos_path, {offptr_, code_.code}, keys_.material(), progress);
    ASSERT_EQ(encrypted.outcome, Outcome::done) << encrypted.what;
    EXPECT_EQ(cipher_test::read_file(dir / "f.txt"), cipher_test::encrypted_by_rule(plain, keys_, offptr_));
    const replace::Result decoded =
        cipher_test::run_road(Road::decode, dos_path, {offptr_, code_.code}, keys_.material(), progress);
    ASSERT_EQ(decoded.outcome, Outcome::done) << decoded.what;
    EXPECT_EQ(cipher_test::read_file(dir / "f.txt"), plain);
    EXPECT_EQ(cipher_test::list_dir(dir.string()), std::vector<std::string>{"f.txt"});
    std::filesystem::remove_all(host("A"));
  }
  EXPECT_TRUE(state_->records().empty());
}

// Wiping a file with other names would destroy their data too.
TEST_F(Roads, AFileWithMoreThanOneLinkIsRefused) {
  for (Road road : {Road::encrypt, Road::decode}) {
    prepare(road, test_support::text_sample(9000));
    ASSERT_EQ(::link(host(name_).c_str(), host("OTHER.TXT").c_str()), 0);
    user_files_ = cipher_test::list_dir(root());
    const replace::Result result = run(road);
    EXPECT_EQ(result.outcome, Outcome::failed);
    EXPECT_NE(result.what.find("link"), std::string::npos) << result.what;
    expect_safe(result, "hard link");
    EXPECT_EQ(cipher_test::read_file(host("OTHER.TXT")), before_);
  }
}

TEST_F(Roads, OnlyRegularFilesAreOpened) {
  cipher_test::TempDir outside;
  const Bytes theirs = test_support::text_sample(500);
  cipher_test::write_file(outside / "target", theirs);
  prepare(Road::encrypt, {});
  ASSERT_EQ(::unlink(host(name_).c_str()), 0);
  ASSERT_EQ(::symlink((outside / "target").c_str(), host(name_).c_str()), 0);
  EXPECT_EQ(run(Road::encrypt).outcome, Outcome::failed);
  EXPECT_EQ(run(Road::decode).outcome, Outcome::failed);
  EXPECT_EQ(cipher_test::read_file(outside / "target"), theirs);
  ASSERT_EQ(::unlink(host(name_).c_str()), 0);
  ASSERT_EQ(::mkfifo(host(name_).c_str(), 0600), 0);
  EXPECT_EQ(run(Road::encrypt).outcome, Outcome::failed);
  EXPECT_EQ(cipher_test::list_dir(root()), std::vector<std::string>{name_});
}

TEST_F(Roads, TheResultKeepsTheOwnerWhenRunAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  prepare(Road::encrypt, test_support::text_sample(3000));
  ASSERT_EQ(::chown(host(name_).c_str(), 1234, 5678), 0);
  ASSERT_EQ(::chmod(host(name_).c_str(), 0604), 0);
  for (Road road : {Road::encrypt, Road::decode}) {
    ASSERT_EQ(run(road).outcome, Outcome::done);
    struct stat st {};
    ASSERT_EQ(::stat(host(name_).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
  }
}

}  // namespace
