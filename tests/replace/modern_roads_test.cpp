// The roads with the modern format: round trips, every kind of damage
// refused with the file untouched, another copy's file refused, a stop while
// the result's key is still being drawn rolled back, and recode between the
// formats, with its result the bytes a fresh encryption gives.
#include "replace/roads.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "cipher/modern_file.h"
#include "compress/container.h"
#include "tests/replace/support/roads.h"
#include "tests/support/samples.h"
#include "tests/support/test_keys.h"

namespace {

using cipher::FileFormat;
using cipher::WriteFormat;
using cipher_test::Bytes;
using cipher_test::Road;
using replace::Outcome;

class ModernRoads : public cipher_test::RoadTest {
 protected:
  // Runs `road` on the chosen file with code_ (recode: to new_code_) in
  // `format`, with `keys` (the test's own by default).
  replace::Result run_as(Road road, WriteFormat format, const test_support::TestKeys* keys = nullptr,
                         unsigned recovery = cipher::recovery::kDefaultShare) {
    cipher_test::RecordingProgress progress;
    const cipher::CodeKey new_code = new_code_.key();
    return cipher_test::run_road(road, "C:\\" + name_, code_.key(), (keys != nullptr ? *keys : keys_).material(),
                                 progress, format, &new_code, nullptr, recovery);
  }
  // The chosen file's bytes after encrypting `plain` in the modern format,
  // with `recovery` percent of recovery data (0: version 1, without any).
  Bytes modern_file_of(const Bytes& plain, unsigned recovery = cipher::recovery::kDefaultShare) {
    prepare(Road::encrypt, plain);
    const replace::Result result = run_as(Road::encrypt, WriteFormat::modern, nullptr, recovery);
    EXPECT_EQ(result.outcome, Outcome::done) << result.what;
    return cipher_test::read_file(host(name_));
  }
  // Puts `bytes` under the chosen name as the file a decoding starts from.
  void put_for_decoding(const Bytes& bytes) {
    cipher_test::write_file(host(name_), bytes);
    road_ = Road::decode;
    before_ = bytes;
  }
};

TEST_F(ModernRoads, EncryptInTheModernFormatAndDecodeBackExactly) {
  const std::pair<const char*, Bytes> samples[] = {
      {"text", test_support::text_sample(50000)},
      {"random, several chunks", test_support::random_sample(200000, 3)},
      {"empty", {}},
  };
  for (const auto& [label, plain] : samples) {
    SCOPED_TRACE(label);
    const Bytes file = modern_file_of(plain);
    ASSERT_GE(file.size(), cipher::modern::kHeaderLen);
    EXPECT_EQ(cipher::file_format(file), FileFormat::modern);
    EXPECT_EQ(cipher_test::list_dir(root()), user_files_);
    put_for_decoding(file);
    const replace::Result decoded = run_as(Road::decode, WriteFormat::compatible);
    ASSERT_EQ(decoded.outcome, Outcome::done) << decoded.what;
    EXPECT_EQ(cipher_test::read_file(host(name_)), plain);
    EXPECT_EQ(cipher_test::list_dir(root()), user_files_);
  }
}

TEST_F(ModernRoads, TwoEncryptionsOfOneFileDifferEntirely) {
  const Bytes plain = test_support::text_sample(3000);
  const Bytes first = modern_file_of(plain);
  const Bytes second = modern_file_of(plain);
  EXPECT_FALSE(std::equal(first.begin() + cipher::modern::kSignatureLen + 14,
                          first.begin() + cipher::modern::kHeaderLen,
                          second.begin() + cipher::modern::kSignatureLen + 14))
      << "the salt and what follows it must be fresh for every file";
}

// Every change of a modern file without recovery data (version 1) is
// refused as damaged; the file stays as it was and no temporary is left.
TEST_F(ModernRoads, EveryDamageIsRefusedWithTheFileUntouched) {
  const Bytes plain = test_support::random_sample(200000, 7);  // stored: four chunks
  const Bytes file = modern_file_of(plain, 0);
  const Bytes other = modern_file_of(plain, 0);  // the same plain text and code, another salt
  const size_t header = cipher::modern::kHeaderLen;
  const size_t sealed = cipher::modern::kChunkLen + cipher::modern::kSealLen;
  ASSERT_GT(file.size(), header + 3 * sealed);
  auto flipped = [&](size_t at) {
    Bytes b = file;
    b[at] ^= 0x04;
    return b;
  };
  auto cut = [&](size_t size) { return Bytes(file.begin(), file.begin() + static_cast<long>(size)); };
  Bytes swapped = file;
  std::swap_ranges(swapped.begin() + static_cast<long>(header + sealed),
                   swapped.begin() + static_cast<long>(header + 2 * sealed),
                   swapped.begin() + static_cast<long>(header + 2 * sealed));
  Bytes foreign_header = other;
  std::copy(file.begin(), file.begin() + static_cast<long>(header), foreign_header.begin());
  Bytes with_more = file;
  with_more.push_back(0);
  const std::pair<std::string, Bytes> cases[] = {
      {"version", flipped(cipher::modern::kSignatureLen)},
      {"Argon2id limits", flipped(cipher::modern::kSignatureLen + 2)},
      {"salt", flipped(cipher::modern::kSignatureLen + 14)},
      {"stream header", flipped(cipher::modern::kSignatureLen + 14 + cipher::modern::kSaltLen)},
      {"key check", flipped(header - cipher::modern::kHeaderCheckLen - 1)},
      {"header check", flipped(header - 1)},
      {"first chunk", flipped(header + 10)},
      {"a middle chunk's tag", flipped(header + 2 * sealed - 1)},
      {"the last byte", flipped(file.size() - 1)},
      {"cut inside the header", cut(header - 5)},
      {"cut after the header", cut(header)},
      {"cut at a chunk's end", cut(header + 2 * sealed)},
      {"cut inside the last chunk", cut(file.size() - 3)},
      {"two chunks swapped", swapped},
      {"the header of another file", foreign_header},
      {"a byte after the end", with_more},
  };
  for (const auto& [label, bytes] : cases) {
    SCOPED_TRACE(label);
    put_for_decoding(bytes);
    const replace::Result result = run_as(Road::decode, WriteFormat::compatible);
    EXPECT_EQ(result.outcome, Outcome::damaged) << result.what;
    EXPECT_EQ(cipher_test::read_file(host(name_)), bytes);
    EXPECT_EQ(cipher_test::list_dir(root()), user_files_);
    expect_safe(result, label);
  }
}

TEST_F(ModernRoads, AFileOfAnotherCopyIsDamagedAndOneUnderAnotherCodeIsAWrongCode) {
  const Bytes file = modern_file_of(test_support::text_sample(5000));
  const test_support::TestKeys other_copy = test_support::seeded_keys(99);
  put_for_decoding(file);
  // The header check is keyed with the copy: another copy's file reads as
  // damaged, before any Argon2id run.
  const replace::Result foreign = run_as(Road::decode, WriteFormat::compatible, &other_copy);
  EXPECT_EQ(foreign.outcome, Outcome::damaged);
  expect_safe(foreign, "another copy");
  code_ = cipher_test::TestCode("7;:^F");
  const replace::Result wrong = run_as(Road::decode, WriteFormat::compatible);
  EXPECT_EQ(wrong.outcome, Outcome::wrong_code);
  expect_safe(wrong, "another code");
  EXPECT_EQ(cipher_test::read_file(host(name_)), file);
}

TEST_F(ModernRoads, RecodeGivesTheBytesOfAFreshEncryptionWithTheNewCode) {
  const Bytes plain = test_support::text_sample(120000);
  compress::reset_hash_table();
  const Bytes fresh = cipher_test::encrypted_by_rule(plain, keys_, new_code_.offptr);
  prepare(Road::recode, plain);
  compress::reset_hash_table();  // as a program that has just started
  const replace::Result result = run_as(Road::recode, WriteFormat::compatible);
  ASSERT_EQ(result.outcome, Outcome::done) << result.what;
  EXPECT_EQ(cipher_test::read_file(host(name_)), fresh);
  EXPECT_EQ(cipher_test::list_dir(root()), user_files_);
}

// Asks the road to stop at its nth poll.
class StopAt final : public replace::Progress {
 public:
  explicit StopAt(int poll) : poll_(poll) {}
  void step(replace::Step) override {}
  void advance(uint64_t, uint64_t) override {}
  bool stop_requested() override { return ++seen_ > poll_; }

 private:
  int poll_;
  int seen_ = 0;
};

TEST_F(ModernRoads, AStopWhileTheKeyIsStillBeingDrawnRollsBackAndLeavesNothing) {
  // The first polls come within the first blocks of a 2 MiB file, while the
  // result's Argon2id (interactive limits) is still running on its thread.
  for (Road road : {Road::encrypt, Road::recode}) {
    for (int at : {0, 1, 3}) {
      const std::string label = std::string(road == Road::encrypt ? "encrypt" : "recode") + ", stop at poll " +
                                std::to_string(at);
      prepare(road, test_support::text_sample(2 << 20));
      StopAt stop(at);
      const cipher::CodeKey new_code = new_code_.key();
      const replace::Result result = cipher_test::run_road(road, "C:\\" + name_, code_.key(), keys_.material(),
                                                           stop, WriteFormat::modern, &new_code);
      EXPECT_EQ(result.outcome, Outcome::cancelled) << label << ": " << result.what;
      EXPECT_EQ(cipher_test::read_file(host(name_)), before_) << label;
      EXPECT_EQ(cipher_test::list_dir(root()), user_files_) << label;
    }
  }
}

TEST_F(ModernRoads, RecodeWithAWrongOldCodeLeavesTheFileAsItWas) {
  for (FileFormat from : {FileFormat::compatible, FileFormat::modern}) {
    SCOPED_TRACE(from == FileFormat::modern ? "modern" : "compatible");
    const Bytes plain = test_support::text_sample(4000);
    if (from == FileFormat::modern) {
      put_for_decoding(modern_file_of(plain));
    } else {
      prepare(Road::recode, plain);
    }
    road_ = Road::recode;
    const cipher_test::TestCode right = code_;
    code_ = cipher_test::TestCode("wr0ng");
    const replace::Result result = run_as(Road::recode, WriteFormat::modern);
    code_ = right;
    EXPECT_EQ(result.outcome, Outcome::wrong_code);
    EXPECT_EQ(cipher_test::read_file(host(name_)), before_);
    EXPECT_EQ(cipher_test::list_dir(root()), user_files_);
  }
}

TEST_F(ModernRoads, RecodeMovesAFileBetweenTheFormatsAndDecodesBack) {
  const Bytes plain = test_support::binary_sample(90000);
  prepare(Road::recode, plain);
  ASSERT_EQ(run_as(Road::recode, WriteFormat::modern).outcome, Outcome::done);
  const Bytes modern = cipher_test::read_file(host(name_));
  EXPECT_EQ(cipher::file_format(modern), FileFormat::modern);
  EXPECT_EQ(cipher_test::list_dir(root()), user_files_);

  // Back to the compatible format: the new code becomes the old one.
  code_ = new_code_;
  new_code_ = cipher_test::TestCode("b4ck!");
  ASSERT_EQ(run_as(Road::recode, WriteFormat::compatible).outcome, Outcome::done);
  const Bytes compatible = cipher_test::read_file(host(name_));
  EXPECT_EQ(cipher::file_format(compatible), FileFormat::compatible);
  EXPECT_EQ(cipher_test::decode_in_memory(compatible, keys_, new_code_.offptr), plain);

  code_ = new_code_;
  put_for_decoding(compatible);
  ASSERT_EQ(run_as(Road::decode, WriteFormat::compatible).outcome, Outcome::done);
  EXPECT_EQ(cipher_test::read_file(host(name_)), plain);
}

TEST_F(ModernRoads, ADamagedModernFileIsNotRecoded) {
  Bytes file = modern_file_of(test_support::text_sample(30000), 0);
  file[file.size() / 2] ^= 0x01;
  put_for_decoding(file);
  road_ = Road::recode;
  const replace::Result result = run_as(Road::recode, WriteFormat::compatible);
  EXPECT_EQ(result.outcome, Outcome::damaged);
  EXPECT_EQ(cipher_test::read_file(host(name_)), file);
  EXPECT_EQ(cipher_test::list_dir(root()), user_files_);
}

}  // namespace
