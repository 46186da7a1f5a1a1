// Speed of the block codec and the container, side by side with LZ4's fast
// mode on the same 16384-byte blocks, and of the block pipelines with 0-8
// workers: text, binaries, random bytes and mostly-zero data, 16 MiB each.
// Counters: MB/s, the compressed ratio and, for the compress pipeline, the
// share of blocks compressed ahead that had to be redone.
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compress/container.h"
#include "tests/support/memory_stream.h"
#include "compress/pipeline.h"
#include "compress/rdc.h"
#include "tests/support/samples.h"

namespace {

using Bytes = std::vector<uint8_t>;
// A whole number of blocks: with 16384-byte blocks, 16 MiB makes 1024, so a set of exactly this
// size ends on a full block.
constexpr size_t kDataSize = 16u << 20;
constexpr unsigned kBlock = compress::kBlockSize;

// Appends the files under `root` (sorted, for the same data every run) that
// pass `wanted`, until `out` holds kDataSize bytes.
template <typename Pred>
void gather_files(const std::string& root, Pred wanted, Bytes& out) {
  namespace fs = std::filesystem;
  // The error_code overloads keep the walk from throwing, so a root that does not exist just
  // leaves the list empty.
  std::error_code ec;
  std::vector<fs::path> paths;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       it != end; it.increment(ec)) {
    if (ec) break;
    // is_regular_file follows links, so the symlink test is what keeps a linked file from being
    // taken a second time under another name.
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  for (const fs::path& path : paths) {
    // Tested before each file, not within one, so the last file can carry `out` past kDataSize;
    // sized() cuts the excess.
    if (out.size() >= kDataSize) break;
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration. A file that cannot be opened gives an empty vector and is passed over below.
    Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!bytes.empty() && wanted(bytes)) out.insert(out.end(), bytes.begin(), bytes.end());
  }
}

// Exactly kDataSize bytes: `data` repeated (or cut).
Bytes sized(const Bytes& data) {
  Bytes out(kDataSize);
  // `data` must not be empty, or `off` would never advance; callers test for that first. With 6
  // MiB of data the copies start at 0, 6 and 12 MiB, and the min cuts the last one to 4 MiB.
  for (size_t off = 0; off < kDataSize; off += data.size())
    std::memcpy(out.data() + off, data.data(), std::min(data.size(), kDataSize - off));
  return out;
}

// Built on the first call and kept for the whole process, so benchmarks must fetch it before their
// timed loop. A file counts as text when it holds no zero byte. The second directory adds files
// only if the first fell short, and a generated sample stands in when neither gave anything.
const Bytes& text_data() {
  static const Bytes data = [] {
    Bytes out;
    const auto is_text = [](const Bytes& b) { return std::find(b.begin(), b.end(), 0) == b.end(); };
    gather_files("/usr/include", is_text, out);
    gather_files("/usr/share/common-licenses", is_text, out);
    return out.empty() ? test_support::text_sample(kDataSize, 1) : sized(out);
  }();
  return data;
}

const Bytes& binary_data() {
  static const Bytes data = [] {
    Bytes out;
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape. The size test comes first so that memcmp has four bytes to read.
    gather_files("/usr/bin", [](const Bytes& b) { return b.size() > 4 && std::memcmp(b.data(), "\x7f" "ELF", 4) == 0; }, out);
    return out.empty() ? test_support::binary_sample(kDataSize, 2) : sized(out);
  }();
  return data;
}

const Bytes& random_bytes() {
  static const Bytes data = test_support::random_sample(kDataSize, 3);
  return data;
}

// Zeros with a random byte about every 200 and a 64-byte random stretch
// about every 4 KiB, like a sparse disk image.
const Bytes& mostly_zero() {
  static const Bytes data = [] {
    test_support::Random gen(4);
    Bytes out(kDataSize, 0);
    // Steps run from 1 to 400, about 200 on average. The fixed seed gives the same bytes on every
    // run.
    for (size_t i = 0; i < out.size(); i += 1 + gen() % 400) out[i] = static_cast<uint8_t>(gen());
    // Steps run from 1 to 8192, so stretches may overlap; the bound on i + 64 keeps the last one
    // inside the buffer.
    for (size_t i = 0; i + 64 < out.size(); i += 1 + gen() % 8192)
      for (size_t k = 0; k < 64; ++k) out[i + k] = static_cast<uint8_t>(gen());
    return out;
  }();
  return data;
}

// The numbering is shared with kSetNames and with the first argument of the benchmarks; a new set
// has to be added in all three places. Anything outside 0 to 2 falls to the mostly-zero data.
const Bytes& data_set(int which) {
  switch (which) {
    case 0: return text_data();
    case 1: return binary_data();
    case 2: return random_bytes();
    default: return mostly_zero();
  }
}

const char* const kSetNames[] = {"text", "binary", "random", "mostly_zero"};

// One compressed block per 16384 input bytes; a negative length is stored.
struct Blocks {
  // Runs parallel to `lengths`: entry i of both describes the same block, and the sign there tells
  // whether these bytes are compressed or stored.
  std::vector<Bytes> bytes;
  std::vector<int> lengths;
  // Sum of the block sizes plus two bytes for each block, the same addition the other codec
  // benchmarks make, so that their ratios compare.
  size_t total = 0;
};

Blocks rdc_blocks(const Bytes& data) {
  Blocks blocks;
  // Clears what earlier benchmarks left in the shared table, so the blocks depend on the data
  // alone. From here on the table is carried from block to block.
  compress::reset_hash_table();
  for (size_t off = 0; off < data.size(); off += kBlock) {
    const auto len = static_cast<unsigned>(std::min<size_t>(kBlock, data.size() - off));
    Bytes out(len);
    const int r = compress::rdc_compress(data.data() + off, len, out.data(), compress::hash_tbl, compress::kHashLen);
    // The sign only marks a stored block; the magnitude is the number of bytes to keep.
    out.resize(static_cast<size_t>(std::abs(r)));
    // Has to come before the move below, which gives up the contents of `out`.
    blocks.total += out.size() + 2;
    blocks.lengths.push_back(r);
    blocks.bytes.push_back(std::move(out));
  }
  return blocks;
}

// Throughput counts plain bytes in both directions, so compressing and expanding compare directly.
// The ratio is compressed over plain, smaller being better: 1024 stored blocks with two extra
// bytes each give 16779264 / 16777216, about 1.0001. The first benchmark argument must be a data
// set number, as it picks the label.
void report(benchmark::State& state, const Bytes& data, size_t compressed) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(data.size());
  state.SetLabel(kSetNames[state.range(0)]);
}

void BM_rdc_compress(benchmark::State& state) {
  const Bytes& data = data_set(static_cast<int>(state.range(0)));
  size_t compressed = 0;
  for (auto _ : state) {
    // Starts over in each iteration, so the value reported after the loop is that of one pass.
    compressed = 0;
    for (size_t off = 0; off < data.size(); off += kBlock) {
      const auto len = static_cast<unsigned>(std::min<size_t>(kBlock, data.size() - off));
      std::memcpy(compress::inbuff, data.data() + off, len);  // the container's input buffer
      const int r = compress::rdc_compress(compress::inbuff, len, compress::outbuff, compress::hash_tbl,
                                           compress::kHashLen);
      compressed += static_cast<size_t>(std::abs(r)) + 2;
      benchmark::DoNotOptimize(compress::outbuff[0]);
    }
  }
  report(state, data, compressed);
}

void BM_rdc_decompress(benchmark::State& state) {
  const Bytes& data = data_set(static_cast<int>(state.range(0)));
  // Compressed once, outside the timed loop, so only expanding is measured.
  const Blocks blocks = rdc_blocks(data);
  for (auto _ : state) {
    for (size_t i = 0; i < blocks.bytes.size(); ++i) {
      const Bytes& block = blocks.bytes[i];
      // A stored block holds plain bytes that the decoder must not see, so it is copied, which is
      // also the whole cost of expanding it.
      if (blocks.lengths[i] < 0) {
        std::memcpy(compress::outbuff, block.data(), block.size());  // a stored block
      } else {
        const int r = compress::rdc_decompress(block.data(), static_cast<unsigned>(block.size()),
                                               compress::outbuff, kBlock);
        if (r < 0) state.SkipWithError("damaged block");
      }
      benchmark::DoNotOptimize(compress::outbuff[0]);
    }
  }
  report(state, data, blocks.total);
}

void BM_lz4_compress(benchmark::State& state) {
  const Bytes& data = data_set(static_cast<int>(state.range(0)));
  // LZ4_compressBound is the worst-case size, so a block that does not shrink still fits and the
  // call does not fail for want of room.
  Bytes out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(kBlock))));
  size_t compressed = 0;
  for (auto _ : state) {
    compressed = 0;
    for (size_t off = 0; off < data.size(); off += kBlock) {
      const int len = static_cast<int>(std::min<size_t>(kBlock, data.size() - off));
      const int r = LZ4_compress_default(reinterpret_cast<const char*>(data.data() + off),
                                         reinterpret_cast<char*>(out.data()), len, static_cast<int>(out.size()));
      compressed += static_cast<size_t>(r) + 2;
      benchmark::DoNotOptimize(out[0]);
    }
  }
  report(state, data, compressed);
}

void BM_lz4_decompress(benchmark::State& state) {
  const Bytes& data = data_set(static_cast<int>(state.range(0)));
  std::vector<Bytes> blocks;
  size_t compressed = 0;
  for (size_t off = 0; off < data.size(); off += kBlock) {
    const int len = static_cast<int>(std::min<size_t>(kBlock, data.size() - off));
    Bytes out(static_cast<size_t>(LZ4_compressBound(len)));
    const int r = LZ4_compress_default(reinterpret_cast<const char*>(data.data() + off),
                                       reinterpret_cast<char*>(out.data()), len, static_cast<int>(out.size()));
    // Cut to the real length, because LZ4_decompress_safe must be given the exact compressed size.
    out.resize(static_cast<size_t>(r));
    compressed += out.size() + 2;
    blocks.push_back(std::move(out));
  }
  Bytes plain(kBlock);
  for (auto _ : state) {
    for (const Bytes& block : blocks) {
      const int r = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()),
                                        reinterpret_cast<char*>(plain.data()), static_cast<int>(block.size()),
                                        static_cast<int>(kBlock));
      if (r < 0) state.SkipWithError("lz4 damaged block");
      benchmark::DoNotOptimize(plain[0]);
    }
  }
  report(state, data, compressed);
}

// The whole container over memory streams, including the stream copies.
void BM_container_compress(benchmark::State& state) {
  const Bytes& data = data_set(static_cast<int>(state.range(0)));
  test_support::MemorySink sink;
  for (auto _ : state) {
    // Emptied in each iteration, so that after the loop the sink holds one container and its size
    // gives the ratio.
    sink.clear();
    // Made anew each time, since the previous pass has read its source to the end.
    test_support::MemorySource source(data);
    if (compress::do_compress(source, sink) != compress::ContainerResult::ok) state.SkipWithError("failed");
  }
  report(state, data, sink.bytes().size());
}

void BM_container_decompress(benchmark::State& state) {
  const Bytes& data = data_set(static_cast<int>(state.range(0)));
  test_support::MemorySink container;
  test_support::MemorySource source(data);
  // Starts the container from a cleared table, whatever ran before; this setup lies outside the
  // timed loop.
  compress::reset_hash_table();
  if (compress::do_compress(source, container) != compress::ContainerResult::ok) state.SkipWithError("failed");
  test_support::MemorySink sink;
  for (auto _ : state) {
    sink.clear();
    test_support::MemorySource in(container.bytes());
    if (compress::do_decompress(in, sink) != compress::ContainerResult::ok) state.SkipWithError("failed");
  }
  report(state, data, container.bytes().size());
}

// Copy speed, the yardstick for stored blocks.
void BM_memcpy_blocks(benchmark::State& state) {
  const Bytes& data = data_set(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (size_t off = 0; off < data.size(); off += kBlock) {
      std::memcpy(compress::outbuff, data.data() + off, std::min<size_t>(kBlock, data.size() - off));
      benchmark::DoNotOptimize(compress::outbuff[0]);
    }
  }
  // Nothing is compressed here, so the ratio comes out as 1.
  report(state, data, data.size());
}

// The pieces of compressing ahead, one thread: each block from an empty
// table with its first reads listed, then tested against and merged into the
// carried table (the part the pipeline's caller does for every block).
void BM_rdc_compress_ahead(benchmark::State& state) {
  const Bytes& data = data_set(static_cast<int>(state.range(0)));
  // With 0 only the compression from an empty table is timed; with 1 the test and merge are added,
  // so the difference between the two runs is their cost.
  const bool accept = state.range(1) != 0;
  std::vector<compress::HashEntry> empty(compress::kHashLen, compress::kNoPosition);
  std::vector<compress::FirstRead> reads(compress::kHashLen + 1);
  for (auto _ : state) {
    for (size_t off = 0; off < data.size(); off += kBlock) {
      const auto len = static_cast<unsigned>(std::min<size_t>(kBlock, data.size() - off));
      std::memcpy(compress::inbuff, data.data() + off, len);
      unsigned count = 0;
      (void)compress::rdc_compress_ahead(compress::inbuff, len, compress::outbuff, empty.data(),
                                         compress::kHashLen, reads.data(), count);
      const std::span<const compress::FirstRead> first(reads.data(), count);
      if (accept) {
        (void)compress::merge_ahead_if_exact(compress::inbuff, compress::hash_tbl, first);
      }
      // Puts back only the buckets named in the list instead of refilling the whole table. The
      // next block needs a table of nothing but kNoPosition, so this relies on the list naming
      // every bucket the compressor changed.
      for (const compress::FirstRead& read : first) empty[read.bucket] = compress::kNoPosition;
      benchmark::DoNotOptimize(compress::outbuff[0]);
    }
  }
  report(state, data, data.size());
}

// The compress pipeline fed block by block from memory. Arguments: the data
// set, the workers, and whether cheap blocks stay in the calling thread.
void BM_pipeline_compress(benchmark::State& state) {
  const Bytes& data = data_set(static_cast<int>(state.range(0)));
  const auto workers = static_cast<unsigned>(state.range(1));
  // Only the switch comes from the benchmark's arguments; the threshold itself is the library's
  // constant, and 0 turns it off.
  const unsigned inline_below = state.range(2) != 0 ? compress::kInlineBelowNs : 0;
  size_t compressed = 0;
  compress::CompressCounts counts;
  for (auto _ : state) {
    compressed = 0;
    // Built inside the timed loop, so setting up and tearing down the pipeline is part of each
    // iteration's time.
    compress::CompressPipeline pipeline(compress::hash_tbl, workers, inline_below);
    size_t off = 0;
    // Runs on after the last input block until nothing is in flight, or the final blocks would be
    // missing from the total.
    while (off < data.size() || pipeline.in_flight() != 0) {
      // Fills the pipeline until input() returns an empty span, then takes one block to make room.
      // Each submit uses up the span, so a new one is fetched before the next copy.
      for (std::span<uint8_t> room = pipeline.input(); off < data.size() && !room.empty();
           room = pipeline.input()) {
        const size_t len = std::min<size_t>(kBlock, data.size() - off);
        std::memcpy(room.data(), data.data() + off, len);
        pipeline.submit(static_cast<unsigned>(len));
        off += len;
      }
      const compress::CompressedBlock block = pipeline.take();
      compressed += block.bytes.size() + 2;
      benchmark::DoNotOptimize(block.bytes[0]);
    }
    // Read while the pipeline still exists; the counters reported below are those of the last
    // iteration.
    counts = pipeline.counts();
  }
  report(state, data, compressed);
  const auto ahead = static_cast<double>(counts.kept + counts.redone);
  // When no block was compressed ahead the share is 0 rather than a division by zero. With 960
  // kept and 64 redone it is 64 / 1024 = 0.0625.
  state.counters["redone"] = ahead == 0 ? 0 : static_cast<double>(counts.redone) / ahead;
  state.counters["in_caller"] = static_cast<double>(counts.in_caller);
}

// The expand pipeline fed record by record from a container in memory.
void BM_pipeline_expand(benchmark::State& state) {
  const Bytes& data = data_set(static_cast<int>(state.range(0)));
  const auto workers = static_cast<unsigned>(state.range(1));
  const unsigned inline_below = state.range(2) != 0 ? compress::kInlineBelowNs : 0;
  const Blocks blocks = rdc_blocks(data);
  for (auto _ : state) {
    // `inline_below` serves only as a switch here; the threshold handed over is the one for
    // expanding.
    compress::ExpandPipeline pipeline(workers, inline_below != 0 ? compress::kExpandInlineBelowNs : 0);
    size_t next = 0;
    while (next < blocks.bytes.size() || pipeline.in_flight() != 0) {
      for (std::span<uint8_t> room = pipeline.input(); next < blocks.bytes.size() && !room.empty();
           room = pipeline.input()) {
        const Bytes& block = blocks.bytes[next];
        std::memcpy(room.data(), block.data(), block.size());
        // Passes the signed length, so the pipeline can tell a stored block from a compressed one.
        // The index moves on only after the block has been copied.
        pipeline.submit(blocks.lengths[next++]);
      }
      const compress::ExpandedBlock block = pipeline.take();
      if (block.damaged) state.SkipWithError("damaged block");
      benchmark::DoNotOptimize(block.bytes[0]);
    }
  }
  report(state, data, blocks.total);
}

// Six runs for each of the four sets: five worker counts with the inline threshold off, then the
// default worker count with it on, 24 in all.
void pipeline_args(benchmark::internal::Benchmark* bench) {
  for (int set = 0; set < 4; ++set) {
    for (const int workers : {0, 1, 2, 4, 8}) bench->Args({set, workers, 0});
    bench->Args({set, static_cast<int>(compress::default_workers()), 1});
  }
}

BENCHMARK(BM_rdc_compress)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lz4_compress)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rdc_decompress)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lz4_decompress)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_container_compress)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_container_decompress)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
// One set is enough, since the speed of a plain copy does not depend on the byte values.
BENCHMARK(BM_memcpy_blocks)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rdc_compress_ahead)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);
// Wall-clock time, because the CPU time of the calling thread would leave out what the workers do.
BENCHMARK(BM_pipeline_compress)->Apply(pipeline_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_pipeline_expand)->Apply(pipeline_args)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Supplies main(), so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
