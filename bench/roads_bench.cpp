// Both roads on 64 MiB files in a RAM-backed directory, against a plain copy
// of the same file in the same run, and the peak memory of a road on a
// 64 MiB and a 1 GiB file, each in a child process of its own.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "replace/roads.h"
#include "cipher/format.h"
#include "platform/chosen_file.h"
#include "platform/dos.h"
#include "tests/support/child_process.h"
#include "tests/support/samples.h"
#include "bench/support/shm_drive.h"
#include "tests/support/test_keys.h"

namespace {

constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kRoadSize = 64 * kMiB;
constexpr size_t kChunk = 1 << 16;

enum Kind { kText, kBinary, kRandom, kZeros };
const char* const kKindNames[] = {"text", "binary", "random", "mostly_zeros"};

// Word-wrapped English-like text.
void fill_text(std::vector<uint8_t>& chunk, test_support::Random& random) {
  static const char* const kWords[] = {
      "the",    "of",       "and",   "report", "quarterly", "sales",  "region", "north",
      "units",  "shipped",  "to",    "a",      "customer",  "orders", "were",   "in",
      "total",  "returned", "final", "figure", "is",        "for",    "with",   "account"};
  size_t column = 0;
  size_t k = 0;
  while (k < chunk.size()) {
    const char* word = kWords[random() % std::size(kWords)];
    for (const char* c = word; *c != 0 && k < chunk.size(); ++c) chunk[k++] = static_cast<uint8_t>(*c);
    column += std::strlen(word) + 1;
    if (k < chunk.size()) chunk[k++] = column > 70 ? '\n' : ' ';
    if (column > 70) column = 0;
  }
}

// The machine's own programs and libraries, concatenated.
std::vector<std::string> binary_sources() {
  std::vector<std::string> paths;
  for (const char* dir : {"/usr/bin", "/usr/lib/x86_64-linux-gnu"}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      if (e.is_regular_file(ec) && !e.is_symlink(ec) && e.file_size(ec) > 65536) {
        paths.push_back(e.path().string());
      }
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

bool write_all(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Writes `size` bytes of a kind to `path`, a chunk at a time.
bool make_file(const std::string& path, Kind kind, uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::vector<uint8_t> chunk(kChunk);
  test_support::Random random(0x1234567 + static_cast<uint32_t>(kind));
  std::vector<std::string> sources = kind == kBinary ? binary_sources() : std::vector<std::string>{};
  size_t source = 0;
  int in = -1;
  uint64_t done = 0;
  bool ok = true;
  while (ok && done < size) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, size - done));
    switch (kind) {
      case kText: fill_text(chunk, random); break;
      case kRandom:
        for (size_t k = 0; k < n; k += 4) {
          const uint32_t r = random();
          std::memcpy(chunk.data() + k, &r, std::min<size_t>(4, n - k));
        }
        break;
      case kZeros:
        std::fill(chunk.begin(), chunk.end(), 0);
        for (int k = 0; k < 64; ++k) chunk[random() % kChunk] = static_cast<uint8_t>(random());
        break;
      case kBinary: {
        // The sources in turn, starting over after the last; zeros when a
        // whole round of them (or an empty list) gives no bytes.
        ssize_t got = 0;
        for (size_t tried = 0; got <= 0 && !sources.empty() && tried <= sources.size();) {
          if (in < 0) in = ::open(sources[source].c_str(), O_RDONLY);
          got = in >= 0 ? ::read(in, chunk.data(), n) : 0;
          if (got <= 0) {
            if (in >= 0) ::close(in);
            in = -1;
            source = (source + 1) % sources.size();
            ++tried;
          }
        }
        if (got < 0) got = 0;
        if (static_cast<size_t>(got) < n) std::memset(chunk.data() + got, 0, n - static_cast<size_t>(got));
        break;
      }
    }
    ok = write_all(fd, chunk.data(), n);
    done += n;
  }
  if (in >= 0) ::close(in);
  return ::close(fd) == 0 && ok;
}

// Copies a file through a 64 KiB buffer and syncs the copy, as the roads
// sync their results.
bool plain_copy(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<uint8_t> buf(kChunk);
  bool ok = in >= 0 && out >= 0;
  for (ssize_t n; ok && (n = ::read(in, buf.data(), buf.size())) > 0;) {
    ok = write_all(out, buf.data(), static_cast<size_t>(n));
  }
  ok = ok && ::fsync(out) == 0;
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  ::unlink(to.c_str());
  return ok;
}

// The code the benchmarks encrypt with and its key text (key number 39517).
using bench_support::kCode;
using bench_support::kKeyText;
using bench_support::NoProgress;
using bench_support::ShmDrive;

// One road on the bench's chosen file, resolved from its DOS path as the
// screens resolve a pick; true when the road is done.
bool road_done(bool encrypting, const test_support::TestKeys& keys, replace::Progress& progress) {
  const plat::Result<plat::ChosenFile> chosen = plat::choose_dos_path("C:\\FILE.DAT");
  if (!chosen) return false;
  const cipher::CodeKey code{kKeyText, kCode};
  const replace::Result result = encrypting ? replace::encrypt(*chosen, code, keys.material(), progress)
                                            : replace::decode(*chosen, code, keys.material(), progress);
  return result.outcome == replace::Outcome::done;
}

double seconds_of(const std::function<bool()>& work, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  ok = work() && ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times a road on a fresh copy of its input per iteration (the setup
// untimed) and reports MB/s of plaintext and the ratio to a plain copy of
// the plaintext file.
void run_road(benchmark::State& state, bool encrypting) {
  const Kind kind = static_cast<Kind>(state.range(0));
  ShmDrive drive;
  const test_support::TestKeys keys = test_support::seeded_keys(99);
  NoProgress progress;
  const std::string plain = drive.host("plain.src");
  const std::string chosen = drive.host("FILE.DAT");
  bool ok = drive.ok() && make_file(plain, kind, kRoadSize);
  std::string encrypted;
  if (ok && !encrypting) {  // the road's input: the file encrypted once
    encrypted = drive.host("crypt.src");
    ok = std::filesystem::copy_file(plain, chosen) && road_done(true, keys, progress) &&
         std::filesystem::copy_file(chosen, encrypted);
    std::filesystem::remove(chosen);
  }
  const std::string& input = encrypting ? plain : encrypted;
  // The yardstick for both roads: copying the 64 MiB plaintext.
  double copy_best = 1e9;
  for (int k = 0; ok && k < 3; ++k) {
    copy_best = std::min(copy_best, seconds_of([&] { return plain_copy(plain, drive.host("copy")); }, ok));
  }
  double road_total = 0;
  for (auto _ : state) {
    std::filesystem::remove(chosen);
    ok = ok && std::filesystem::copy_file(input, chosen);
    const double s = seconds_of([&] { return road_done(encrypting, keys, progress); }, ok);
    state.SetIterationTime(s);
    road_total += s;
  }
  if (!ok) {
    state.SkipWithError("setting up or running the road failed");
    return;
  }
  const double mb = static_cast<double>(kRoadSize) / 1e6;
  const double road_mbps = mb * static_cast<double>(state.iterations()) / road_total;
  state.SetBytesProcessed(static_cast<int64_t>(kRoadSize) * state.iterations());
  state.counters["road_MBps"] = road_mbps;
  state.counters["copy_MBps"] = mb / copy_best;
  state.counters["road_vs_copy"] = road_mbps / (mb / copy_best);
  state.SetLabel(kKindNames[kind]);
}

void BM_Encrypt(benchmark::State& state) { run_road(state, true); }
void BM_Decode(benchmark::State& state) { run_road(state, false); }

// How long the memory child may run, with the 1 GiB file too.
constexpr std::chrono::milliseconds kPeakMemoryTimeout{600000};

// The peak resident memory of a child that encrypts and decodes a text file
// of range(0) MiB, in KiB.
void BM_PeakMemory(benchmark::State& state) {
  const uint64_t size = static_cast<uint64_t>(state.range(0)) * kMiB;
  long peak_kib = -1;
  for (auto _ : state) {
    const test_support::ChildEnd end = test_support::run_child(
        [size] {
          ShmDrive drive;
          const test_support::TestKeys keys = test_support::seeded_keys(99);
          NoProgress progress;
          bool ok = drive.ok() && make_file(drive.host("FILE.DAT"), kText, size);
          ok = ok && road_done(true, keys, progress);
          ok = ok && road_done(false, keys, progress);
          return ok ? 0 : 1;
        },
        kPeakMemoryTimeout);
    if (!end.exited_with(0)) {
      state.SkipWithError("the child's road failed");
      return;
    }
    peak_kib = end.peak_rss_kib;
  }
  state.counters["peak_RSS_KiB"] = static_cast<double>(peak_kib);
}

}  // namespace

BENCHMARK(BM_Encrypt)->DenseRange(kText, kZeros)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Decode)->DenseRange(kText, kZeros)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PeakMemory)->Arg(64)->Arg(1024)->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
