// The recovery data over byte streams: streams of every length round-trip
// in the layout the file format gives them; a table of damage (bits, pieces,
// tables, the lead, runs of pieces, a cut tail, bytes after the end) is
// either repaired to the exact stream or refused with only a prefix of the
// stream handed out; random damage never gives out a wrong byte; a repaired
// stream written again is the undamaged file byte for byte.
#include "cipher/recovery_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/memory_stream.h"
#include "tests/support/samples.h"

namespace {

namespace recovery = cipher::recovery;
using Bytes = std::vector<uint8_t>;
using recovery::Layout;
using recovery::Report;
using State = recovery::Report::State;
constexpr size_t kPiece = recovery::kPieceLen;

// Small groups, so that a few pieces of damage reach every case: 4 data
// shards and 2 parity of 2 rows each, 32 KiB of stream a group.
constexpr Layout kSmall{4, 2, 2};

Bytes file_of(const Bytes& stream, const Layout& layout, size_t write_len = 5000) {
  test_support::MemorySink out;
  recovery::RecoverySink sink(out, layout);
  for (size_t at = 0; at < stream.size(); at += write_len) {
    const size_t n = std::min(write_len, stream.size() - at);
    EXPECT_TRUE(sink.write(std::span(stream).subspan(at, n)));
  }
  EXPECT_TRUE(sink.finish());
  return out.bytes();
}

struct ReadBack {
  Bytes stream;
  Report report;
  bool failed = false;
};

// The stream a reader hands out of `file` (in reads of an odd size), and
// its report once it has read the whole file.
ReadBack read_back(const Bytes& file) {
  test_support::MemorySource in(file);
  recovery::RecoverySource source(in);
  ReadBack back;
  std::vector<uint8_t> buf(7777);
  while (true) {
    const long n = source.read(buf);
    if (n < 0) {
      back.failed = true;
      break;
    }
    back.stream.insert(back.stream.end(), buf.begin(), buf.begin() + n);
    if (static_cast<size_t>(n) < buf.size()) break;
  }
  EXPECT_TRUE(source.drain());
  back.report = source.report();
  return back;
}

bool is_prefix(const Bytes& part, const Bytes& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

TEST(RecoveryData, StreamsOfEveryLengthRoundTripInTheLayoutsSize) {
  const size_t group = size_t{kSmall.data} * kSmall.rows * kPiece;
  for (const Layout& layout : {kSmall, Layout{1, 1, 1}, recovery::layout_for_share(5)}) {
    for (size_t len : {size_t{0}, size_t{1}, size_t{88}, size_t{89}, kPiece - 1, kPiece, kPiece + 1, group - 1,
                       group, group + 1, 2 * group + group / 2, size_t{3} << 20}) {
      SCOPED_TRACE(std::to_string(layout.data) + "+" + std::to_string(layout.parity) + " rows " +
                   std::to_string(layout.rows) + ", " + std::to_string(len) + " bytes");
      const Bytes stream = test_support::random_sample(len, static_cast<uint32_t>(len + 1));
      const Bytes file = file_of(stream, layout);
      EXPECT_EQ(file.size(), recovery::file_bytes(layout, len));
      const ReadBack back = read_back(file);
      EXPECT_EQ(back.stream, stream);
      EXPECT_EQ(back.report.state(), State::intact);
      EXPECT_EQ(back.report.words(), "intact");
    }
  }
}

TEST(RecoveryData, TheFileBeginsWithTheStreamsFirstBytesAndTheWritesDoNotChangeIt) {
  const Bytes stream = test_support::random_sample(100000, 3);
  const Bytes file = file_of(stream, kSmall);
  EXPECT_TRUE(std::equal(stream.begin(), stream.begin() + recovery::kLeadCopyLen, file.begin()));
  EXPECT_EQ(file_of(stream, kSmall, 1), file);
  EXPECT_EQ(file_of(stream, kSmall, 65553), file);
}

TEST(RecoveryData, ShareGivesLayoutsWithinTheCodesLimits) {
  EXPECT_EQ(recovery::layout_for_share(5), (Layout{200, 10, 8}));
  EXPECT_EQ(recovery::layout_for_share(1), (Layout{200, 2, 8}));
  for (unsigned share = 1; share <= recovery::kMostShare; ++share) {
    const Layout layout = recovery::layout_for_share(share);
    SCOPED_TRACE(share);
    EXPECT_TRUE(recovery::accepted(layout));
    EXPECT_GE(layout.parity * 100, layout.data * share);  // at least the share asked for
  }
}

// One kind of damage to a file of `kStream` bytes of stream in kSmall's
// layout (3 full groups and a last one of 12 KiB), and what the reader must
// say of it.
constexpr size_t kStream = 3 * 32768 + 12000;
struct Damage {
  const char* what;
  std::function<void(Bytes&)> apply;
  State state;
  uint64_t chunks = 0;  // chunks rebuilt, for a repair
};

recovery::GroupPlace place(uint64_t group) { return recovery::group_place(kSmall, kStream, group); }
// Piece `i` of group `g`: its parity pieces first, then its data pieces.
size_t piece(uint64_t g, size_t i) { return static_cast<size_t>(place(g).parity_at) + i * kPiece; }
void zero(Bytes& file, size_t at, size_t len) {
  std::fill(file.begin() + static_cast<ptrdiff_t>(at), file.begin() + static_cast<ptrdiff_t>(at + len), 0);
}
void flip(Bytes& file, size_t at) { file[at] ^= 0x10; }

const std::vector<Damage>& damages() {
  static const std::vector<Damage> table = {
      {"nothing", [](Bytes&) {}, State::intact},
      {"a bit of the stream's header", [](Bytes& f) { flip(f, piece(0, 4) + 8); }, State::repaired, 1},
      {"a zeroed data piece", [](Bytes& f) { zero(f, piece(1, 5), kPiece); }, State::repaired, 1},
      {"two data pieces of one row", [](Bytes& f) { flip(f, piece(1, 4)); flip(f, piece(1, 8)); },
       State::repaired, 1},
      {"a data piece across two sealed chunks", [](Bytes& f) { zero(f, piece(2, 4), kPiece); },
       State::repaired, 2},
      {"three pieces of one row", [](Bytes& f) { flip(f, piece(1, 4)); flip(f, piece(1, 6)); flip(f, piece(1, 0)); },
       State::beyond_repair},
      {"a parity piece", [](Bytes& f) { zero(f, piece(2, 1), kPiece); }, State::repaired, 0},
      {"the first table", [](Bytes& f) { flip(f, place(1).at + 30); }, State::repaired, 0},
      {"the second table", [](Bytes& f) { flip(f, place(1).second_table_at + 9); }, State::repaired, 0},
      // Regression: the last group's second table, after its data stored
      // whole, lies at no piece boundary.
      {"the last group's first table", [](Bytes& f) { flip(f, place(3).at + 30); }, State::repaired, 0},
      {"the last group's first table and a data piece",
       [](Bytes& f) { flip(f, place(3).at + 30); flip(f, place(3).data_at + 5); }, State::repaired, 1},
      {"both tables of a group", [](Bytes& f) { flip(f, place(1).at); flip(f, place(1).second_table_at); },
       State::beyond_repair},
      {"the lead", [](Bytes& f) { zero(f, 0, kPiece); }, State::repaired, 0},
      {"the lead and the first table after it",
       [](Bytes& f) { zero(f, 0, static_cast<size_t>(place(0).parity_at)); }, State::repaired, 0},
      {"a run of four pieces (parity x rows)", [](Bytes& f) { zero(f, piece(2, 5), 4 * kPiece); },
       State::repaired, 1},
      {"a run of five pieces", [](Bytes& f) { zero(f, piece(2, 5), 5 * kPiece); }, State::beyond_repair},
      {"a run across two groups",
       [](Bytes& f) { zero(f, piece(0, 10), static_cast<size_t>(piece(1, 3) - piece(0, 10))); },
       State::repaired, 1},
      {"two pieces swapped", [](Bytes& f) {
         std::swap_ranges(f.begin() + static_cast<ptrdiff_t>(piece(1, 4)),
                          f.begin() + static_cast<ptrdiff_t>(piece(1, 5)),
                          f.begin() + static_cast<ptrdiff_t>(piece(1, 6)));
       }, State::repaired, 1},
      {"a piece from another group", [](Bytes& f) {
         std::copy_n(f.begin() + static_cast<ptrdiff_t>(piece(1, 6)), kPiece,
                     f.begin() + static_cast<ptrdiff_t>(piece(2, 6)));
       }, State::repaired, 1},
      {"1 KiB cut off", [](Bytes& f) { f.resize(f.size() - 1024); }, State::repaired, 0},
      {"the second table and a data piece cut off",
       [](Bytes& f) { f.resize(static_cast<size_t>(place(3).second_table_at) - 1000); }, State::repaired, 1},
      {"more than the last group's parity cut off",
       [](Bytes& f) { f.resize(static_cast<size_t>(place(3).data_at) + 100); }, State::beyond_repair},
      {"the last group cut off", [](Bytes& f) { f.resize(static_cast<size_t>(place(3).at)); },
       State::beyond_repair},
      {"cut inside a full group", [](Bytes& f) { f.resize(static_cast<size_t>(place(2).data_at) + 5000); },
       State::beyond_repair},
      {"bytes after the end", [](Bytes& f) { f.insert(f.end(), 5000, 0x55); }, State::repaired, 0},
      {"shorter than the lead", [](Bytes& f) { f.resize(100); }, State::beyond_repair},
      {"every table and the lead", [](Bytes& f) {
         zero(f, 0, kPiece);
         for (uint64_t g = 0; g < 4; ++g) { flip(f, place(g).at); flip(f, place(g).second_table_at); }
       }, State::beyond_repair},
  };
  return table;
}

TEST(RecoveryData, EachDamageIsRepairedExactlyOrRefusedWithOnlyAPrefixHandedOut) {
  const Bytes stream = test_support::random_sample(kStream, 11);
  const Bytes file = file_of(stream, kSmall);
  ASSERT_EQ(recovery::group_count(kSmall, kStream), 4u);
  for (const Damage& damage : damages()) {
    SCOPED_TRACE(damage.what);
    Bytes damaged = file;
    damage.apply(damaged);
    const ReadBack back = read_back(damaged);
    EXPECT_FALSE(back.failed);
    EXPECT_EQ(back.report.state(), damage.state) << back.report.words();
    if (damage.state == State::beyond_repair) {
      EXPECT_TRUE(is_prefix(back.stream, stream));
      EXPECT_LT(back.stream.size(), stream.size());
      EXPECT_TRUE(back.report.lost);
      EXPECT_EQ(back.report.words().rfind("beyond repair: ", 0), 0u) << back.report.words();
      continue;
    }
    EXPECT_EQ(back.stream, stream);
    EXPECT_EQ(back.report.chunks_rebuilt, damage.chunks);
    // Written again, the stream gives the file as it was before the damage.
    EXPECT_EQ(file_of(back.stream, kSmall), file);
  }
}

// Regression: a file of one group whose lead and first table are lost
// finds its layout in the second table, which ends the file at no piece
// boundary.
TEST(RecoveryData, AFileOfOneGroupLosingItsLeadAndFirstTableIsRepaired) {
  const Bytes stream = test_support::random_sample(20000, 12);
  Bytes file = file_of(stream, kSmall);
  ASSERT_EQ(recovery::group_count(kSmall, stream.size()), 1u);
  zero(file, 0, static_cast<size_t>(recovery::group_place(kSmall, stream.size(), 0).parity_at) + kPiece);
  const ReadBack back = read_back(file);
  EXPECT_EQ(back.stream, stream);
  EXPECT_EQ(back.report.state(), State::repaired);
}

TEST(RecoveryData, ReportsSayWhatWasRepairedAndWhereTheLossIs) {
  const Bytes stream = test_support::random_sample(kStream, 11);
  Bytes file = file_of(stream, kSmall);
  const ReadBack untouched = read_back(file);
  EXPECT_EQ(untouched.report.stream_bytes, kStream);

  Bytes one = file;
  flip(one, piece(1, 5));
  EXPECT_EQ(read_back(one).report.words(), "repaired 1 chunk");
  Bytes recovery_only = file;
  zero(recovery_only, piece(1, 0), kPiece);
  EXPECT_EQ(read_back(recovery_only).report.words(), "repaired its recovery data");
  Bytes appended = file;
  appended.insert(appended.end(), 10, 0);
  EXPECT_EQ(read_back(appended).report.trailing, 10u);

  // Three pieces of group 1's row 0: data shards 0 and 1 of it are lost
  // (the parity piece is not the stream's); the stream ends before them.
  Bytes lost = file;
  flip(lost, piece(1, 4));
  flip(lost, piece(1, 6));
  flip(lost, piece(1, 0));
  const ReadBack back = read_back(lost);
  EXPECT_EQ(back.report.lost_bytes, 2 * kPiece);
  EXPECT_EQ(back.report.lost_at, piece(1, 4));
  EXPECT_EQ(back.stream.size(), 32768u);
  EXPECT_EQ(back.report.words(), "beyond repair: 8 KiB lost from byte " + std::to_string(piece(1, 4)));

  Bytes cut = file;
  cut.resize(static_cast<size_t>(place(3).at));
  EXPECT_TRUE(read_back(cut).report.lost_tail);
  EXPECT_EQ(read_back(cut).report.words(), "beyond repair: cut short, lost from byte " + std::to_string(place(3).at));
}

TEST(RecoveryData, RandomDamageNeverGivesOutAWrongByte) {
  const Bytes stream = test_support::random_sample(kStream, 5);
  const Bytes file = file_of(stream, kSmall);
  test_support::Random random(77);
  int repaired = 0;
  int beyond = 0;
  for (int trial = 0; trial < 300; ++trial) {
    Bytes damaged = file;
    const int hits = 1 + static_cast<int>(random.below(6));
    for (int h = 0; h < hits; ++h) {
      const size_t at = random.below(static_cast<uint32_t>(damaged.size()));
      if (random.below(2) == 0) {
        damaged[at] ^= static_cast<uint8_t>(1u << random.below(8));
      } else {
        zero(damaged, at / kPiece * kPiece, std::min(damaged.size() - at / kPiece * kPiece,
                                                     kPiece * (1 + random.below(3))));
      }
    }
    if (random.below(4) == 0) damaged.resize(damaged.size() - random.below(20000));
    const ReadBack back = read_back(damaged);
    ASSERT_TRUE(is_prefix(back.stream, stream)) << "trial " << trial;
    if (back.report.state() == State::beyond_repair) {
      ++beyond;
      EXPECT_LT(back.stream.size(), stream.size());
    } else {
      ++repaired;
      ASSERT_EQ(back.stream, stream) << "trial " << trial;
    }
  }
  // Both kinds come up, so the loop tested both.
  EXPECT_GT(repaired, 50);
  EXPECT_GT(beyond, 10);
}

TEST(RecoveryData, AFailedReadOfTheFileIsAFailedRead) {
  const Bytes file = file_of(test_support::random_sample(kStream, 2), kSmall);
  for (int fail_on : {1, 2, 5}) {
    test_support::FailingSource in(file, fail_on);
    recovery::RecoverySource source(in);
    std::vector<uint8_t> buf(kStream);
    long n = 0;
    while ((n = source.read(buf)) > 0) {
    }
    EXPECT_EQ(n, -1) << fail_on;
  }
}

TEST(RecoveryData, RecoveryDataShowsInTheLeadOrTheTableAfterIt) {
  const Bytes file = file_of(test_support::random_sample(kStream, 2), kSmall);
  const std::span<const uint8_t> first(file.data(), recovery::kProbeLen);
  EXPECT_TRUE(recovery::shows_recovery_data(first));
  Bytes no_lead = file;
  zero(no_lead, 0, kPiece);
  EXPECT_TRUE(recovery::shows_recovery_data(std::span(no_lead).first(recovery::kProbeLen)));
  zero(no_lead, kPiece, 8);
  EXPECT_FALSE(recovery::shows_recovery_data(std::span(no_lead).first(recovery::kProbeLen)));
  EXPECT_FALSE(recovery::shows_recovery_data(std::span(file).first(100)));
  EXPECT_FALSE(recovery::shows_recovery_data(test_support::random_sample(recovery::kProbeLen, 4)));
}

}  // namespace
