// Writes the seeds of recovery_read_fuzz: modern files of version 2 whose
// header sets the recovery flag and names the layout they are wrapped in,
// each behind the fuzzer's mode byte 0 (read the file). Small on purpose: a
// sealed stream of a few chunks' worth at most. Run it as
// `recovery_seeds fuzz/corpus/recovery_read_fuzz` when the format changes.
#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "cipher/modern_file.h"
#include "cipher/recovery_data.h"
#include "compress/stream.h"
#include "tests/support/low_limits.h"
#include "tests/support/memory_stream.h"
#include "tests/support/samples.h"
#include "tests/support/test_keys.h"

namespace {

namespace modern = cipher::modern;
namespace recovery = cipher::recovery;

// The recovery file of a sealed stream of `container` bytes in `layout`,
// behind the mode byte.
std::vector<uint8_t> seed(const recovery::Layout& layout, size_t container) {
  static const test_support::TestKeys keys = test_support::formula_keys();
  static const std::array<uint8_t, cipher::kCodeLen> code = {'9', 'Q', 'x', '#', 'e'};
  const modern::FileKey key(keys.material(), code, modern::kLeast);
  test_support::MemorySink file;
  recovery::RecoverySink wrapped(file, layout);
  modern::Sealing sealing(key, recovery::header_layout(layout));
  const std::vector<uint8_t> bytes = test_support::text_sample(container, 3);
  bool ok = sealing.begin(wrapped);
  for (size_t at = 0; ok && at < bytes.size(); at += modern::kChunkLen) {
    const size_t n = std::min(modern::kChunkLen, bytes.size() - at);
    ok = sealing.seal(std::span(bytes).subspan(at, n), at + n == bytes.size(), wrapped);
  }
  if (!ok || !wrapped.finish()) return {};
  std::vector<uint8_t> out{0};
  out.insert(out.end(), file.bytes().begin(), file.bytes().end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: recovery_seeds DIRECTORY\n");
    return 2;
  }
  const test_support::LowLimits least_limits;
  const struct {
    const char* name;
    recovery::Layout layout;
    size_t container;
  } seeds[] = {
      {"file_default", recovery::layout_for_share(recovery::kDefaultShare), 20000},
      {"file_one_piece", {4, 2, 2}, 3000},
      {"file_small_layout", {4, 2, 2}, 50000},
  };
  for (const auto& s : seeds) {
    const std::vector<uint8_t> bytes = seed(s.layout, s.container);
    std::ofstream out(std::string(argv[1]) + "/" + s.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (bytes.empty() || !out) {
      std::fprintf(stderr, "recovery_seeds: %s could not be written\n", s.name);
      return 1;
    }
  }
  return 0;
}
