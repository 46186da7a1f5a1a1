// The modern format's chunk opening on a stage of its own: a reading thread
// reads each sealed chunk ahead and hands it to the opening threads, which
// authenticate and open several chunks at once, each into a slot of a ring
// the reading thread hands over in order, so that the pass's thread expands
// one chunk while the next are read and opened. The pass's thread takes the
// chunks strictly in order, each once it is opened, and settles it against
// the one before (cipher::modern::Opening::settle()); a chunk that does not
// open ends the chunks there, and none of its bytes is ever given out.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "cipher/modern_file.h"
#include "platform/crew.h"
#include "streams/slot_ring.h"

namespace pass {

class OpenStage final : public cipher::modern::ChunkOpener {
 public:
  // Opens on `openers` threads (at least one) besides the reading thread;
  // the threads are `lent`'s, and the ring's buffers, where it has them;
  // both must outlive the stage.
  explicit OpenStage(unsigned openers, streams::Lent lent = {});
  // Drops the chunks not taken and waits for the stage's threads.
  ~OpenStage();
  OpenStage(const OpenStage&) = delete;
  OpenStage& operator=(const OpenStage&) = delete;

  // Starts the stage's threads: false when none can start (the decoder then
  // opens the chunks on the caller's thread, as without the stage).
  [[nodiscard]] bool begin(cipher::modern::Opening& opening) override;
  // Waits for the next chunk, opened and settled.
  [[nodiscard]] Given next() override;
  // Ends the stage's threads (dropping what they still read and open) and
  // gives the verdict on the file's end.
  [[nodiscard]] cipher::DecodeResult end() override;

  // Chunks read and opened ahead of the pass's thread, at most.
  static constexpr unsigned kSlots = 8;

  // The opening threads worth running on `cpus` CPUs: one for each three
  // (the reading thread, the pass's thread and the codec's workers share
  // the rest), at least one and at most three.
  [[nodiscard]] static unsigned openers_for(unsigned cpus);

 private:
  // Each chunk's place: its slot in the ring and in the opening's room
  // (one more than the ring's, so that the chunk before the one being
  // settled keeps its state while the reading thread reads ahead).
  static constexpr unsigned kPlaces = kSlots + 1;

  // What became of one chunk read ahead.
  struct Job {
    enum class State : uint8_t { free, read, opening, opened };
    State state = State::free;
    long length = 0;  // what read_ahead() said
    std::span<uint8_t> plain;
    cipher::modern::OpenedChunk opened;
  };

  void read();
  void open();
  void stop();

  const unsigned openers_;
  streams::Lent lent_;
  streams::SlotRing ring_;
  cipher::modern::Opening* opening_ = nullptr;
  // The jobs, by place; under `mutex_`.
  std::vector<Job> jobs_ = std::vector<Job>(kPlaces);
  uint64_t next_to_open_ = 0;  // the oldest chunk read and not yet taken by an opener
  uint64_t read_count_ = 0;    // chunks read so far
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  // The caller's.
  uint64_t taken_ = 0;    // chunks given out so far
  bool holding_ = false;  // a slot given out is not released yet
  bool final_ = false;    // the chunk given out last was final
  // Threads last: they end before the rest goes.
  std::vector<plat::Crew::Job> threads_;
};

}  // namespace pass
