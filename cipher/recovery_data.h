// The recovery data of a modern file whose header sets the recovery flag: the sealed stream (the
// header and the sealed chunks) cut into groups of shards, each group with
// parity shards of a Reed-Solomon erasure code over GF(2^8) and a table of
// digests of its 4 KiB pieces, written twice, so that damaged pieces are
// found without the key and rebuilt from the rest of their group
// (docs/FORMAT.md, "Recovery data").
//
// It wraps a byte stream, knowing nothing of what the stream holds: a
// RecoverySink takes the sealed stream and writes the file, a
// RecoverySource reads the file and hands out the sealed stream again,
// damaged pieces rebuilt, and says in a Report what it found. The source
// holds one group in memory (about 7 MiB at the default share), the sink
// two, whatever the file's size.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cipher/modern_file.h"
#include "compress/stream.h"
#include "platform/crew.h"

namespace cipher::recovery {

// The unit of damage: a piece is found damaged or sound by its digest, and
// rebuilt whole. One sector of the media the files are kept on.
inline constexpr size_t kPieceLen = 4096;
// The lead: the file's first piece (docs/FORMAT.md, "Recovery data").
inline constexpr size_t kLeadLen = kPieceLen;
// The stream's first bytes the lead repeats: the modern header, so that the
// file begins as every modern file does.
inline constexpr size_t kLeadCopyLen = modern::kHeaderLen;

// The shape of a file's groups: `data` shards of the stream and `parity`
// shards, each of `rows` pieces. A group holds data x rows pieces of the
// stream.
struct Layout {
  unsigned data = 0;
  unsigned parity = 0;
  unsigned rows = 0;
  friend bool operator==(const Layout&, const Layout&) = default;
};

// What a reader accepts: 1 <= parity <= data, data + parity <= kMostShards
// (the code's matrix has 256 rows at most), 1 <= rows <= kMostRows.
inline constexpr unsigned kMostShards = 255;
inline constexpr unsigned kMostRows = 64;
[[nodiscard]] bool accepted(const Layout& layout);
// `layout` as a modern header holds it (one byte each; an accepted layout
// fits).
[[nodiscard]] modern::RecoveryLayout header_layout(const Layout& layout);

// Recovery data's share of the stream, in percent, that files are written
// with, and the range `--recovery` takes (0 writes version 1, without any).
inline constexpr unsigned kDefaultShare = 5;
inline constexpr unsigned kMostShare = 100;
// Rows of a shard, and data shards of a group, at the most; a share's
// layout has fewer data shards where data and parity would pass kMostShards.
inline constexpr unsigned kDefaultRows = 8;
inline constexpr unsigned kDefaultData = 200;
// The layout of `share` percent (1..kMostShare): kDefaultData data shards
// (fewer for shares above 27 %) and parity rounded up, kDefaultRows rows.
[[nodiscard]] Layout layout_for_share(unsigned share, unsigned rows = kDefaultRows,
                                      unsigned most_data = kDefaultData);

// The file's bytes a group of `layout` takes when it is not the last.
[[nodiscard]] uint64_t group_bytes(const Layout& layout);
// The file's bytes for a stream of `stream_len` bytes.
[[nodiscard]] uint64_t file_bytes(const Layout& layout, uint64_t stream_len);
// Where group `group` of a stream of `stream_len` bytes lies in its file,
// and its parts, as offsets from the file's start: its first table, its
// parity, its data and its second table.
struct GroupPlace {
  uint64_t at = 0;
  uint64_t table_len = 0;
  uint64_t parity_at = 0;
  uint64_t data_at = 0;
  uint64_t stream = 0;  // the stream's bytes in it
  uint64_t second_table_at = 0;
  unsigned data = 0;    // its shards and rows (fewer in the last group)
  unsigned parity = 0;
  unsigned rows = 0;
};
[[nodiscard]] uint64_t group_count(const Layout& layout, uint64_t stream_len);
[[nodiscard]] GroupPlace group_place(const Layout& layout, uint64_t stream_len, uint64_t group);

// Writes the recovery file of the stream written to it into `out`: the lead,
// then each group as it fills (its table, its parity, its data, its table
// again), the last at finish(). A full group's parity, sums and writes are
// made on a thread of its own (the crew's, when given) while the next group
// fills, its parity and sums alongside the writes of the group before, so
// that the writer is not held up for them: the sink holds two groups,
// whatever the file's size, and a small file's one group is written at
// finish() with no thread. `out` takes a few large writes per group, all
// in order, from one thread at a time. Nothing but finish() writes the last
// group, so a sink dropped without it leaves a file that ends before its
// last group.
class RecoverySink final : public compress::ByteSink {
 public:
  // `out` must outlive the sink, as must `crew`; a `layout` that is not
  // accepted() takes no bytes (write() and finish() say false).
  RecoverySink(compress::ByteSink& out, const Layout& layout, plat::Crew* crew = nullptr);
  // Waits for the group being written.
  ~RecoverySink() override;
  RecoverySink(const RecoverySink&) = delete;
  RecoverySink& operator=(const RecoverySink&) = delete;

  // False once a write of `out` failed (a full group's failure shows once
  // the next group is full, or at finish()).
  [[nodiscard]] bool write(std::span<const uint8_t> bytes) override;
  // Writes the last group: true when every write of `out` took its bytes.
  [[nodiscard]] bool finish();

 private:
  struct Group;
  // Hands the full group to a writing job (or makes it here when no thread
  // can start), which computes it alongside the writing of the group before
  // and writes it after, and takes the room of the group before, once that
  // one is written, to fill next: false once a group's writes failed.
  [[nodiscard]] bool hand_over();
  [[nodiscard]] Group& filling() { return *groups_[index_ % 2]; }
  [[nodiscard]] bool compute_and_write(Group& g, uint64_t index, bool last);
  [[nodiscard]] bool written_before(uint64_t index);
  [[nodiscard]] static uint64_t id_of(const Group& first);
  void compute(Group& g, uint64_t index, bool last);
  [[nodiscard]] bool write_out(Group& g, uint64_t index);

  compress::ByteSink& out_;
  Layout layout_;
  plat::Crew* crew_;
  std::unique_ptr<Group> groups_[2];  // group n fills groups_[n % 2]
  uint64_t index_ = 0;                // the group being filled
  uint64_t id_ = 0;                   // the file's id, drawn from the first group's first bytes
  bool failed_ = false;
  // The groups written so far, and whether a write failed: the jobs'.
  uint64_t written_ = 0;
  bool write_failed_ = false;
  std::mutex mutex_;
  std::condition_variable turn_;
  plat::Crew::Job writing_[2];  // last: ended before the rest goes
};

// What a reader found, and where. Counts grow as groups are read; after the
// file's end (or drain()) they are the file's.
struct Report {
  enum class State { intact, repaired, beyond_repair };
  uint64_t stream_bytes = 0;     // stream bytes handed out or rebuilt, up to the first loss
  uint64_t pieces_rebuilt = 0;   // pieces of the stream rebuilt from their group
  uint64_t chunks_rebuilt = 0;   // sealed chunks (of the modern file) with bytes rebuilt
  uint64_t recovery_damage = 0;  // damaged pieces of the recovery data itself: the lead,
                                 // tables, parity (rewritten by a repair)
  uint64_t trailing = 0;         // bytes after the last group (dropped by a repair)
  bool lost = false;             // some of the stream cannot be rebuilt
  uint64_t lost_bytes = 0;       // stream bytes known lost (a cut file loses more)
  uint64_t lost_at = 0;          // where in the file the first loss lies
  bool lost_tail = false;        // the file ends before its last group
  [[nodiscard]] State state() const;
  // In words, for a notice: "intact", "repaired 3 chunks", "beyond repair:
  // 12 KiB lost from byte 2101248".
  [[nodiscard]] std::string words() const;
};

// "12 KiB": a size for a notice (bytes below 1 KiB, KiB rounded up below
// 1 MiB, MiB with one decimal above).
[[nodiscard]] std::string size_words(uint64_t bytes);

// Whether the first bytes of a file (up to kProbeLen) show recovery data:
// its lead, or, where the lead is damaged, the first group's table after
// it. A file of version 2 that shows neither is still modern by its
// signature; its reader then finds its damage.
inline constexpr size_t kProbeLen = kLeadLen + kPieceLen;
[[nodiscard]] bool shows_recovery_data(std::span<const uint8_t> first);

// Reads a recovery file from `file`, which stands at its first byte, and
// hands out the stream it protects: every piece whose digest matches, and
// every damaged or missing one its group can rebuild (checked against its
// digest once rebuilt). The bytes end at the stream's end, or before the
// first piece that cannot be rebuilt (report().lost). read() fails (-1)
// only when `file` does.
class RecoverySource final : public compress::ByteSource {
 public:
  explicit RecoverySource(compress::ByteSource& file);
  ~RecoverySource() override;
  RecoverySource(const RecoverySource&) = delete;
  RecoverySource& operator=(const RecoverySource&) = delete;

  [[nodiscard]] long read(std::span<uint8_t> buf) override;
  // Reads the rest of the file without handing anything out, so that the
  // report covers the whole file (lost bytes after the first loss among
  // them): false when `file` failed.
  [[nodiscard]] bool drain();
  [[nodiscard]] const Report& report() const { return report_; }
  // The file's layout, once a lead or a table gave it.
  [[nodiscard]] std::optional<Layout> layout() const;

  struct Reader;  // its state, recovery_data.cpp's own

 private:
  std::unique_ptr<Reader> reader_;
  Report report_;
};

}  // namespace cipher::recovery
