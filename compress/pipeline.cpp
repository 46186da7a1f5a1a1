// Block pipelines: compressing ahead on worker threads with the exact
// acceptance test and fallback, and expanding blocks on worker threads.
#include "compress/pipeline.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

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

unsigned road_workers() {
  const unsigned cpus = usable_cpus();
  if (cpus < kRoadBusyFromCpus) return default_workers();
  return std::min(cpus - kRoadBusyThreads, kMostWorkers);
}

unsigned workers_for(uint64_t bytes) {
  const uint64_t blocks = (bytes + kBlockSize - 1) / kBlockSize;
  return static_cast<unsigned>(std::min<uint64_t>(road_workers(), blocks / kBlocksPerWorker));
}

unsigned check_workers(unsigned compress_workers) {
  return std::min(compress_workers, std::max(2u, usable_cpus() / 3));
}

// One block in flight: its bytes, the result of compressing it ahead and
// the table and first reads that come with that result, and the carried
// table as it stood before the block was merged.
struct CompressPipeline::Slot {
  std::array<uint8_t, kBlockSize> input;
  std::array<uint8_t, kBlockSize> output;
  std::array<HashEntry, kHashLen> ahead_tbl;  // no positions but the last block's first reads
  std::array<FirstRead, kHashLen + 1> reads;
  std::array<HashEntry, kHashLen> table_before;  // to undo a merge whose block is not taken
  unsigned read_count = 0;
  unsigned len = 0;
  bool ahead = false;  // given to a worker
  bool kept = false;   // merged: the worker's result stands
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

namespace {

// Blocks waiting for the merger before it is woken, and blocks it waits for
// at a time, so that one wake-up (a system call on the waking thread) is
// paid for several blocks; take() wakes it for fewer before it waits itself.
constexpr uint64_t kMergeWakeBatch = 4;

}  // namespace

CompressPipeline::CompressPipeline(std::span<HashEntry, kHashLen> table, unsigned workers,
                                   unsigned inline_below_ns, Merging merging, Slots* slots, plat::Crew* crew)
    : hash_tbl_(table), gauge_(workers, inline_below_ns),
      merging_thread_(merging == Merging::on_a_thread ||
                      (merging == Merging::by_cpus && usable_cpus() >= kMergingFromCpus &&
                       usable_cpus() >= workers + kRoadBusyThreads)),
      slots_(slots, slot_count(workers)), crew_(crew),
      ring_(slot_count(workers), workers, [this](unsigned slot) { compress_ahead(slot); }, crew) {}

unsigned CompressPipeline::slots_used() const { return slots_.allocated(); }

// The workers' jobs that run finish after this, in the ring's destructor,
// and touch neither the table nor the slots' merged results.
CompressPipeline::~CompressPipeline() {
  release_held();
  stop_merging();
  undo_merged_ahead();
}

// A worker's job: the block from a table with no positions, left so by the
// slot's last job once its own first-read buckets are emptied again.
void CompressPipeline::compress_ahead(unsigned slot) {
  Slot& s = *slots_[slot];
  for (unsigned i = 0; i < s.read_count; ++i) s.ahead_tbl[s.reads[i].bucket] = kNoPosition;
  const uint64_t start = now_ns();
  s.result = rdc_compress_ahead(s.input.data(), s.len, s.output.data(), s.ahead_tbl.data(),
                                kHashLen, s.reads.data(), s.read_count);
  s.cost_ns = now_ns() - start;
  // The worker, not the caller, wakes the merger: a wake-up costs the
  // waking thread a system call, and the caller's thread is the busiest.
  if (merge_end_.load() - merged_.load() >= kMergeWakeBatch) merge_bell_.ring_one();
}

void CompressPipeline::release_held() {
  if (!held_) return;
  ring_.release_oldest();
  ++taken_;
  held_ = false;
}

std::span<uint8_t> CompressPipeline::input() {
  release_held();
  const std::optional<unsigned> slot = ring_.next_free();
  // Blocks for the calling thread come one at a time, in the same buffers
  // while they stay in the cache; so such a block is never behind one the
  // merger has still to merge.
  if (!slot || (ring_.in_flight() != 0 && !gauge_.worth_a_worker())) return {};
  return slots_.fill(*slot).input;
}

void CompressPipeline::submit(unsigned len) {
  Slot& s = slots_.fill(*ring_.next_free());
  s.len = len;
  s.ahead = gauge_.worth_a_worker();
  ring_.give(s.ahead);
  if (s.ahead && merging_thread_) hand_to_merger(submitted_);
  ++submitted_;
}

// Lets the merger have `block`, given to a worker; starts the merger with
// the first such block.
void CompressPipeline::hand_to_merger(uint64_t block) {
  if (!merger_.joinable()) merger_ = plat::Crew::start(crew_, [this] { merge_in_order(); });
  merge_end_.store(block + 1);
}

// The merging thread: takes the blocks handed to it in order, as their
// workers finish them, until stopped. It waits for a few blocks at a time
// (the workers finish them at about the same time), so that it sleeps and
// is woken once for several, unless the caller waits for the first.
void CompressPipeline::merge_in_order() {
  while (await_blocks()) {
    const uint64_t first = merged_.load();
    const uint64_t last = caller_waits_.load() ? first : std::min(merge_end_.load(), first + kMergeWakeBatch) - 1;
    (void)ring_.wait_done(last);
    for (uint64_t block = first; block <= last; ++block) {
      merge(*slots_[ring_.wait_done(block)], true);
      merged_.store(block + 1);
      if (caller_waits_.load()) merged_bell_.ring_one();
    }
  }
}

// Waits until blocks wait for the merger; false when it is to stop.
bool CompressPipeline::await_blocks() {
  merge_bell_.wait_until([&] { return stop_merger_.load() || merged_.load() < merge_end_.load(); });
  return !stop_merger_.load();
}

// Keeps the worker's result when the carried table gives the same bytes,
// else compresses the block again with the carried table. When `undoable`
// (merged before it is taken), the table as it stood before stays with the
// slot, to undo the merge if the block is not taken.
void CompressPipeline::merge(Slot& s, bool undoable) {
  if (undoable) std::copy(hash_tbl_.begin(), hash_tbl_.end(), s.table_before.begin());
  const std::span<const FirstRead> reads(s.reads.data(), s.read_count);
  s.kept = merge_ahead_if_exact(s.input.data(), hash_tbl_.data(), reads);
  if (!s.kept) s.result = rdc_compress(s.input.data(), s.len, s.output.data(), hash_tbl_.data(), kHashLen);
}

void CompressPipeline::wait_merged(uint64_t block) {
  if (merged_.load() > block) return;
  caller_waits_.store(true);
  merge_bell_.ring_one();  // the blocks held back for a batch
  merged_bell_.wait_until([&] { return merged_.load() > block; });
  caller_waits_.store(false);
}

// A block not given to a worker, compressed here with the carried table:
// every block before it was taken, so the merger has merged all it was
// handed and waits until the next block is handed to it.
void CompressPipeline::compress_in_caller(Slot& s, uint64_t block) {
  s.result = rdc_compress(s.input.data(), s.len, s.output.data(), hash_tbl_.data(), kHashLen);
  merged_.store(block + 1);
}

CompressedBlock CompressPipeline::take() {
  const uint64_t entered = now_ns();
  release_held();
  Slot& s = *slots_[ring_.oldest()];
  held_ = true;
  if (s.ahead) {
    if (merging_thread_) {
      wait_merged(taken_);
    } else {
      (void)ring_.wait_oldest();
      merge(s, false);
      merged_.store(taken_ + 1);
    }
    gauge_.job_cost(s.cost_ns);
    gauge_.taken_from_worker(now_ns() - entered);
    ++(s.kept ? counts_.kept : counts_.redone);
  } else {
    const uint64_t start = now_ns();
    compress_in_caller(s, taken_);
    gauge_.job_cost(now_ns() - start);
    gauge_.done_in_caller();
    ++counts_.in_caller;
  }
  return {s.result, std::span(s.output.data(), static_cast<size_t>(std::abs(s.result)))};
}

unsigned CompressPipeline::merged_ahead() const {
  return static_cast<unsigned>(merged_.load() - taken_ - (held_ ? 1 : 0));
}

// Stops the merger after the block it merges, if any; the table then
// stands after merged_ blocks.
void CompressPipeline::stop_merging() {
  if (!merger_.joinable()) return;
  stop_merger_.store(true);
  merge_bell_.ring_one();
  merger_.join();
  stop_merger_.store(false);
}

// Brings the table back to where it stood after the last block taken, from
// the oldest block merged and not taken. Needs the merger stopped and no
// block held.
void CompressPipeline::undo_merged_ahead() {
  if (merged_.load() <= taken_) return;
  const Slot& oldest = *slots_[ring_.oldest()];
  std::copy(oldest.table_before.begin(), oldest.table_before.end(), hash_tbl_.begin());
  merged_.store(taken_);
}

void CompressPipeline::discard() {
  release_held();
  stop_merging();
  undo_merged_ahead();
  while (ring_.in_flight() != 0) {
    (void)ring_.wait_oldest();
    ring_.release_oldest();
  }
  taken_ = submitted_;
  merged_.store(submitted_);
  merge_end_.store(submitted_);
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
