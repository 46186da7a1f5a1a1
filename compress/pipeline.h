// Block pipelines: consecutive blocks in, their compressed (or expanded)
// forms out in the same order, the work spread over worker threads. The
// compressed blocks are exactly rdc_compress's with the carried hash table,
// byte for byte, for every input.
//
// Use, for either pipeline: while input() gives room, fill it with the next
// block and submit() it; then take() the oldest block; repeat until every
// block submitted has been taken. A span handed out stays valid until the
// next call of the same pipeline. A pipeline costs little until it is used:
// its slots are allocated as blocks first need them, and its workers (and
// the compressing pipeline's merging thread) start with the first block
// handed to one, so a small file in a pipeline made for many workers costs
// one slot and no thread. With 0 workers every block is done in the calling
// thread. A pipeline may borrow its slots from a SlotStore and its threads
// from a crew, both longer-lived (a batch's): the next pipeline then reuses
// the memory and threads this one took; the slots it filled are cleared when
// it ends.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "compress/rdc.h"
#include "compress/worker_ring.h"
#include "platform/cpus.h"
#include "platform/crew.h"
#include "platform/crew_bell.h"

namespace compress {

// A pipeline's slots, kept from one pipeline to the next: each allocated by
// the first pipeline that needs it. The slots hold source bytes (plain
// text, on the roads): each pipeline clears those it filled when it ends,
// and the store clears every slot again when it ends.
template <typename Slot>
class SlotStore {
 public:
  SlotStore();
  ~SlotStore();
  SlotStore(const SlotStore&) = delete;
  SlotStore& operator=(const SlotStore&) = delete;
  // The bytes of every slot allocated (its block and its result), for a
  // check that no pipeline left any of its blocks in them.
  [[nodiscard]] std::vector<std::span<const uint8_t>> bytes_held() const;

 private:
  template <typename>
  friend class SlotLease;
  std::vector<std::unique_ptr<Slot>> slots_;
};

// The first `count` slots of a store (lent, or one of the lease's own) for
// one pipeline: allocated as first asked for, and each cleared when the
// lease ends if it was filled meanwhile.
template <typename Slot>
class SlotLease {
 public:
  SlotLease(SlotStore<Slot>* store, unsigned count);
  ~SlotLease();
  SlotLease(const SlotLease&) = delete;
  SlotLease& operator=(const SlotLease&) = delete;
  // The slot, allocated when first asked for, and to be cleared.
  [[nodiscard]] Slot& fill(unsigned slot);
  // A slot fill() has given.
  [[nodiscard]] const std::unique_ptr<Slot>& operator[](unsigned slot) const { return store_.slots_[slot]; }
  // Slots of the lease that are allocated.
  [[nodiscard]] unsigned allocated() const;

 private:
  std::unique_ptr<SlotStore<Slot>> own_;  // when none was lent
  SlotStore<Slot>& store_;
  const unsigned count_;
};

// The number of workers to use on this machine for a stream's codec (the
// check, the pipes): measured as the fastest on the CPUs this process may
// run on (see docs/FORMAT.md, "Parallel codec").
[[nodiscard]] unsigned default_workers();
// The most compress workers for a road, whose own thread and whose reading,
// writing and read-back threads keep about kRoadBusyThreads CPUs busy
// beside them: from kRoadBusyFromCpus CPUs on, that many fewer than the
// CPUs (at most 8), so that the workers do not crowd the road's threads
// off their CPUs; as default_workers() below that (measured, docs/FORMAT.md,
// "Parallel codec").
[[nodiscard]] unsigned road_workers();
inline constexpr unsigned kRoadBusyThreads = 2;
inline constexpr unsigned kRoadBusyFromCpus = 5;
// The number of compress workers worth starting for `bytes` of a road's
// source: one for each kBlocksPerWorker blocks, up to road_workers(); none
// for a file of a few blocks, which the calling thread does sooner than it
// could hand them out.
[[nodiscard]] unsigned workers_for(uint64_t bytes);
// The workers of the read-back check that expands what a road with
// `compress_workers` wrote, alongside its compressing: a third of the CPUs,
// at least 2, at most the compress workers.
[[nodiscard]] unsigned check_workers(unsigned compress_workers);
// A file's blocks for each worker it is given (512 KiB): with fewer, the
// slots and threads a worker brings cost more than it saves (measured on a
// 1 MiB file, docs/FORMAT.md, "Parallel codec").
inline constexpr unsigned kBlocksPerWorker = 32;
// The CPUs this process may run on (platform/cpus.h), by the name the
// codec's callers use.
using plat::usable_cpus;

// A job that took less than this many nanoseconds per block, on average over
// the last blocks, runs in the calling thread at take(): for such blocks
// (mostly runs, as in mostly-zero data) handing them to a worker costs more
// than it saves. 0 keeps every block on the workers. Chosen by measurement
// (docs/FORMAT.md, "Parallel codec").
inline constexpr unsigned kInlineBelowNs = 12000;
// The same for expanding, whose blocks cost less to hand over.
inline constexpr unsigned kExpandInlineBelowNs = 6000;

// Whether a pipeline's next block is worth handing to a worker, from two
// moving averages: what a block's job costs, and how long take() spends on
// a worker's block (waiting for it, and testing it). Blocks go to workers
// when jobs are not cheap and take() spends less on a worker's block than
// the job would cost the caller; while it spends more (too few free CPUs),
// the caller does every block and tries the workers again now and then. An
// inline limit of 0 sends every block to the workers.
class WorkGauge {
 public:
  WorkGauge(unsigned workers, unsigned inline_below_ns)
      : workers_(workers), inline_below_ns_(inline_below_ns) {}
  [[nodiscard]] bool worth_a_worker() const {
    return workers_ != 0 && (inline_below_ns_ == 0 || (cost_ns_ >= inline_below_ns_ && pace_ns_ <= cost_ns_));
  }
  // A block's job took `ns`, on a worker or in the caller.
  void job_cost(uint64_t ns);
  // take() spent `ns` on a block done by a worker.
  void taken_from_worker(uint64_t ns);
  // take() did a block itself.
  void done_in_caller();

 private:
  const unsigned workers_;
  const unsigned inline_below_ns_;
  // Both start at 0: the first blocks are done in the caller and measured
  // there, and a few costly ones send the next to the workers.
  uint64_t cost_ns_ = 0;
  uint64_t pace_ns_ = 0;
  unsigned kept_from_workers_ = 0;  // blocks done in the caller since the workers were too slow
};

// Where a compressing pipeline merges the blocks its workers compressed
// ahead: on a merging thread of its own, overlapping the caller's work on
// the block before, or in the caller at take(). by_cpus takes the thread
// from kMergingFromCpus CPUs on, where the workers leave kRoadBusyThreads
// of them (measured: on two CPUs the thread made encrypting 7 % slower, on
// four it gained nothing, on seven beside five workers it gained 3-8 %).
enum class Merging { by_cpus, in_caller, on_a_thread };
inline constexpr unsigned kMergingFromCpus = 6;

// A block as its container record holds it.
struct CompressedBlock {
  int result;                      // rdc_compress's: > 0 compressed, < 0 stored
  std::span<const uint8_t> bytes;  // the record's |result| bytes
};

// How the blocks taken so far were made.
struct CompressCounts {
  uint64_t kept = 0;       // compressed ahead by a worker and kept
  uint64_t redone = 0;     // compressed ahead, then again with the carried table
  uint64_t in_caller = 0;  // compressed in the calling thread only
};

class CompressPipeline {
 public:
  // Compresses through `table`, carried from block to block (and kept for
  // later pipelines) as rdc_compress does. `workers` threads compress blocks
  // ahead from tables with no positions; a merging thread takes those blocks
  // in order as they are done, keeps each when the carried table would have
  // given the same bytes (see rdc.h), and otherwise compresses it again with
  // the carried table, so that the caller ciphers and writes one block while
  // the next is merged (or the caller merges them at take(), as `merging`
  // says). Blocks not worth a worker are compressed in the calling thread
  // at take(). With 0 workers every block is compressed in the calling
  // thread and no thread starts. `slots` and `crew`, when given, lend the
  // slots and the threads, and must outlive the pipeline.
  //
  // While blocks are in flight the merging thread owns `table`; whenever
  // none is in flight, after discard() and once the pipeline is gone, the
  // table stands exactly after the last block taken (a block merged but not
  // taken is undone).
  struct Slot;
  using Slots = SlotStore<Slot>;
  CompressPipeline(std::span<HashEntry, kHashLen> table, unsigned workers,
                   unsigned inline_below_ns = kInlineBelowNs, Merging merging = Merging::by_cpus,
                   Slots* slots = nullptr, plat::Crew* crew = nullptr);
  ~CompressPipeline();
  CompressPipeline(const CompressPipeline&) = delete;
  CompressPipeline& operator=(const CompressPipeline&) = delete;

  // Room for the next block (kBlockSize bytes), or empty when take() must
  // come first: all blocks the pipeline holds are in flight, or blocks are
  // compressed in the calling thread, one at a time.
  [[nodiscard]] std::span<uint8_t> input();
  // The first len (1..kBlockSize) bytes of input() are the next block.
  void submit(unsigned len);
  // Blocks submitted and not yet taken.
  [[nodiscard]] unsigned in_flight() const { return ring_.in_flight() - (held_ ? 1 : 0); }
  // Slots of this pipeline allocated so far (each is cleared when the
  // pipeline ends, if it held a block).
  [[nodiscard]] unsigned slots_used() const;
  // The oldest block submitted and not taken, exactly as rdc_compress with
  // the carried table gives it. Needs in_flight() > 0.
  [[nodiscard]] CompressedBlock take();
  // Drops the blocks not taken; the table stands as after the last one
  // taken. The pipeline may be used again.
  void discard();
  [[nodiscard]] const CompressCounts& counts() const { return counts_; }
  // Blocks submitted and not taken whose result is already final, as the
  // merger stands now (it may have merged more by the time this returns).
  [[nodiscard]] unsigned merged_ahead() const;

 private:
  void release_held();
  void compress_ahead(unsigned slot);
  void hand_to_merger(uint64_t block);
  void merge_in_order();
  bool await_blocks();
  void merge(Slot& s, bool undoable);
  void wait_merged(uint64_t block);
  void compress_in_caller(Slot& s, uint64_t block);
  void stop_merging();
  void undo_merged_ahead();

  std::span<HashEntry, kHashLen> hash_tbl_;
  WorkGauge gauge_;
  const bool merging_thread_;
  SlotLease<Slot> slots_;
  bool held_ = false;  // the oldest slot was taken and is still handed out
  CompressCounts counts_;
  uint64_t submitted_ = 0;  // blocks submitted so far, the first numbered 0
  uint64_t taken_ = 0;      // blocks taken (or discarded) so far

  // The merging stage. It merges the blocks numbered below merge_end_, in
  // order; merged_ counts the blocks whose result is final (merged there, or
  // done in the caller: without the merger, or for a block not given to a
  // worker, which comes only once the merger has merged all it was handed).
  // Each side stores what it changed, then rings the other's bell, which
  // wakes it only if it sleeps: no wake-up is lost, and a side that is
  // awake costs the other nothing.
  plat::Bell merge_bell_;   // blocks for the merger, or stop
  plat::Bell merged_bell_;  // the block the caller waits for is merged
  std::atomic<uint64_t> merge_end_ = 0;
  std::atomic<uint64_t> merged_ = 0;
  std::atomic<bool> caller_waits_ = false;  // take() waits for the merger
  std::atomic<bool> stop_merger_ = false;
  plat::Crew* crew_;
  plat::Crew::Job merger_;

  WorkerRing ring_;  // last: its workers stop before the slots go
};

// A block as expanded from its record.
struct ExpandedBlock {
  bool damaged;                    // the compressed block does not expand within kBlockSize
  std::span<const uint8_t> bytes;  // the source bytes (none when damaged)
};

class ExpandPipeline {
 public:
  // `workers` threads expand compressed blocks; blocks expand independently.
  // With 0 workers every block is expanded in the calling thread. `slots`
  // and `crew` as for CompressPipeline.
  struct Slot;
  using Slots = SlotStore<Slot>;
  explicit ExpandPipeline(unsigned workers, unsigned inline_below_ns = kExpandInlineBelowNs,
                          Slots* slots = nullptr, plat::Crew* crew = nullptr);
  ~ExpandPipeline();
  ExpandPipeline(const ExpandPipeline&) = delete;
  ExpandPipeline& operator=(const ExpandPipeline&) = delete;

  // Room for the next record's block (kBlockSize bytes), or empty when
  // take() must come first, as for CompressPipeline::input().
  [[nodiscard]] std::span<uint8_t> input();
  // The record's length field `length` (1..kBlockSize compressed, -1 to
  // -kBlockSize stored): its first |length| bytes of input() are the block.
  void submit(int length);
  [[nodiscard]] unsigned in_flight() const { return ring_.in_flight() - (held_ ? 1 : 0); }
  [[nodiscard]] unsigned slots_used() const;
  // The oldest block submitted and not taken. Needs in_flight() > 0.
  [[nodiscard]] ExpandedBlock take();
  void discard();

 private:
  void release_held();
  void expand(unsigned slot);

  WorkGauge gauge_;
  SlotLease<Slot> slots_;
  bool held_ = false;
  WorkerRing ring_;
};

extern template class SlotStore<CompressPipeline::Slot>;
extern template class SlotLease<CompressPipeline::Slot>;
extern template class SlotStore<ExpandPipeline::Slot>;
extern template class SlotLease<ExpandPipeline::Slot>;

}  // namespace compress
