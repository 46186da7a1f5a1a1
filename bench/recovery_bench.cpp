// The cost of recovery data: the modern road on a 64 MiB file in a
// RAM-backed directory with the default share against none,
// both ways, with the file's size against the one without; and the recovery
// layer alone over a 64 MiB stream in memory, written and read, for the
// layouts a 5 % share could take.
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

bool road(bool encrypting, unsigned share, const test_support::TestKeys& keys) {
  const plat::Result<plat::ChosenFile> chosen = plat::choose_dos_path("C:\\FILE.DAT");
  if (!chosen) return false;
  NoProgress progress;
  const cipher::CodeKey code{kKeyText, kCode};
  cipher::Writing writing(cipher::WriteFormat::modern);
  writing.recovery = share;
  const replace::Result result = encrypting ? replace::encrypt(*chosen, code, keys.material(), progress, writing)
                                            : replace::decode(*chosen, code, keys.material(), progress);
  return result.outcome == replace::Outcome::done;
}

// Arguments: 1 to encrypt, 0 to decode; the share (0: none, the flag
// clear); 0 for text, 1 for random bytes. Reports MB/s of plain text and
// the file's size in percent of the plain text.
void BM_ModernRoad(benchmark::State& state) {
  const bool encrypting = state.range(0) == 1;
  const unsigned share = static_cast<unsigned>(state.range(1));
  const bool random = state.range(2) == 1;
  ShmDrive drive;
  const test_support::TestKeys keys = test_support::seeded_keys(99);
  const std::vector<uint8_t> plain = random ? test_support::random_sample(kSize, 5) : test_support::text_sample(kSize);
  const std::string chosen = drive.host("FILE.DAT");
  bool ok = drive.ok() && write_bytes(chosen, plain);
  std::vector<uint8_t> encrypted;
  if (ok && !encrypting) {
    ok = road(true, share, keys);
    std::ifstream in(chosen, std::ios::binary);
    encrypted.assign(std::istreambuf_iterator<char>(in), {});
  }
  uint64_t file_size = 0;
  double total = 0;
  for (auto _ : state) {
    ok = ok && write_bytes(chosen, encrypting ? plain : encrypted);
    const auto start = std::chrono::steady_clock::now();
    ok = ok && road(encrypting, share, keys);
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
  state.SetLabel(std::string(encrypting ? "encrypt" : "decode") + ", share " + std::to_string(share) + " %, " +
                 (random ? "random" : "text"));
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

BENCHMARK(BM_ModernRoad)
    ->ArgsProduct({{1, 0}, {0, 5}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_RecoveryLayer)->ArgsProduct({{0, 1}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
