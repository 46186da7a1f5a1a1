// The damage table of the recovery data: each kind of damage (runs of bad
// 4 KiB sectors, random bit flips, a cut tail, a zeroed header) tried at
// random places on modern files of 1 MiB and 64 MiB of random plain text,
// each file decoded through its recovery data with the key it was written
// with (one Argon2id run at the least limits per file, none per trial);
// and the same damage on the recovery layer alone for the layouts a 5 %
// share could take, to choose among them. Prints Markdown tables: how many
// trials gave the plain text back exactly, how many were refused, and how
// many gave wrong bytes as a success (which must be none).
//
//   damage_table [TRIALS [LAYOUT_TRIALS]]   (100 and 30 by default)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cipher/modern_file.h"
#include "cipher/recovery_data.h"
#include "compress/pipeline.h"
#include "tests/support/memory_stream.h"
#include "tests/support/samples.h"
#include "tests/support/test_keys.h"

namespace {

namespace recovery = cipher::recovery;
using Bytes = std::vector<uint8_t>;
constexpr size_t kSector = 4096;

struct Damage {
  const char* name;
  std::function<void(Bytes&, test_support::Random&)> apply;
};

void zero_run(Bytes& f, test_support::Random& random, size_t sectors) {
  const size_t count = f.size() / kSector;
  const size_t first = random.below(static_cast<uint32_t>(count > sectors ? count - sectors + 1 : 1));
  std::fill_n(f.begin() + static_cast<ptrdiff_t>(first * kSector), std::min(f.size() - first * kSector, sectors * kSector),
              uint8_t{0});
}
void flips(Bytes& f, test_support::Random& random, int n) {
  for (int k = 0; k < n; ++k) {
    const size_t at = (size_t{random()} << 16 ^ random()) % f.size();
    f[at] ^= static_cast<uint8_t>(1u << random.below(8));
  }
}

const std::vector<Damage>& damages() {
  static const std::vector<Damage> table = {
      {"1 bad sector", [](Bytes& f, test_support::Random& r) { zero_run(f, r, 1); }},
      {"a run of 8 bad sectors", [](Bytes& f, test_support::Random& r) { zero_run(f, r, 8); }},
      {"a run of 64 bad sectors", [](Bytes& f, test_support::Random& r) { zero_run(f, r, 64); }},
      {"1 bit flipped", [](Bytes& f, test_support::Random& r) { flips(f, r, 1); }},
      {"100 bits flipped", [](Bytes& f, test_support::Random& r) { flips(f, r, 100); }},
      {"10000 bits flipped", [](Bytes& f, test_support::Random& r) { flips(f, r, 10000); }},
      {"1 KiB cut off the end", [](Bytes& f, test_support::Random&) { f.resize(f.size() - 1024); }},
      {"1 % cut off the end", [](Bytes& f, test_support::Random&) { f.resize(f.size() - f.size() / 100); }},
      {"the header zeroed (first 4 KiB)",
       [](Bytes& f, test_support::Random&) { std::fill_n(f.begin(), kSector, uint8_t{0}); }},
  };
  return table;
}

// How the trials of one kind of damage ended.
struct Count {
  std::atomic<int> exact{0};
  std::atomic<int> refused{0};
  std::atomic<int> wrong{0};
};

// Runs `trials` trials of `damage` on `file`, `check` saying whether the
// damaged file gave the right bytes (1), was refused (0) or gave wrong bytes
// as a success (-1), on a few threads.
void run_trials(const Bytes& file, const Damage& damage, int trials, uint32_t seed,
                const std::function<int(const Bytes&)>& check, Count& count) {
  std::atomic<int> next{0};
  const unsigned threads = std::min(6u, std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> crew;
  for (unsigned t = 0; t < threads; ++t) {
    crew.emplace_back([&] {
      for (int k; (k = next++) < trials;) {
        test_support::Random random(seed * 7919 + static_cast<uint32_t>(k) * 104729 + 1);
        Bytes damaged = file;
        damage.apply(damaged, random);
        const int said = check(damaged);
        (said > 0 ? count.exact : said == 0 ? count.refused : count.wrong)++;
      }
    });
  }
  for (std::thread& t : crew) t.join();
}

// A modern file of `plain` with the default share, and the check of a
// damaged copy: read through its recovery data and decoded with `key`.
int decodes_to(const Bytes& damaged, const Bytes& plain, const cipher::modern::FileKey& key) {
  test_support::MemorySource in(damaged);
  recovery::RecoverySource recovered(in);
  cipher::modern::Decoder decoder(recovered, key);
  test_support::MemorySink out;
  compress::ExpandPipeline codec(0);
  const bool ok = decoder.read_header() == cipher::DecodeResult::ok &&
                  decoder.expand(out, codec) == cipher::DecodeResult::ok;
  if (!ok) return out.bytes().size() <= plain.size() && std::equal(out.bytes().begin(), out.bytes().end(), plain.begin()) ? 0 : -1;
  return out.bytes() == plain ? 1 : -1;
}

// The recovery layer alone: a damaged file of `stream` in `layout` reads
// back exactly, or is said beyond repair with a beginning of it handed out.
int reads_back(const Bytes& damaged, const Bytes& stream) {
  test_support::MemorySource in(damaged);
  recovery::RecoverySource source(in);
  Bytes out;
  Bytes buf(1 << 16);
  for (long n; (n = source.read(buf)) > 0;) out.insert(out.end(), buf.begin(), buf.begin() + n);
  const bool prefix = out.size() <= stream.size() && std::equal(out.begin(), out.end(), stream.begin());
  if (source.report().state() == recovery::Report::State::beyond_repair) return prefix ? 0 : -1;
  return out == stream ? 1 : -1;
}

Bytes modern_file(const Bytes& plain, const cipher::modern::FileKey& key) {
  test_support::MemorySource in(plain);
  test_support::MemorySink out;
  compress::CompressPipeline codec(compress::hash_tbl, 0);
  if (cipher::modern::encode(in, out, key, codec, recovery::kDefaultShare) != cipher::EncodeResult::ok) std::abort();
  return out.bytes();
}

std::string cell(const Count& c, int trials) {
  std::string text = std::to_string(c.exact.load());
  text += " / ";
  text += std::to_string(trials);
  if (c.wrong.load() > 0) text += " (" + std::to_string(c.wrong.load()) + " WRONG)";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::atoi(argv[1]) : 100;
  const int layout_trials = argc > 2 ? std::atoi(argv[2]) : 30;
  const test_support::TestKeys keys = test_support::seeded_keys(5);
  const std::array<uint8_t, cipher::kCodeLen> code{'d', 'm', 'g', '!', '1'};
  const cipher::KeyMaterial material{keys.check, keys.mutate};
  const size_t sizes[] = {size_t{1} << 20, size_t{64} << 20};
  std::vector<Bytes> plains;
  std::vector<Bytes> files;
  std::vector<std::unique_ptr<cipher::modern::FileKey>> file_keys;
  for (size_t size : sizes) {
    plains.push_back(test_support::random_sample(size, static_cast<uint32_t>(size >> 10)));
    file_keys.push_back(std::make_unique<cipher::modern::FileKey>(material, code, cipher::modern::kInteractive));
    files.push_back(modern_file(plains.back(), *file_keys.back()));
    std::printf("%zu MiB of plain text: a file of %zu bytes (%.2f %% more than the file without recovery data)\n",
                size >> 20, files.back().size(),
                100.0 * (static_cast<double>(files.back().size()) /
                             static_cast<double>(size + cipher::modern::kHeaderLen + (size / 65536 + 1) * 17 + 10) - 1));
  }
  std::printf("\n| damage (%d trials each, random places) | 1 MiB file: decoded exactly | 64 MiB file: decoded exactly |\n",
              trials);
  std::printf("|---|---|---|\n");
  int wrong = 0;
  const auto start = std::chrono::steady_clock::now();
  for (size_t d = 0; d < damages().size(); ++d) {
    std::string row = "| ";
    row += damages()[d].name;
    row += " |";
    for (size_t s = 0; s < files.size(); ++s) {
      Count count;
      run_trials(files[s], damages()[d], trials, static_cast<uint32_t>(d * 10 + s),
                 [&](const Bytes& damaged) { return decodes_to(damaged, plains[s], *file_keys[s]); }, count);
      wrong += count.wrong.load();
      row += ' ';
      row += cell(count, trials);
      row += " |";
    }
    std::printf("%s\n", row.c_str());
    std::fflush(stdout);
  }
  std::printf("\nwrong bytes given out as a success: %d; %.0f s\n", wrong,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

  // The layouts a 5 % share could take, on the layer alone over 64 MiB.
  const recovery::Layout layouts[] = {{200, 10, 8}, {100, 5, 16}, {40, 2, 32}, {20, 1, 64}};
  const Bytes stream = test_support::random_sample(size_t{64} << 20, 77);
  std::printf("\n| damage (%d trials, 64 MiB stream, layer alone) |", layout_trials);
  std::vector<Bytes> layered;
  for (const recovery::Layout& l : layouts) {
    test_support::MemorySink out;
    recovery::RecoverySink sink(out, l);
    if (!sink.write(stream) || !sink.finish()) std::abort();
    layered.push_back(out.bytes());
    std::printf(" %u+%u x %u rows (+%.2f %%) |", l.data, l.parity, l.rows,
                100.0 * (static_cast<double>(layered.back().size()) / static_cast<double>(stream.size()) - 1));
  }
  std::printf("\n|---|---|---|---|---|\n");
  for (size_t d = 0; d < damages().size(); ++d) {
    std::string row = "| ";
    row += damages()[d].name;
    row += " |";
    for (size_t l = 0; l < layered.size(); ++l) {
      Count count;
      run_trials(layered[l], damages()[d], layout_trials, static_cast<uint32_t>(1000 + d * 10 + l),
                 [&](const Bytes& damaged) { return reads_back(damaged, stream); }, count);
      wrong += count.wrong.load();
      row += ' ';
      row += cell(count, layout_trials);
      row += " |";
    }
    std::printf("%s\n", row.c_str());
    std::fflush(stdout);
  }
  std::printf("\nwrong bytes given out as a success, in all: %d\n", wrong);
  return wrong == 0 ? 0 : 1;
}
