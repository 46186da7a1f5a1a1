// Block pipelines: compressing ahead on worker threads with the exact
// acceptance test and fallback, and expanding blocks on worker threads.
#include "compress/pipeline.h"

#include <sched.h>
#include <string.h>  // explicit_bzero

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace compress {

namespace {

// Blocks each worker may have in hand or waiting, so that none waits for
// the owner between two blocks.
constexpr unsigned kSlotsPerWorker = 8;
// More workers than this compress no faster (docs/FORMAT.md, "Parallel codec").
constexpr unsigned kMostWorkers = 8;

unsigned slot_count(unsigned workers) { return kSlotsPerWorker * workers + 2; }

uint64_t now_ns() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Moves an average an eighth of the way towards `ns`.
void add_sample(uint64_t& average, uint64_t ns) { average = average - average / 8 + ns / 8; }

// Blocks done in the caller, because the workers were too slow, before the
// workers are tried again.
constexpr unsigned kRetryWorkersAfter = 256;

}  // namespace

unsigned usable_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

void WorkGauge::job_cost(uint64_t ns) { add_sample(cost_ns_, ns); }

void WorkGauge::taken_from_worker(uint64_t ns) { add_sample(pace_ns_, ns); }

void WorkGauge::done_in_caller() {
  if (pace_ns_ <= cost_ns_ || ++kept_from_workers_ < kRetryWorkersAfter) return;
  pace_ns_ = 0;
  kept_from_workers_ = 0;
}

unsigned default_workers() {
  const unsigned cpus = usable_cpus();
  return cpus <= 1 ? 0 : std::min(cpus, kMostWorkers);
}

unsigned workers_for(uint64_t bytes) {
  const uint64_t blocks = (bytes + kBlockSize - 1) / kBlockSize;
  return static_cast<unsigned>(std::min<uint64_t>(default_workers(), blocks / kBlocksPerWorker));
}

// One block in flight: its bytes, the result of compressing it ahead and
// the table and first reads that come with that result.
struct CompressPipeline::Slot {
  std::array<uint8_t, kBlockSize> input;
  std::array<uint8_t, kBlockSize> output;
  std::array<HashEntry, kHashLen> ahead_tbl;  // no positions but the last block's first reads
  std::array<FirstRead, kHashLen + 1> reads;
  unsigned read_count = 0;
  unsigned len = 0;
  bool ahead = false;  // given to a worker
  int result = 0;
  uint64_t cost_ns = 0;
  bool filled = false;  // handed out for a block since it was last cleared
  Slot() { ahead_tbl.fill(kNoPosition); }
  // The blocks held source bytes (plain text, on the roads).
  void clear() {
    if (!filled) return;
    explicit_bzero(input.data(), input.size());
    explicit_bzero(output.data(), output.size());
    filled = false;
  }
  ~Slot() { clear(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
};

CompressPipeline::CompressPipeline(std::span<HashEntry, kHashLen> table, unsigned workers,
                                   unsigned inline_below_ns, Slots* slots, plat::Crew* crew)
    : hash_tbl_(table), gauge_(workers, inline_below_ns),
      slots_(slots, slot_count(workers)),
      ring_(slot_count(workers), workers, [this](unsigned slot) { compress_ahead(slot); }, crew) {}

unsigned CompressPipeline::slots_used() const { return slots_.allocated(); }

CompressPipeline::~CompressPipeline() = default;

// A worker's job: the block from a table with no positions, left so by the
// slot's last job once its own first-read buckets are emptied again.
void CompressPipeline::compress_ahead(unsigned slot) {
  Slot& s = *slots_[slot];
  for (unsigned i = 0; i < s.read_count; ++i) s.ahead_tbl[s.reads[i].bucket] = kNoPosition;
  const uint64_t start = now_ns();
  s.result = rdc_compress_ahead(s.input.data(), s.len, s.output.data(), s.ahead_tbl.data(),
                                kHashLen, s.reads.data(), s.read_count);
  s.cost_ns = now_ns() - start;
}

void CompressPipeline::release_held() {
  if (!held_) return;
  ring_.release_oldest();
  held_ = false;
}

std::span<uint8_t> CompressPipeline::input() {
  release_held();
  const std::optional<unsigned> slot = ring_.next_free();
  // Blocks for the calling thread come one at a time, in the same buffers
  // while they stay in the cache.
  if (!slot || (ring_.in_flight() != 0 && !gauge_.worth_a_worker())) return {};
  return slots_.fill(*slot).input;
}

void CompressPipeline::submit(unsigned len) {
  Slot& s = slots_.fill(*ring_.next_free());
  s.len = len;
  s.ahead = gauge_.worth_a_worker();
  ring_.give(s.ahead);
}

CompressedBlock CompressPipeline::take() {
  const uint64_t entered = now_ns();
  release_held();
  Slot& s = *slots_[ring_.wait_oldest()];
  held_ = true;
  const std::span<const FirstRead> reads(s.reads.data(), s.read_count);
  int result = 0;
  if (s.ahead && merge_ahead_if_exact(s.input.data(), hash_tbl_.data(), reads)) {
    result = s.result;
    gauge_.job_cost(s.cost_ns);
    ++counts_.kept;
  } else {
    const uint64_t start = now_ns();
    result = rdc_compress(s.input.data(), s.len, s.output.data(), hash_tbl_.data(), kHashLen);
    gauge_.job_cost(s.ahead ? s.cost_ns : now_ns() - start);
    ++(s.ahead ? counts_.redone : counts_.in_caller);
  }
  if (s.ahead) {
    gauge_.taken_from_worker(now_ns() - entered);
  } else {
    gauge_.done_in_caller();
  }
  return {result, std::span(s.output.data(), static_cast<size_t>(std::abs(result)))};
}

void CompressPipeline::discard() {
  release_held();
  while (ring_.in_flight() != 0) {
    (void)ring_.wait_oldest();
    ring_.release_oldest();
  }
}

// One record's block in flight and its expansion.
struct ExpandPipeline::Slot {
  std::array<uint8_t, kBlockSize> input;
  std::array<uint8_t, kBlockSize> output;
  int length = 0;  // the record's length field
  int expanded = 0;
  bool worked = false;  // expanded by a worker
  uint64_t cost_ns = 0;
  bool filled = false;  // handed out for a block since it was last cleared
  Slot() = default;
  // The expanded blocks are source bytes (plain text, on the roads).
  void clear() {
    if (!filled) return;
    explicit_bzero(input.data(), input.size());
    explicit_bzero(output.data(), output.size());
    filled = false;
  }
  ~Slot() { clear(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
};

ExpandPipeline::ExpandPipeline(unsigned workers, unsigned inline_below_ns, Slots* slots, plat::Crew* crew)
    : gauge_(workers, inline_below_ns),
      slots_(slots, slot_count(workers)),
      ring_(slot_count(workers), workers, [this](unsigned slot) { expand(slot); }, crew) {}

unsigned ExpandPipeline::slots_used() const { return slots_.allocated(); }

ExpandPipeline::~ExpandPipeline() = default;

void ExpandPipeline::expand(unsigned slot) {
  Slot& s = *slots_[slot];
  const uint64_t start = now_ns();
  s.expanded = rdc_decompress(s.input.data(), static_cast<unsigned>(s.length), s.output.data(),
                              kBlockSize);
  s.cost_ns = now_ns() - start;
}

void ExpandPipeline::release_held() {
  if (!held_) return;
  ring_.release_oldest();
  held_ = false;
}

std::span<uint8_t> ExpandPipeline::input() {
  release_held();
  const std::optional<unsigned> slot = ring_.next_free();
  if (!slot || (ring_.in_flight() != 0 && !gauge_.worth_a_worker())) return {};
  return slots_.fill(*slot).input;
}

void ExpandPipeline::submit(int length) {
  Slot& s = slots_.fill(*ring_.next_free());
  s.length = length;
  s.worked = length > 0 && gauge_.worth_a_worker();
  ring_.give(s.worked);
}

ExpandedBlock ExpandPipeline::take() {
  const uint64_t entered = now_ns();
  release_held();
  const unsigned slot = ring_.wait_oldest();
  Slot& s = *slots_[slot];
  held_ = true;
  if (s.length < 0) return {false, std::span(s.input.data(), static_cast<size_t>(-s.length))};
  if (s.worked) {
    gauge_.taken_from_worker(now_ns() - entered);
  } else {
    expand(slot);
    gauge_.done_in_caller();
  }
  gauge_.job_cost(s.cost_ns);
  if (s.expanded < 0) return {true, {}};
  return {false, std::span(s.output.data(), static_cast<size_t>(s.expanded))};
}

void ExpandPipeline::discard() {
  release_held();
  while (ring_.in_flight() != 0) {
    (void)ring_.wait_oldest();
    ring_.release_oldest();
  }
}

template <typename Slot>
SlotStore<Slot>::SlotStore() = default;

template <typename Slot>
SlotStore<Slot>::~SlotStore() = default;  // each slot clears itself as it goes

template <typename Slot>
std::vector<std::span<const uint8_t>> SlotStore<Slot>::bytes_held() const {
  std::vector<std::span<const uint8_t>> held;
  for (const std::unique_ptr<Slot>& slot : slots_) {
    if (!slot) continue;
    held.emplace_back(slot->input);
    held.emplace_back(slot->output);
  }
  return held;
}

template <typename Slot>
SlotLease<Slot>::SlotLease(SlotStore<Slot>* store, unsigned count)
    : own_(store != nullptr ? nullptr : std::make_unique<SlotStore<Slot>>()),
      store_(store != nullptr ? *store : *own_), count_(count) {
  if (store_.slots_.size() < count_) store_.slots_.resize(count_);
}

template <typename Slot>
SlotLease<Slot>::~SlotLease() {
  for (unsigned k = 0; k < count_; ++k) {
    if (store_.slots_[k]) store_.slots_[k]->clear();
  }
}

template <typename Slot>
Slot& SlotLease<Slot>::fill(unsigned slot) {
  std::unique_ptr<Slot>& s = store_.slots_[slot];
  if (!s) s = std::make_unique<Slot>();
  s->filled = true;
  return *s;
}

template <typename Slot>
unsigned SlotLease<Slot>::allocated() const {
  const auto begin = store_.slots_.begin();
  return static_cast<unsigned>(std::count_if(begin, begin + count_, [](const auto& s) { return s != nullptr; }));
}

template class SlotStore<CompressPipeline::Slot>;
template class SlotLease<CompressPipeline::Slot>;
template class SlotStore<ExpandPipeline::Slot>;
template class SlotLease<ExpandPipeline::Slot>;

}  // namespace compress
