// The cost of the modern format and of its recovery data: the road on a
// 64 MiB file in a RAM-backed directory in the compatible format, in the
// modern one without recovery data and with the default share, both ways,
// with the file's size against the plain text's; and the recovery layer
// alone over a 64 MiB stream in memory, written and read, for the layouts a
// 5 % share could take. The modern road's one Argon2id run is left aside:
// each benchmark runs the road once, untimed, before it times it, and the
// process keeps the run key it drew.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cipher/recovery_data.h"
#include "platform/chosen_file.h"
#include "platform/dos.h"
#include "replace/roads.h"
#include "tests/support/memory_stream.h"
#include "tests/support/samples.h"
#include "bench/support/shm_drive.h"
#include "tests/support/test_keys.h"

namespace {

namespace recovery = cipher::recovery;
constexpr size_t kSize = size_t{64} << 20;

using bench_support::kCode;
using bench_support::kKeyText;
using bench_support::NoProgress;
using bench_support::ShmDrive;

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The formats timed: the compatible one, and the modern one without
// recovery data and with the default share.
enum Format { kCompatible, kModern, kModernRecovery };
const char* const kFormatNames[] = {"compatible", "modern", "modern, share 5 %"};
enum Kind { kText, kRandom, kBinary };
const char* const kKindNames[] = {"text", "random", "binary"};

bool road(bool encrypting, Format format, const test_support::TestKeys& keys) {
  const plat::Result<plat::ChosenFile> chosen = plat::choose_dos_path("C:\\FILE.DAT");
  if (!chosen) return false;
  NoProgress progress;
  const cipher::CodeKey code{kKeyText, kCode};
  cipher::Writing writing(format == kCompatible ? cipher::WriteFormat::compatible : cipher::WriteFormat::modern);
  writing.recovery = format == kModernRecovery ? recovery::kDefaultShare : 0;
  const replace::Result result = encrypting ? replace::encrypt(*chosen, code, keys.material(), progress, writing)
                                            : replace::decode(*chosen, code, keys.material(), progress);
  return result.outcome == replace::Outcome::done;
}

std::vector<uint8_t> sample(Kind kind) {
  switch (kind) {
    case kText: return test_support::text_sample(kSize);
    case kRandom: return test_support::random_sample(kSize, 5);
    case kBinary: return test_support::binary_sample(kSize);
  }
  return {};
}

// Arguments: 1 to encrypt, 0 to decode; the Format; the Kind of plain text.
// Reports MB/s of plain text and the file's size in percent of the plain
// text. The road runs once untimed first (an encryption, for decoding the
// file the iterations decode), drawing the modern format's run key.
void BM_Road(benchmark::State& state) {
  const bool encrypting = state.range(0) == 1;
  const Format format = static_cast<Format>(state.range(1));
  const Kind kind = static_cast<Kind>(state.range(2));
  ShmDrive drive;
  const test_support::TestKeys keys = test_support::seeded_keys(99);
  const std::vector<uint8_t> plain = sample(kind);
  const std::string chosen = drive.host("FILE.DAT");
  bool ok = drive.ok() && write_bytes(chosen, plain) && road(true, format, keys);
  std::vector<uint8_t> encrypted;
  if (ok && !encrypting) {
    std::ifstream in(chosen, std::ios::binary);
    encrypted.assign(std::istreambuf_iterator<char>(in), {});
  }
  uint64_t file_size = 0;
  double total = 0;
  for (auto _ : state) {
    ok = ok && write_bytes(chosen, encrypting ? plain : encrypted);
    const auto start = std::chrono::steady_clock::now();
    ok = ok && road(encrypting, format, keys);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    total += s;
    file_size = encrypting ? std::filesystem::file_size(chosen) : encrypted.size();
  }
  if (!ok) {
    state.SkipWithError("the road failed");
    return;
  }
  state.counters["MBps"] = static_cast<double>(kSize) / 1e6 * static_cast<double>(state.iterations()) / total;
  state.counters["size_pct"] = 100.0 * static_cast<double>(file_size) / static_cast<double>(kSize);
  state.SetLabel(std::string(encrypting ? "encrypt, " : "decode, ") + kFormatNames[format] + ", " + kKindNames[kind]);
}

const recovery::Layout kLayouts[] = {{200, 10, 8}, {100, 5, 16}, {40, 2, 32}, {20, 1, 64}};

// The layer alone over a 64 MiB stream: argument 0 writes, 1 reads; the
// second picks the layout.
void BM_RecoveryLayer(benchmark::State& state) {
  const recovery::Layout layout = kLayouts[state.range(1)];
  const std::vector<uint8_t> stream = test_support::random_sample(kSize, 9);
  test_support::MemorySink written;
  {
    recovery::RecoverySink sink(written, layout);
    if (!sink.write(stream) || !sink.finish()) state.SkipWithError("writing failed");
  }
  std::vector<uint8_t> buf(1 << 16);
  for (auto _ : state) {
    if (state.range(0) == 0) {
      test_support::MemorySink out;
      recovery::RecoverySink sink(out, layout);
      benchmark::DoNotOptimize(sink.write(stream) && sink.finish());
    } else {
      test_support::MemorySource in(written.bytes());
      recovery::RecoverySource source(in);
      while (source.read(buf) > 0) {
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(kSize) * state.iterations());
  state.counters["size_pct"] = 100.0 * static_cast<double>(written.bytes().size()) / static_cast<double>(kSize);
  state.SetLabel(std::string(state.range(0) == 0 ? "write " : "read ") + std::to_string(layout.data) + "+" +
                 std::to_string(layout.parity) + " x " + std::to_string(layout.rows) + " rows");
}

}  // namespace

BENCHMARK(BM_Road)
    ->ArgsProduct({{1, 0}, {kCompatible, kModern, kModernRecovery}, {kText, kRandom, kBinary}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_RecoveryLayer)->ArgsProduct({{0, 1}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
