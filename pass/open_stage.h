// The modern format's chunk opening on a stage of its own: an opening
// thread reads each sealed chunk, authenticates and opens it into a slot of
// a ring and hands the slots over in order, so that the pass's thread
// expands one chunk while the next are read and opened. Only chunks that
// authenticated are handed over: a chunk that does not open ends the ring
// there, and none of its bytes is ever given out.
#pragma once

#include <cstddef>

#include "cipher/modern_file.h"
#include "platform/crew.h"
#include "streams/slot_ring.h"

namespace pass {

class OpenStage final : public cipher::modern::ChunkOpener {
 public:
  // The opening thread is `lent`'s, and its ring's buffers, where it has
  // them; both must outlive the stage.
  explicit OpenStage(streams::Lent lent = {});
  // Drops the chunks not taken and waits for the opening thread.
  ~OpenStage();
  OpenStage(const OpenStage&) = delete;
  OpenStage& operator=(const OpenStage&) = delete;

  // Starts the opening thread: false when none can start (the decoder
  // then opens the chunks on the caller's thread, as without the stage).
  [[nodiscard]] bool begin(cipher::modern::Opening& opening) override;
  // Waits for the next chunk opened.
  [[nodiscard]] Given next() override;
  // Ends the opening thread (abandoning what it still opens) and gives its
  // verdict on the file's end.
  [[nodiscard]] cipher::DecodeResult end() override;

  // Opened chunks that may wait for the pass's thread: enough to ride out
  // an uneven block, little enough to stay in the caches.
  static constexpr size_t kSlots = 8;

 private:
  // Each slot holds a chunk's plain bytes and then one byte, its kind.
  static constexpr size_t kSlotLen = cipher::modern::kChunkLen + 1;

  void run();

  streams::Lent lent_;
  streams::SlotRing ring_;
  cipher::modern::Opening* opening_ = nullptr;
  bool taken_ = false;  // the caller has taken a slot it has not released
  bool final_ = false;  // a final chunk was given out
  cipher::DecodeResult at_end_ = cipher::DecodeResult::damaged;  // the thread's, read once it has ended
  plat::Crew::Job thread_;  // last: ends before the rest goes
};

}  // namespace pass
