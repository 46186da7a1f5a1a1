// The modern format's sealing on a stage of its own: the container's chunks,
// gathered by cipher::modern::encode() straight into the slots of a ring,
// are sealed and written in order by a sealing thread, which first waits for
// the key and writes the header, so that the pass goes on compressing while
// Argon2id runs and while the sealing catches up. A file of one chunk is
// sealed on the caller's thread at finish(), with no thread.
#pragma once

#include <cstddef>
#include <span>

#include "cipher/modern_file.h"
#include "compress/stream.h"
#include "platform/crew.h"
#include "streams/slot_ring.h"

namespace pass {

// Container bytes a pass holds, at most, waiting to be sealed: while its key
// is still being drawn the blocks compressed meanwhile wait in the ring, so
// that compressing goes on for most of Argon2id's time. Allocated chunk by
// chunk as they are needed, cleared when the ring ends.
inline constexpr size_t kMostWaitingForKey = size_t{16} << 20;

class SealStage final : public cipher::modern::ChunkTaker {
 public:
  // Writes to `out` under `key`, which must outlive the stage, as must
  // `crew` (the sealing thread's, when given); `version` goes into the
  // header (cipher::modern::Sealing).
  SealStage(compress::ByteSink& out, const cipher::modern::FileKey& key, plat::Crew* crew,
            cipher::modern::RecoveryLayout recovery = {});
  // Drops the chunks not sealed yet and waits for the sealing thread.
  ~SealStage();
  SealStage(const SealStage&) = delete;
  SealStage& operator=(const SealStage&) = delete;

  // The free slot the next chunk is gathered in, waiting for one while
  // kMostWaitingForKey bytes wait; empty once sealing or writing failed.
  [[nodiscard]] std::span<uint8_t> free_chunk() override;
  // Hands the full chunk to the sealing thread, started with the first.
  [[nodiscard]] bool hand_over() override;
  // Seals the final chunk after every one handed over.
  [[nodiscard]] bool finish(size_t length) override;

 private:
  static constexpr size_t kSlots = kMostWaitingForKey / cipher::modern::kChunkLen;

  void run();

  compress::ByteSink& out_;
  cipher::modern::Sealing sealing_;
  plat::Crew* crew_;
  streams::SlotRing ring_;
  std::span<uint8_t> filling_;  // the chunk being gathered, the caller's
  bool failed_ = false;         // the sealing thread's, read once it has ended
  plat::Crew::Job thread_;      // last: ends before the rest goes
};

}  // namespace pass
