// The recovery data of a modern file (docs/FORMAT.md, "Recovery data"): the
// lead, the groups' tables of piece digests, the parity shards of ISA-L's
// Reed-Solomon code, and the reader that finds damaged pieces by their
// digests and rebuilds them from their group.
#include "cipher/recovery_data.h"

#include <isa-l/crc64.h>
#include <isa-l/erasure_code.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <system_error>
#include <utility>

#include "cipher/modern_file.h"

namespace cipher::recovery {

static_assert(kLeadCopyLen == modern::kHeaderLen, "the lead repeats the modern header");

namespace {

// The marks that begin the lead's own fields and every table.
constexpr std::array<uint8_t, 8> kLeadMark = {0x89, 'Q', 'D', 'M', 'l', 'e', 'a', 'd'};
constexpr std::array<uint8_t, 8> kTableMark = {0x89, 'Q', 'D', 'M', 't', 'a', 'b', 'l'};

// Where the lead's fields lie.
constexpr size_t kLeadMarkAt = kLeadCopyLen;
constexpr size_t kLeadLayoutAt = kLeadMarkAt + kLeadMark.size();  // data, parity, rows (2)
constexpr size_t kLeadIdAt = kLeadLayoutAt + 4;
constexpr size_t kLeadCheckAt = kLeadLen - 8;

// Where a table's fields lie; the digests follow them, the check ends it.
constexpr size_t kTableLayoutAt = kTableMark.size();  // data, parity, rows (2)
constexpr size_t kTableIdAt = kTableLayoutAt + 4;
constexpr size_t kTableGroupAt = kTableIdAt + 8;
constexpr size_t kTableStreamAt = kTableGroupAt + 8;
constexpr size_t kTableFlagsAt = kTableStreamAt + 8;
constexpr size_t kTableDigestsAt = kTableFlagsAt + 4;
constexpr uint8_t kLastGroup = 1;
constexpr size_t kDigestLen = 8;
constexpr size_t kCheckLen = 8;

// The sealed chunks of the modern stream, for counting the chunks a
// repair rebuilt.
constexpr uint64_t kSealedChunkLen = modern::kChunkLen + modern::kSealLen;

void put_le(uint8_t* at, uint64_t v, size_t len) {
  for (size_t i = 0; i < len; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t get_le(const uint8_t* at, size_t len) {
  uint64_t v = 0;
  for (size_t i = len; i-- > 0;) v = (v << 8) | at[i];
  return v;
}

uint64_t crc(uint64_t seed, const uint8_t* bytes, size_t len) { return crc64_ecma_refl(seed, bytes, len); }

uint64_t round_up(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }
uint64_t div_up(uint64_t n, uint64_t by) { return (n + by - 1) / by; }

// One group's shape: its shards and rows, where the last group, holding
// what is left of the stream, has fewer (docs/FORMAT.md, "Groups").
struct Geometry {
  unsigned data = 0;
  unsigned parity = 0;
  unsigned rows = 0;
  uint64_t stream = 0;  // bytes of the stream in the group
  bool last = false;

  [[nodiscard]] size_t shard_len() const { return size_t{rows} * kPieceLen; }
  [[nodiscard]] size_t pieces() const { return size_t{data + parity} * rows; }
  [[nodiscard]] size_t table_len() const {
    return round_up(kTableDigestsAt + pieces() * kDigestLen + kCheckLen, kPieceLen);
  }
  [[nodiscard]] size_t parity_len() const { return size_t{parity} * shard_len(); }
  // The group in the file: two tables, the parity and the data.
  [[nodiscard]] uint64_t file_len() const { return 2 * table_len() + parity_len() + stream; }
  // Where piece `i` (parity first, then data, shard by shard) begins in the group.
  [[nodiscard]] size_t piece_at(size_t i) const { return table_len() + i * kPieceLen; }
  // The stream's bytes of piece `i`: a parity piece is whole, a data piece
  // ends with the stream (none past its end).
  [[nodiscard]] size_t piece_len(size_t i) const {
    const size_t first_data = size_t{parity} * rows;
    if (i < first_data) return kPieceLen;
    const uint64_t at = (i - first_data) * kPieceLen;
    return at >= stream ? 0 : static_cast<size_t>(std::min<uint64_t>(kPieceLen, stream - at));
  }
};

Geometry full_group(const Layout& layout) {
  return {layout.data, layout.parity, layout.rows, uint64_t{layout.data} * layout.rows * kPieceLen, false};
}

// The last group's shape for `stream` bytes: as few rows as hold them in
// the layout's data shards, as few data shards of those rows as hold them,
// and parity in the layout's proportion, rounded up.
Geometry last_group(const Layout& layout, uint64_t stream) {
  Geometry g;
  g.rows = static_cast<unsigned>(std::max<uint64_t>(1, div_up(stream, uint64_t{layout.data} * kPieceLen)));
  g.data = static_cast<unsigned>(std::max<uint64_t>(1, div_up(stream, uint64_t{g.rows} * kPieceLen)));
  g.parity = static_cast<unsigned>(std::max<uint64_t>(1, div_up(uint64_t{g.data} * layout.parity, layout.data)));
  g.stream = stream;
  g.last = true;
  return g;
}

// A group's shape from what its table says, or nothing for a table whose
// stream bytes do not fit its kind.
std::optional<Geometry> geometry_of(const Layout& layout, uint64_t stream, bool last) {
  const Geometry full = full_group(layout);
  if (stream > full.stream || (!last && stream != full.stream)) return std::nullopt;
  return last ? last_group(layout, stream) : full;
}

void put_layout(uint8_t* at, const Layout& layout) {
  at[0] = static_cast<uint8_t>(layout.data);
  at[1] = static_cast<uint8_t>(layout.parity);
  put_le(at + 2, layout.rows, 2);
}
Layout get_layout(const uint8_t* at) { return {at[0], at[1], static_cast<unsigned>(get_le(at + 2, 2))}; }

// The seed of piece `i` of group `group`'s digest: the file's and the
// piece's place, so that a piece from elsewhere does not pass.
uint64_t piece_seed(uint64_t id, uint64_t group, size_t i) { return id ^ (group << 16 | i); }

// The code of one group's shape: the Cauchy matrix (data + parity rows of
// data columns, the first data rows the identity) and its parity rows'
// tables for ISA-L.
struct Code {
  unsigned data = 0;
  unsigned parity = 0;
  std::vector<uint8_t> matrix;
  std::vector<uint8_t> tables;
};
Code code_for(unsigned data, unsigned parity) {
  Code code{data, parity, std::vector<uint8_t>(size_t{data + parity} * data),
            std::vector<uint8_t>(size_t{32} * data * parity)};
  gf_gen_cauchy1_matrix(code.matrix.data(), static_cast<int>(data + parity), static_cast<int>(data));
  ec_init_tables(static_cast<int>(data), static_cast<int>(parity), code.matrix.data() + size_t{data} * data,
                 code.tables.data());
  return code;
}
// The code for `g`, from `kept` when it is that shape's.
const Code& code_of(std::optional<Code>& kept, const Geometry& g) {
  if (!kept || kept->data != g.data || kept->parity != g.parity) kept = code_for(g.data, g.parity);
  return *kept;
}

// The table's fields before its digests.
struct TableHead {
  Layout layout;
  uint64_t id = 0;
  uint64_t group = 0;
  uint64_t stream = 0;
  bool last = false;
};

// A table that passed its check, its shape and its digests.
struct Table {
  TableHead head;
  Geometry geometry;
  std::vector<uint64_t> digests;
};

// The table at `at` among `avail` bytes, when one is there whole and
// passes its check; it says how long it is itself.
std::optional<Table> parse_table(const uint8_t* at, size_t avail) {
  if (avail < kPieceLen || !std::equal(kTableMark.begin(), kTableMark.end(), at)) return std::nullopt;
  TableHead head{get_layout(at + kTableLayoutAt), get_le(at + kTableIdAt, 8), get_le(at + kTableGroupAt, 8),
                 get_le(at + kTableStreamAt, 8), at[kTableFlagsAt] == kLastGroup};
  if (!accepted(head.layout) || (at[kTableFlagsAt] & ~kLastGroup) != 0) return std::nullopt;
  const std::optional<Geometry> geometry = geometry_of(head.layout, head.stream, head.last);
  if (!geometry) return std::nullopt;
  const size_t len = geometry->table_len();
  if (avail < len || crc(0, at, len - kCheckLen) != get_le(at + len - kCheckLen, kCheckLen)) return std::nullopt;
  Table table{head, *geometry, std::vector<uint64_t>(geometry->pieces())};
  for (size_t i = 0; i < table.digests.size(); ++i) table.digests[i] = get_le(at + kTableDigestsAt + i * kDigestLen, 8);
  return table;
}

// The lead's layout and file id, when it passes its check.
struct Lead {
  Layout layout;
  uint64_t id = 0;
};
std::optional<Lead> parse_lead(std::span<const uint8_t> first) {
  if (first.size() < kLeadLen || !std::equal(kLeadMark.begin(), kLeadMark.end(), &first[kLeadMarkAt])) {
    return std::nullopt;
  }
  if (crc(0, first.data(), kLeadCheckAt) != get_le(&first[kLeadCheckAt], kCheckLen)) return std::nullopt;
  Lead lead{get_layout(&first[kLeadLayoutAt]), get_le(&first[kLeadIdAt], 8)};
  if (!accepted(lead.layout)) return std::nullopt;
  return lead;
}

}  // namespace

bool accepted(const Layout& layout) {
  return layout.parity >= 1 && layout.parity <= layout.data && layout.data + layout.parity <= kMostShards &&
         layout.rows >= 1 && layout.rows <= kMostRows;
}

modern::RecoveryLayout header_layout(const Layout& layout) {
  return {static_cast<uint8_t>(layout.data), static_cast<uint8_t>(layout.parity), static_cast<uint8_t>(layout.rows)};
}

Layout layout_for_share(unsigned share, unsigned rows, unsigned most_data) {
  share = std::clamp(share, 1u, kMostShare);
  const unsigned data = std::min(most_data, kMostShards * 100 / (100 + share));
  const unsigned parity = static_cast<unsigned>(div_up(uint64_t{data} * share, 100));
  return {data, std::min(parity, kMostShards - data), rows};
}

std::string size_words(uint64_t bytes) {
  char text[48];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else if (bytes < (uint64_t{1} << 20)) {
    std::snprintf(text, sizeof text, "%llu KiB", static_cast<unsigned long long>(div_up(bytes, 1024)));
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  }
  return text;
}

uint64_t group_bytes(const Layout& layout) { return full_group(layout).file_len(); }

uint64_t group_count(const Layout& layout, uint64_t stream_len) {
  // The last group holds 1..per_group bytes (an empty stream: one empty group).
  return stream_len == 0 ? 1 : div_up(stream_len, full_group(layout).stream);
}

GroupPlace group_place(const Layout& layout, uint64_t stream_len, uint64_t group) {
  const uint64_t per_group = full_group(layout).stream;
  const uint64_t last = group_count(layout, stream_len) - 1;
  const Geometry geo = group < last ? full_group(layout) : last_group(layout, stream_len - last * per_group);
  GroupPlace place;
  place.at = kLeadLen + group * group_bytes(layout);
  place.table_len = geo.table_len();
  place.parity_at = place.at + geo.table_len();
  place.data_at = place.parity_at + geo.parity_len();
  place.stream = geo.stream;
  place.second_table_at = place.data_at + geo.stream;
  place.data = geo.data;
  place.parity = geo.parity;
  place.rows = geo.rows;
  return place;
}

uint64_t file_bytes(const Layout& layout, uint64_t stream_len) {
  const GroupPlace last = group_place(layout, stream_len, group_count(layout, stream_len) - 1);
  return last.second_table_at + last.table_len;
}

// ---------------------------------------------------------------------------
// The writer.

// The group being filled: its data shards, its parity and its table, each
// grown as the stream comes (a small file takes room for its own bytes, not
// for a whole group).
struct RecoverySink::Group {
  explicit Group(const Layout& layout) : capacity(static_cast<size_t>(full_group(layout).stream)) {}
  // Room for `n` more bytes of the stream, up to a whole group.
  void make_room(size_t n) {
    if (filled + n <= data.size()) return;
    data.resize(std::min(capacity, std::max(2 * data.size(), filled + n)));
  }
  size_t capacity;  // a whole group's stream bytes
  std::vector<uint8_t> data;
  std::vector<uint8_t> parity;
  std::vector<uint8_t> table;
  std::array<uint8_t, kLeadLen> lead{};  // the first group's
  Geometry geometry;                     // once computed
  size_t filled = 0;
  std::optional<Code> code;
};

RecoverySink::RecoverySink(compress::ByteSink& out, const Layout& layout, plat::Crew* crew)
    : out_(out), layout_(layout), crew_(crew), failed_(!accepted(layout)) {
  groups_[0] = std::make_unique<Group>(accepted(layout) ? layout : Layout{1, 1, 1});
}

RecoverySink::~RecoverySink() {
  for (plat::Crew::Job& job : writing_) job.join();
}

bool RecoverySink::write(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    if (failed_) return false;
    if (filling().filled == filling().capacity && !hand_over()) return false;
    Group& g = filling();
    g.make_room(std::min(bytes.size(), g.capacity - g.filled));
    const size_t n = std::min(bytes.size(), g.data.size() - g.filled);
    std::memcpy(g.data.data() + g.filled, bytes.data(), n);
    g.filled += n;
    bytes = bytes.subspan(n);
  }
  return !failed_;
}

// Group `index`'s computing and writing, on the caller's thread or a job:
// its parity and table now (alongside the writing of the group before),
// its writes once every group before it is written. False when a write
// failed, this group's or one before it (this group is then not written).
bool RecoverySink::compute_and_write(Group& g, uint64_t index, bool last) {
  compute(g, index, last);
  std::unique_lock lock(mutex_);
  turn_.wait(lock, [&] { return written_ == index; });
  bool ok = !write_failed_;
  lock.unlock();
  ok = ok && write_out(g, index);
  lock.lock();
  if (!ok) write_failed_ = true;
  written_ = index + 1;
  turn_.notify_all();
  return ok;
}

// Waits until every group before `index` is written: false when a write
// failed.
bool RecoverySink::written_before(uint64_t index) {
  std::unique_lock lock(mutex_);
  turn_.wait(lock, [&] { return written_ >= index; });
  if (write_failed_) failed_ = true;
  return !failed_;
}

bool RecoverySink::hand_over() {
  Group& full = filling();
  const uint64_t index = index_++;
  if (index == 0) id_ = id_of(full);
  plat::Crew::Job& job = writing_[index % 2];
  try {
    job = plat::Crew::start(crew_, [this, &full, index] { (void)compute_and_write(full, index, false); });
  } catch (const std::system_error&) {
    (void)compute_and_write(full, index, false);
  }
  // The group before this one's room, once it is written, takes the next.
  if (!written_before(index)) return false;
  writing_[(index + 1) % 2].join();
  std::unique_ptr<Group>& next = groups_[index_ % 2];
  if (!next) next = std::make_unique<Group>(layout_);
  return true;
}

bool RecoverySink::finish() {
  if (failed_) return false;
  const uint64_t index = index_++;
  Group& last = *groups_[index % 2];
  if (index == 0) id_ = id_of(last);
  const bool ok = compute_and_write(last, index, true);
  for (plat::Crew::Job& job : writing_) job.join();
  failed_ = !ok;
  return ok;
}

// The file's id: the CRC-64 of the lead's copy of the stream's first bytes.
uint64_t RecoverySink::id_of(const Group& first) {
  std::array<uint8_t, kLeadCopyLen> copy{};
  if (first.filled > 0) std::memcpy(copy.data(), first.data.data(), std::min(first.filled, kLeadCopyLen));
  return crc(0, copy.data(), kLeadCopyLen);
}

// Makes group `index`, filled in `g`, ready to be written: the lead before
// the first, its parity over its data shards and the pieces' digests in
// its table.
void RecoverySink::compute(Group& g, uint64_t index, bool last) {
  const Geometry geo = last ? last_group(layout_, g.filled) : full_group(layout_);
  g.geometry = geo;
  if (index == 0) {
    g.lead = {};
    if (g.filled > 0) std::memcpy(g.lead.data(), g.data.data(), std::min(g.filled, kLeadCopyLen));
    std::copy(kLeadMark.begin(), kLeadMark.end(), &g.lead[kLeadMarkAt]);
    put_layout(&g.lead[kLeadLayoutAt], layout_);
    put_le(&g.lead[kLeadIdAt], id_, 8);
    put_le(&g.lead[kLeadCheckAt], crc(0, g.lead.data(), kLeadCheckAt), kCheckLen);
  }
  const size_t shard = geo.shard_len();
  g.data.resize(std::max(g.data.size(), size_t{geo.data} * shard));
  g.parity.resize(std::max(g.parity.size(), geo.parity_len()));
  g.table.resize(std::max(g.table.size(), geo.table_len()));
  std::fill(g.data.begin() + static_cast<ptrdiff_t>(g.filled),
            g.data.begin() + static_cast<ptrdiff_t>(size_t{geo.data} * shard), uint8_t{0});
  std::vector<uint8_t*> sources(geo.data);
  std::vector<uint8_t*> parities(geo.parity);
  for (unsigned s = 0; s < geo.data; ++s) sources[s] = g.data.data() + size_t{s} * shard;
  for (unsigned p = 0; p < geo.parity; ++p) parities[p] = g.parity.data() + size_t{p} * shard;
  Code& code = const_cast<Code&>(code_of(g.code, geo));
  ec_encode_data(static_cast<int>(shard), static_cast<int>(geo.data), static_cast<int>(geo.parity),
                 code.tables.data(), sources.data(), parities.data());

  const size_t table_len = geo.table_len();
  std::fill(g.table.begin(), g.table.begin() + static_cast<ptrdiff_t>(table_len), uint8_t{0});
  uint8_t* t = g.table.data();
  std::copy(kTableMark.begin(), kTableMark.end(), t);
  put_layout(t + kTableLayoutAt, layout_);
  put_le(t + kTableIdAt, id_, 8);
  put_le(t + kTableGroupAt, index, 8);
  put_le(t + kTableStreamAt, geo.stream, 8);
  t[kTableFlagsAt] = last ? kLastGroup : 0;
  const size_t parity_pieces = size_t{geo.parity} * geo.rows;
  for (size_t i = 0; i < geo.pieces(); ++i) {
    const size_t len = geo.piece_len(i);
    if (len == 0) continue;
    const uint8_t* piece = i < parity_pieces ? g.parity.data() + i * kPieceLen
                                             : g.data.data() + (i - parity_pieces) * kPieceLen;
    put_le(t + kTableDigestsAt + i * kDigestLen, crc(piece_seed(id_, index, i), piece, len), 8);
  }
  put_le(t + table_len - kCheckLen, crc(0, t, table_len - kCheckLen), kCheckLen);
}

// Writes group `index` as compute() made it (the lead before the first):
// table, parity, data and table again. Leaves `g` empty, to be filled again.
bool RecoverySink::write_out(Group& g, uint64_t index) {
  const Geometry& geo = g.geometry;
  const std::span<const uint8_t> table(g.table.data(), geo.table_len());
  const bool written = (index != 0 || out_.write(g.lead)) && out_.write(table) &&
                       out_.write(std::span(g.parity.data(), geo.parity_len())) &&
                       out_.write(std::span(g.data.data(), g.filled)) && out_.write(table);
  g.filled = 0;
  return written;
}

// ---------------------------------------------------------------------------
// The reader.

namespace {

// The file's bytes from where the reader stands: what it has read ahead
// and not yet passed, read into as needed.
class Window {
 public:
  explicit Window(compress::ByteSource& in) : in_(in) {}
  // Makes the next `n` bytes present, as far as the file has them: their
  // count, or -1 when the file failed. The room is taken once for the most
  // asked and left uninitialised, so that only the pages bytes are read
  // into are ever touched (a short file asking for a group's worth costs
  // its own size).
  long fill(size_t n) {
    if (end_ - begin_ >= n || at_end_) return static_cast<long>(std::min(n, end_ - begin_));
    if (begin_ + n > size_) make_room(n);
    while (end_ - begin_ < n) {
      const long got = in_.read(std::span(bytes_.get() + end_, begin_ + n - end_));
      if (got < 0) return -1;
      if (got == 0) {
        at_end_ = true;
        break;
      }
      end_ += static_cast<size_t>(got);
    }
    return static_cast<long>(end_ - begin_);
  }
  [[nodiscard]] uint8_t* at(size_t offset) { return bytes_.get() + begin_ + offset; }
  [[nodiscard]] size_t present() const { return end_ - begin_; }
  // After the file's end: the next `n` bytes present, those past the end
  // zero (a group cut short, whose missing pieces are rebuilt in place).
  void pad(size_t n) {
    if (present() >= n) return;
    if (begin_ + n > size_) make_room(n);
    std::memset(bytes_.get() + end_, 0, begin_ + n - end_);
    end_ = begin_ + n;
  }
  void pass(size_t n) { begin_ += std::min(n, present()); }
  // Room for the next `n` bytes, taken now, so that filling them bit by bit
  // never moves them.
  void reserve(size_t n) {
    if (begin_ + n > size_) make_room(n);
  }
  [[nodiscard]] bool at_end() const { return at_end_ && begin_ == end_; }

 private:
  // Moves the bytes present to the front of room for at least `n`.
  void make_room(size_t n) {
    if (n > size_) {
      std::unique_ptr<uint8_t[]> bigger(new uint8_t[n]);
      if (end_ > begin_) std::memcpy(bigger.get(), bytes_.get() + begin_, end_ - begin_);
      bytes_ = std::move(bigger);
      size_ = n;
    } else if (end_ > begin_) {
      std::memmove(bytes_.get(), bytes_.get() + begin_, end_ - begin_);
    }
    end_ -= begin_;
    begin_ = 0;
  }

  compress::ByteSource& in_;
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
  size_t begin_ = 0;  // bytes_[begin_, end_) is read and not passed
  size_t end_ = 0;
  bool at_end_ = false;
};

// The most a group of any accepted layout takes in the file: what a reader
// whose lead is lost reads ahead to find a table.
uint64_t most_group_bytes() { return group_bytes({kMostShards - 1, 1, kMostRows}); }

// Rebuilds kept for the patterns of damage seen last: every single damaged
// data shard of the widest group, and a few more.
constexpr size_t kRebuildsKept = 256;

// The decoding tables that rebuild one pattern of damaged pieces in a row:
// the rows of the code's survivors used and the tables giving the damaged
// data shards from them.
struct Rebuild {
  std::vector<unsigned> survivors;  // shard numbers: data 0.., parity data..
  std::vector<unsigned> rebuilt;    // the damaged data shards, in order
  std::vector<uint8_t> tables;
  bool singular = false;
};

// The one damaged data shard e of a row from the other data shards and
// the first sound parity shard p, without inverting the matrix:
// d_e = (P_p + sum over j != e of a_pj d_j) / a_pe, in the survivors' order
// (the data shards but e, then p). False where more than one data shard is
// damaged.
bool one_from_parity(const Code& code, const Rebuild& r, std::vector<uint8_t>& row) {
  const unsigned k = code.data;
  if (r.rebuilt.size() != 1) return false;
  const unsigned e = r.rebuilt.front();
  const uint8_t* parity = &code.matrix[size_t{r.survivors.back()} * k];
  const uint8_t inverse = gf_inv(parity[e]);
  size_t at = 0;
  for (unsigned j = 0; j < k; ++j) {
    if (j != e) row[at++] = gf_mul(inverse, parity[j]);
  }
  row[at] = inverse;
  return true;
}

Rebuild rebuild_for(const Code& code, const std::vector<unsigned>& damaged) {
  const unsigned k = code.data;
  Rebuild r;
  for (unsigned s = 0; s < k + code.parity && r.survivors.size() < k; ++s) {
    if (!std::binary_search(damaged.begin(), damaged.end(), s)) r.survivors.push_back(s);
  }
  for (unsigned s : damaged) {
    if (s < k) r.rebuilt.push_back(s);
  }
  std::vector<uint8_t> rows(r.rebuilt.size() * k);
  if (!one_from_parity(code, r, rows)) {
    std::vector<uint8_t> chosen(size_t{k} * k);
    std::vector<uint8_t> inverse(size_t{k} * k);
    for (size_t row = 0; row < k; ++row) {
      std::memcpy(&chosen[row * k], &code.matrix[size_t{r.survivors[row]} * k], k);
    }
    if (gf_invert_matrix(chosen.data(), inverse.data(), static_cast<int>(k)) != 0) {
      r.singular = true;
      return r;
    }
    for (size_t i = 0; i < r.rebuilt.size(); ++i) std::memcpy(&rows[i * k], &inverse[size_t{r.rebuilt[i]} * k], k);
  }
  r.tables.resize(size_t{32} * k * r.rebuilt.size());
  ec_init_tables(static_cast<int>(k), static_cast<int>(r.rebuilt.size()), rows.data(), r.tables.data());
  return r;
}

}  // namespace

struct RecoverySource::Reader {
  explicit Reader(compress::ByteSource& file) : in(file) {}

  Window in;
  std::optional<Layout> layout;
  uint64_t id = 0;
  uint64_t group = 0;    // the group read last, or the next one to read
  uint64_t file_at = 0;  // where the window begins in the file
  bool started = false;  // the lead is read
  bool holding = false;  // the window begins with group `group`, checked and repaired
  bool ended = false;    // nothing is handed out after the bytes held
  bool done = false;     // no group follows the one held
  bool finished = false; // the file is read to its end
  // The held group's stream bytes, window[out_at, out_end), handed out from
  // out_at; the group takes `group_len` bytes of the window.
  size_t out_at = 0;
  size_t out_end = 0;
  size_t group_len = 0;
  uint64_t last_chunk_counted = UINT64_MAX;
  std::optional<Code> code;
  std::map<std::vector<unsigned>, Rebuild> rebuilds;  // for `code`
  std::vector<uint8_t> scratch;
  // A group whose first table was sound is handed out as its pieces come
  // and pass their sums: window[out_at, checked_end) is checked. On any
  // damage the whole group is read and repaired as any other (streaming
  // ends).
  bool streaming = false;
  size_t checked_end = 0;
  std::optional<Table> table;
};

RecoverySource::RecoverySource(compress::ByteSource& file) : reader_(std::make_unique<Reader>(file)) {}
RecoverySource::~RecoverySource() = default;

std::optional<Layout> RecoverySource::layout() const { return reader_->layout; }

bool shows_recovery_data(std::span<const uint8_t> first) {
  if (parse_lead(first)) return true;
  if (first.size() < kLeadLen + kTableMark.size()) return false;
  return std::equal(kTableMark.begin(), kTableMark.end(), first.begin() + kLeadLen);
}

namespace {

// The steps of the reader, on its state and its report.
class Step {
 public:
  Step(RecoverySource::Reader& r, Report& report) : r_(r), report_(report) {}

  // Reads the lead, or where it is damaged finds the layout in a table:
  // false when the file failed.
  bool start();
  // Reads, checks and repairs the next group, and points the reader at its
  // stream bytes: false when the file failed.
  bool next_group();
  // A streamed group: checks its next pieces as they come; false when the
  // file failed.
  bool check_more();
  // A streamed group's end: the rest of its pieces checked, its parity's
  // and its second table's damage counted; false when the file failed.
  bool end_streaming();

 private:
  [[nodiscard]] uint64_t file_len_so_far() const { return r_.file_at + r_.in.present(); }
  int stream_group(size_t full_len);
  bool whole_group();
  bool sound_data(size_t from, size_t to);
  bool whole_group_after_streaming();
  bool find_layout();
  std::optional<Table> table_at(size_t offset, size_t avail, uint64_t group) const;
  std::optional<Table> find_table(size_t avail, size_t group_len, bool& first_copy);
  void check_second_table(const Table& table, size_t avail);
  void lose_group(size_t avail, size_t full_len);
  void repair(const Table& table, size_t avail);
  bool repair_row(const Table& table, unsigned row, const std::vector<unsigned>& damaged,
                  std::vector<uint64_t>& lost_at);
  [[nodiscard]] const uint8_t* source_piece(const Table& table, size_t i);
  void count_chunks(std::vector<uint64_t>& chunks);
  void lose(uint64_t bytes, uint64_t file_at);
  void lose_rest(uint64_t file_at);

  RecoverySource::Reader& r_;
  Report& report_;
};

bool Step::start() {
  r_.started = true;
  const long got = r_.in.fill(kLeadLen);
  if (got < 0) return false;
  const std::optional<Lead> lead = parse_lead(std::span(r_.in.at(0), static_cast<size_t>(got)));
  if (lead) {
    r_.layout = lead->layout;
    r_.id = lead->id;
  } else {
    ++report_.recovery_damage;
  }
  r_.in.pass(kLeadLen);
  r_.file_at = kLeadLen;
  if (static_cast<size_t>(got) < kLeadLen) {
    lose_rest(0);
    return true;
  }
  return r_.layout ? true : find_layout();
}

// Where the lead is damaged: the first group's first table, or else any
// table within the most a group can take, gives the layout and the id.
bool Step::find_layout() {
  long got = r_.in.fill(kPieceLen);
  if (got < 0) return false;
  if (static_cast<size_t>(got) == kPieceLen && std::equal(kTableMark.begin(), kTableMark.end(), r_.in.at(0))) {
    got = r_.in.fill(Geometry{kMostShards - 1, 1, kMostRows, 0, false}.table_len());
    if (got < 0) return false;
    if (const std::optional<Table> t = parse_table(r_.in.at(0), static_cast<size_t>(got))) {
      r_.layout = t->head.layout;
      r_.id = t->head.id;
      return true;
    }
  }
  // At piece boundaries, and back from the end for a last group's second
  // table; read ahead a little more each round, so that a short file is
  // read once and a long one no further than its first table.
  const size_t most = static_cast<size_t>(most_group_bytes());
  for (size_t ahead = size_t{1} << 20;; ahead = std::min(most, 4 * ahead)) {
    got = r_.in.fill(ahead);
    if (got < 0) return false;
    const size_t avail = static_cast<size_t>(got);
    for (size_t k = 1; k * kPieceLen <= avail; ++k) {
      for (size_t at : {(k - 1) * kPieceLen, avail - k * kPieceLen}) {
        if (const std::optional<Table> t = parse_table(r_.in.at(at), avail - at)) {
          r_.layout = t->head.layout;
          r_.id = t->head.id;
          return true;
        }
      }
    }
    if (avail < ahead || ahead == most) return true;  // no layout: next_group() finds the stream lost
  }
}

// The table at `offset` of the window when it is this file's, of group
// `group`.
std::optional<Table> Step::table_at(size_t offset, size_t avail, uint64_t group) const {
  if (offset + kPieceLen > avail) return std::nullopt;
  std::optional<Table> t = parse_table(r_.in.at(offset), avail - offset);
  if (!t || t->head.id != r_.id || t->head.group != group || !(t->head.layout == *r_.layout)) return std::nullopt;
  return t;
}

// The current group's table: the first copy, else the second where a whole
// group's bytes are there, else a second copy that ends where the file's
// bytes do (the last group, whose length only its table says).
std::optional<Table> Step::find_table(size_t avail, size_t group_len, bool& first_copy) {
  first_copy = true;
  if (std::optional<Table> first = table_at(0, avail, r_.group)) return first;
  first_copy = false;
  ++report_.recovery_damage;
  if (avail >= group_len) {
    if (std::optional<Table> second = table_at(group_len - full_group(*r_.layout).table_len(), avail, r_.group)) {
      return second;
    }
  }
  // The last group's data is stored whole, so its second table ends where
  // the file does, at no piece boundary: tried back from the end first.
  const size_t end = std::min(avail, group_len);
  for (size_t back = kPieceLen; back <= end; back += kPieceLen) {
    std::optional<Table> second = table_at(end - back, avail, r_.group);
    if (second && second->geometry.file_len() - second->geometry.table_len() == end - back) return second;
  }
  return std::nullopt;
}

// The second copy of a table found first: damaged recovery data when it is
// not there whole and the same.
void Step::check_second_table(const Table& table, size_t avail) {
  const size_t len = table.geometry.table_len();
  const size_t at = static_cast<size_t>(table.geometry.file_len()) - len;
  if (at + len > avail || std::memcmp(r_.in.at(0), r_.in.at(at), len) != 0) ++report_.recovery_damage;
}

void Step::lose(uint64_t bytes, uint64_t file_at) {
  if (!report_.lost || file_at < report_.lost_at) report_.lost_at = file_at;
  report_.lost = true;
  report_.lost_bytes += bytes;
}

// Everything of the stream from `file_at` on is lost: the file ends, or
// its layout is unknown. Nothing more is read.
void Step::lose_rest(uint64_t file_at) {
  lose(0, file_at);
  report_.lost_tail = true;
  r_.in.pass(r_.in.present());
  r_.ended = r_.done = r_.finished = true;
  r_.holding = false;
}

// A group whose table is lost: its stream is lost, and so is everything
// after it unless a whole group's bytes are there (the next group is then
// read as usual, for the report).
void Step::lose_group(size_t avail, size_t full_len) {
  if (avail < full_len) return lose_rest(r_.file_at);
  lose(full_group(*r_.layout).stream, r_.file_at);
  r_.ended = true;
  r_.holding = true;
  r_.group_len = full_len;
  r_.out_at = r_.out_end = 0;
}

bool Step::next_group() {
  if (!r_.layout) {
    lose_rest(r_.file_at);
    return true;
  }
  if (!r_.ended) {
    const int streamed = stream_group(static_cast<size_t>(group_bytes(*r_.layout)));
    if (streamed != 0) return streamed > 0;
  }
  return whole_group();
}

// Begins the group with its first table alone, when that one is sound: 1
// (its pieces are then checked as they are handed out), 0 (it is read
// whole), -1 when the file failed.
int Step::stream_group(size_t full_len) {
  r_.in.reserve(full_len);
  const long got = r_.in.fill(std::min(full_len, full_group(*r_.layout).table_len()));
  if (got < 0) return -1;
  std::optional<Table> table = table_at(0, static_cast<size_t>(got), r_.group);
  if (!table) return 0;
  const Geometry& geo = table->geometry;
  r_.group_len = static_cast<size_t>(geo.file_len());
  r_.out_at = r_.checked_end = geo.table_len() + geo.parity_len();
  r_.out_end = r_.out_at + static_cast<size_t>(geo.stream);
  r_.table = std::move(table);
  r_.holding = r_.streaming = true;
  return 1;
}

// Whether the data pieces of the streamed group in window[from, to) (on
// piece boundaries, or to at the stream's end) are all there and sound.
bool Step::sound_data(size_t from, size_t to) {
  const Table& table = *r_.table;
  const Geometry& geo = table.geometry;
  for (size_t at = from; at < to; at += kPieceLen) {
    const size_t i = (at - geo.table_len()) / kPieceLen;
    const size_t len = geo.piece_len(i);
    if (crc(piece_seed(r_.id, r_.group, i), r_.in.at(at), len) != table.digests[i]) return false;
  }
  return true;
}

// Pieces checked as they come.
constexpr size_t kPiecesChecked = 16;

bool Step::check_more() {
  const size_t to = std::min(r_.out_end, r_.checked_end + kPiecesChecked * kPieceLen);
  const long got = r_.in.fill(to);
  if (got < 0) return false;
  if (static_cast<size_t>(got) < to || !sound_data(r_.checked_end, to)) return whole_group_after_streaming();
  r_.checked_end = to;
  return true;
}

bool Step::end_streaming() {
  const Table& table = *r_.table;
  const Geometry& geo = table.geometry;
  const long got = r_.in.fill(r_.group_len);
  if (got < 0) return false;
  if (static_cast<size_t>(got) < r_.group_len || !sound_data(r_.checked_end, r_.out_end)) {
    return whole_group_after_streaming();
  }
  for (size_t i = 0; i < size_t{geo.parity} * geo.rows; ++i) {
    if (crc(piece_seed(r_.id, r_.group, i), r_.in.at(geo.piece_at(i)), kPieceLen) != table.digests[i]) {
      ++report_.recovery_damage;
    }
  }
  check_second_table(table, static_cast<size_t>(got));
  r_.streaming = false;
  r_.checked_end = r_.out_end;
  if (geo.last) r_.done = true;
  return true;
}

// A streamed group found damaged: read whole and repaired, the bytes
// handed out so far (each checked) not handed out again.
bool Step::whole_group_after_streaming() {
  const size_t handed = r_.out_at;
  r_.streaming = false;
  if (!whole_group()) return false;
  r_.out_at = std::max(r_.out_at, std::min(handed, r_.out_end));
  return true;
}

bool Step::whole_group() {
  const size_t full_len = static_cast<size_t>(group_bytes(*r_.layout));
  const long got = r_.in.fill(full_len);
  if (got < 0) return false;
  const size_t avail = static_cast<size_t>(got);
  if (avail == 0) {  // the file ends where a group should begin
    lose_rest(r_.file_at);
    return true;
  }
  bool first_copy = false;
  const std::optional<Table> table = find_table(avail, full_len, first_copy);
  if (!table) {
    lose_group(avail, full_len);
    return true;
  }
  if (first_copy) check_second_table(*table, avail);
  const Geometry& geo = table->geometry;
  r_.group_len = static_cast<size_t>(geo.file_len());
  if (avail < r_.group_len) {  // cut short: the missing pieces are damaged
    r_.in.pad(r_.group_len);
    r_.done = true;
    if (!geo.last) {
      lose(0, r_.file_at + avail);
      report_.lost_tail = true;
    }
  }
  r_.out_at = geo.table_len() + geo.parity_len();
  r_.out_end = r_.out_at + static_cast<size_t>(geo.stream);
  r_.holding = true;
  repair(*table, avail);
  if (geo.last) r_.done = true;
  if (!geo.last && r_.done) r_.ended = true;
  return true;
}

// A survivor's piece for the code, whole: from the window, or zero-padded
// where the stream ends within it or before it.
const uint8_t* Step::source_piece(const Table& table, size_t i) {
  const size_t len = table.geometry.piece_len(i);
  const uint8_t* at = r_.in.at(table.geometry.piece_at(i));
  if (len == kPieceLen) return at;
  uint8_t* pad = r_.scratch.data();
  std::memset(pad, 0, kPieceLen);
  std::memcpy(pad, at, len);
  return pad;
}

// Rebuilds the damaged data pieces of one row from its survivors and checks
// each against its digest; false (and the losses' stream offsets in
// `lost_at`) when the row cannot be rebuilt.
bool Step::repair_row(const Table& table, unsigned row, const std::vector<unsigned>& damaged,
                      std::vector<uint64_t>& lost_at) {
  const Geometry& geo = table.geometry;
  const auto data_piece = [&](unsigned shard) { return size_t{geo.parity + shard} * geo.rows + row; };
  const auto piece_of = [&](unsigned shard) {
    return shard < geo.data ? data_piece(shard) : size_t{shard - geo.data} * geo.rows + row;
  };
  const auto lose_row = [&] {
    for (unsigned s : damaged) {
      if (s < geo.data) lost_at.push_back((data_piece(s) - size_t{geo.parity} * geo.rows) * kPieceLen);
    }
    return false;
  };
  if (damaged.size() > geo.parity) return lose_row();
  if (r_.code && (r_.code->data != geo.data || r_.code->parity != geo.parity)) r_.rebuilds.clear();
  const Code& code = code_of(r_.code, geo);
  auto found = r_.rebuilds.find(damaged);
  if (found == r_.rebuilds.end()) {
    if (r_.rebuilds.size() >= kRebuildsKept) r_.rebuilds.clear();
    found = r_.rebuilds.emplace(damaged, rebuild_for(code, damaged)).first;
  }
  const Rebuild& plan = found->second;
  if (plan.singular) return lose_row();
  const size_t n = plan.rebuilt.size();
  // scratch: the padding piece, then one piece for each survivor copied, then the outputs
  r_.scratch.resize(kPieceLen * (1 + plan.survivors.size() + n));
  std::vector<uint8_t*> sources(plan.survivors.size());
  std::vector<uint8_t*> outputs(n);
  for (size_t i = 0; i < plan.survivors.size(); ++i) {
    const size_t piece = piece_of(plan.survivors[i]);
    const uint8_t* at = source_piece(table, piece);
    uint8_t* copy = r_.scratch.data() + kPieceLen * (1 + i);
    if (at == r_.scratch.data()) {
      std::memcpy(copy, at, kPieceLen);
      at = copy;
    }
    sources[i] = const_cast<uint8_t*>(at);
  }
  for (size_t i = 0; i < n; ++i) outputs[i] = r_.scratch.data() + kPieceLen * (1 + plan.survivors.size() + i);
  ec_encode_data(static_cast<int>(kPieceLen), static_cast<int>(geo.data), static_cast<int>(n),
                 const_cast<uint8_t*>(plan.tables.data()), sources.data(), outputs.data());
  for (size_t i = 0; i < n; ++i) {
    const size_t piece = data_piece(plan.rebuilt[i]);
    const size_t len = geo.piece_len(piece);
    if (crc(piece_seed(r_.id, r_.group, piece), outputs[i], len) != table.digests[piece]) return lose_row();
  }
  for (size_t i = 0; i < n; ++i) {
    const size_t piece = data_piece(plan.rebuilt[i]);
    std::memcpy(r_.in.at(geo.piece_at(piece)), outputs[i], geo.piece_len(piece));
  }
  return true;
}

// Counts the sealed chunks that the rebuilt pieces at these stream offsets
// (within the group) touch, each chunk once across the file.
void Step::count_chunks(std::vector<uint64_t>& chunks) {
  std::sort(chunks.begin(), chunks.end());
  chunks.erase(std::unique(chunks.begin(), chunks.end()), chunks.end());
  for (uint64_t c : chunks) {
    if (r_.last_chunk_counted != UINT64_MAX && c <= r_.last_chunk_counted) continue;
    ++report_.chunks_rebuilt;
    r_.last_chunk_counted = c;
  }
}

// Checks every piece of the group against its digest and rebuilds the
// damaged data pieces row by row; the stream handed out ends before the
// first piece that cannot be rebuilt.
void Step::repair(const Table& table, size_t avail) {
  const Geometry& geo = table.geometry;
  r_.scratch.resize(std::max(r_.scratch.size(), kPieceLen));
  std::vector<std::vector<unsigned>> damaged(geo.rows);
  const size_t parity_pieces = size_t{geo.parity} * geo.rows;
  for (size_t i = 0; i < geo.pieces(); ++i) {
    const size_t len = geo.piece_len(i);
    if (len == 0) continue;
    const size_t at = geo.piece_at(i);
    const bool sound = at + len <= avail && crc(piece_seed(r_.id, r_.group, i), r_.in.at(at), len) == table.digests[i];
    if (sound) continue;
    const unsigned shard = i < parity_pieces ? geo.data + static_cast<unsigned>(i / geo.rows)
                                             : static_cast<unsigned>((i - parity_pieces) / geo.rows);
    damaged[i % geo.rows].push_back(shard);
    if (i < parity_pieces) ++report_.recovery_damage;
  }
  std::vector<uint64_t> lost_at;
  std::vector<uint64_t> chunks;
  for (unsigned row = 0; row < geo.rows; ++row) {
    std::vector<unsigned>& d = damaged[row];
    std::sort(d.begin(), d.end());
    if (d.empty() || d.front() >= geo.data) continue;  // no data piece to rebuild
    if (!repair_row(table, row, d, lost_at)) continue;
    for (unsigned s : d) {
      if (s >= geo.data) continue;
      const uint64_t at = r_.group * full_group(*r_.layout).stream + (size_t{s} * geo.rows + row) * kPieceLen;
      const uint64_t len = geo.piece_len(size_t{geo.parity + s} * geo.rows + row);
      ++report_.pieces_rebuilt;
      for (uint64_t x : {at, at + len - 1}) {
        chunks.push_back(x < kLeadCopyLen ? 0 : (x - kLeadCopyLen) / kSealedChunkLen);
      }
    }
  }
  count_chunks(chunks);
  if (lost_at.empty()) return;
  std::sort(lost_at.begin(), lost_at.end());
  for (uint64_t at : lost_at) {
    const size_t piece = parity_pieces + static_cast<size_t>(at / kPieceLen);
    lose(geo.piece_len(piece), r_.file_at + geo.piece_at(piece));
  }
  if (!r_.ended) r_.out_end = r_.out_at + static_cast<size_t>(lost_at.front());
  r_.ended = true;
}

}  // namespace

// Passes the group held, if any, and reads the next one; after the last,
// counts the bytes that follow it.
static bool advance(RecoverySource::Reader& r, Report& report) {
  Step step(r, report);
  if (!r.started) return step.start();
  if (r.streaming) return step.end_streaming();
  if (r.holding) {
    r.in.pass(r.group_len);
    r.file_at += r.group_len;
    r.holding = false;
    ++r.group;
  }
  if (!r.done) return step.next_group();
  while (!r.in.at_end()) {
    const long got = r.in.fill(kPieceLen);
    if (got < 0) return false;
    report.trailing += static_cast<uint64_t>(got);
    r.in.pass(static_cast<size_t>(got));
  }
  r.ended = r.finished = true;
  return true;
}

long RecoverySource::read(std::span<uint8_t> buf) {
  Reader& r = *reader_;
  size_t got = 0;
  while (got < buf.size()) {
    if (r.holding && r.out_at < r.out_end) {
      if (r.streaming && r.checked_end == r.out_at) {
        if (!Step(r, report_).check_more()) return -1;
        continue;
      }
      const size_t ready = r.streaming ? r.checked_end : r.out_end;
      const size_t n = std::min(buf.size() - got, ready - r.out_at);
      std::memcpy(buf.data() + got, r.in.at(r.out_at), n);
      r.out_at += n;
      got += n;
      report_.stream_bytes += n;
      continue;
    }
    if (r.ended || r.finished) break;
    if (!advance(r, report_)) return -1;
  }
  return static_cast<long>(got);
}

bool RecoverySource::drain() {
  Reader& r = *reader_;
  r.ended = true;
  while (!r.finished) {
    if (!advance(r, report_)) return false;
  }
  return true;
}

Report::State Report::state() const {
  if (lost) return State::beyond_repair;
  if (pieces_rebuilt > 0 || recovery_damage > 0 || trailing > 0) return State::repaired;
  return State::intact;
}

std::string Report::words() const {
  switch (state()) {
    case State::intact:
      return "intact";
    case State::repaired:
      if (chunks_rebuilt == 0) return "repaired its recovery data";
      return "repaired " + std::to_string(chunks_rebuilt) + (chunks_rebuilt == 1 ? " chunk" : " chunks");
    case State::beyond_repair:
      break;
  }
  if (lost_bytes == 0) return "beyond repair: cut short, lost from byte " + std::to_string(lost_at);
  return "beyond repair: " + size_words(lost_bytes) + " lost from byte " + std::to_string(lost_at) +
         (lost_tail ? ", and its end" : "");
}

}  // namespace cipher::recovery
