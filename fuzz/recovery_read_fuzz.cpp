// Fuzzes the reader of recovery data (cipher/recovery_data.h) in two ways,
// chosen by the input's first byte. Even: the rest is a file, read through
// its recovery data to its end; nothing may crash, and drain() after a
// read must agree with a reader that only drains. Odd: the rest is split in
// a stream and damage; the stream is written with small groups (4 data and
// 2 parity shards of 2 rows) and its file damaged by the damage bytes (pairs
// of an offset and a byte to xor, a last byte for a cut), and what the
// reader hands out must be the stream, or a beginning of it when it says
// it is beyond repair: never a wrong byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "cipher/recovery_data.h"
#include "tests/support/memory_stream.h"

namespace {

namespace recovery = cipher::recovery;

// Everything the reader hands out of `file`, and its report after drain().
std::vector<uint8_t> read_all(std::span<const uint8_t> file, recovery::Report& report) {
  test_support::MemorySource in(file);
  recovery::RecoverySource source(in);
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(5000);
  while (true) {
    const long n = source.read(buf);
    if (n < 0) std::abort();  // memory never fails
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    if (static_cast<size_t>(n) < buf.size()) break;
  }
  if (!source.drain()) std::abort();
  report = source.report();
  return out;
}

void read_file(std::span<const uint8_t> file) {
  recovery::Report read;
  (void)read_all(file, read);
  test_support::MemorySource in(file);
  recovery::RecoverySource drained(in);
  if (!drained.drain()) std::abort();
  if (drained.report().state() != read.state() || drained.report().lost_at != read.lost_at) std::abort();
}

void damage_and_read(std::span<const uint8_t> rest) {
  const size_t split = rest.empty() ? 0 : rest[0] * std::min<size_t>(rest.size(), 256) / 256;
  const std::span<const uint8_t> damage = rest.subspan(std::min(split + 1, rest.size()));
  const std::vector<uint8_t> stream(rest.begin() + std::min<size_t>(1, rest.size()),
                                    rest.begin() + std::min(split + 1, rest.size()));
  // A longer stream than the input, so that several groups come up.
  std::vector<uint8_t> longer;
  for (int k = 0; k < 5; ++k) longer.insert(longer.end(), stream.begin(), stream.end());
  for (size_t i = 0; i < longer.size(); ++i) longer[i] = static_cast<uint8_t>(longer[i] + i / 251);
  test_support::MemorySink sink;
  recovery::RecoverySink writer(sink, recovery::Layout{4, 2, 2});
  if (!writer.write(longer) || !writer.finish()) std::abort();
  std::vector<uint8_t> file = sink.bytes();
  for (size_t k = 0; k + 2 < damage.size(); k += 3) {
    const size_t at = (size_t{damage[k]} << 8 | damage[k + 1]) * 7 % file.size();
    file[at] ^= damage[k + 2];
  }
  if (damage.size() % 3 == 1) file.resize(file.size() - std::min<size_t>(file.size(), damage.back() * 64));
  recovery::Report report;
  const std::vector<uint8_t> out = read_all(file, report);
  if (out.size() > longer.size() || !std::equal(out.begin(), out.end(), longer.begin())) std::abort();
  if (report.state() != recovery::Report::State::beyond_repair && out != longer) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    read_file(rest);
  } else {
    damage_and_read(rest);
  }
  return 0;
}
