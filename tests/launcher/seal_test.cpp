// The seal of a locked copy on its own: it gives the block back only to its
// own key, and a change of any of its bytes fails it; the rule a new
// passphrase meets; the helpers' messages within 80 columns.
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "tools/locked_copy.h"
#include "tools/message.h"
#include "tools/passphrase.h"

namespace {

constexpr tools::Limits kQuick{crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
// libsodium started before the fixtures' guarded buffers are allocated.
const int kSodium = sodium_init();

std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

class Seal : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(kSodium, 0);
    for (size_t i = 0; i < block_.size(); ++i) block_[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_TRUE(tools::stretch(bytes_of("correct horse battery"), salt_, kQuick, key_));
    // A seal stands at the end of a file, after the program's image.
    file_ = tools::Bytes(100, 0x55);
    const tools::Bytes seal = tools::seal_block(block_, key_, salt_, kQuick);
    file_.insert(file_.end(), seal.begin(), seal.end());
  }

  // Whether the seal at the end of `file` gives the block back with `key`;
  // a seal that does not read back gives nothing.
  bool unseals(const tools::Bytes& file, const tools::SealKey& key) const {
    try {
      tools::UnsealedBlock out;
      return tools::unseal_block(tools::read_seal(file), key, out) &&
             std::equal(out.span().begin(), out.span().end(), block_.begin());
    } catch (const tools::Failure&) {
      return false;
    }
  }

  std::array<uint8_t, cipher::kKeyBlockSize> block_{};
  std::array<uint8_t, tools::kSaltSize> salt_ = tools::new_salt();
  tools::SealKey key_;
  tools::Bytes file_;
};

TEST_F(Seal, GivesTheBlockBackToItsOwnKeyOnly) {
  ASSERT_EQ(file_.size(), 100 + tools::kSealSize);
  EXPECT_TRUE(tools::ends_with_seal(file_));
  EXPECT_TRUE(unseals(file_, key_));
  const tools::Seal seal = tools::read_seal(file_);
  EXPECT_EQ(seal.limits.ops, kQuick.ops);
  EXPECT_EQ(seal.limits.mem, kQuick.mem);
  EXPECT_EQ(seal.fingerprint, cipher::key_fingerprint(block_));

  tools::SealKey other;
  ASSERT_TRUE(tools::stretch(bytes_of("Correct horse battery"), salt_, kQuick, other));
  EXPECT_FALSE(unseals(file_, other)) << "one letter's case";
  const std::string text(file_.begin(), file_.end());
  const std::string window(reinterpret_cast<const char*>(block_.data()) + 200, 16);
  EXPECT_EQ(text.find(window), std::string::npos) << "the sealed bytes are not the block's";
  const tools::Bytes again = tools::seal_block(block_, key_, salt_, kQuick);
  EXPECT_NE(again, tools::Bytes(file_.begin() + 100, file_.end())) << "a fresh nonce each time";
}

// Every field of the seal is covered: a changed byte anywhere in it fails
// the unsealing (or its reading), whether or not the field is secret.
TEST_F(Seal, AChangeOfAnyOfItsBytesFailsIt) {
  struct Field {
    const char* name;
    size_t offset;  // from the seal's start
  };
  const std::vector<Field> fields = {
      {"magic", 3},           {"version", 16},         {"algorithm", 20},
      {"operations", 24},     {"memory", 33},          {"salt", 45},
      {"nonce", 60},          {"fingerprint", 90},     {"sealed block", 96 + 5000},
      {"tag", 96 + 10051 + 3}, {"size", 10163},        {"end mark", 10175},
  };
  for (const Field& f : fields) {
    tools::Bytes changed = file_;
    changed[100 + f.offset] ^= 0x01;
    EXPECT_FALSE(unseals(changed, key_)) << f.name;
  }
  tools::Bytes cut = file_;
  cut.erase(cut.begin() + 100 + 96, cut.begin() + 100 + 97);
  EXPECT_FALSE(unseals(cut, key_)) << "a byte cut out";
}

TEST(NewPassphrase, MeetsTheRuleOrIsRefusedSayingWhy) {
  struct Case {
    std::string passphrase;
    std::string why;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"correct horse battery", ""},
      {"Tr0mbone and seven owls", ""},
      {"süßer Kaffee ist gut", ""},
      {"0123456789abc", ""},
      {"short1A", "it has 7 characters"},
      {"kürzer1A!", "it has 9 characters"},  // counted in characters, not bytes
      {"alllowercaseletters", "its characters are all of one kind"},
      {"123456789012345", "its characters are all of one kind"},
      {"aaaaaaaaaaaa1", "it has only 2 different characters"},
      {"abab abab abab", "it has only 3 different characters"},
  };
  for (const Case& c : cases) {
    const std::string said = tools::weakness(bytes_of(c.passphrase));
    if (c.why.empty()) {
      EXPECT_EQ(said, "") << c.passphrase;
    } else {
      EXPECT_EQ(said, "that passphrase is too weak: " + c.why + "; a passphrase needs " + tools::kPassphraseRule)
          << c.passphrase;
    }
  }
}

TEST(HelperMessages, BreakBetweenWordsWithinEightyColumns) {
  const std::string text = "that passphrase is too weak: it has 7 characters; a passphrase needs " +
                           std::string(tools::kPassphraseRule);
  const std::string said = tools::message_lines(text);
  std::istringstream lines(said);
  std::string rejoined;
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_LE(line.size(), 80u) << line;
    ASSERT_EQ(line.rfind("quardel: ", 0), 0u) << line;
    if (!rejoined.empty()) rejoined += ' ';
    rejoined += line.substr(9);
  }
  EXPECT_GT(count, 1);
  EXPECT_EQ(rejoined, text);
  EXPECT_EQ(tools::message_lines("short"), "quardel: short\n");
}

}  // namespace
