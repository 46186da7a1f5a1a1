// A file sink on a thread of its own: the bytes written to it wait in a
// small ring of buffers while a writing thread passes them on to a FileSink
// (which writes them, and has them read back), so that the road's thread goes
// on with the next blocks meanwhile; every few MiB the writing thread starts
// the file's write-back, so that the final sync finds less to do. Memory
// stays the same whatever the file's size; the ring is cleared when the sink
// ends.
#pragma once

#include <span>

#include "platform/crew.h"

#include "compress/stream.h"
#include "streams/slot_ring.h"
#include "streams/streams.h"

namespace pass {

class SinkThread final : public compress::ByteSink {
 public:
  // Takes the bytes into `sum` when given, on the caller's thread, which
  // has the time to spare while the writing thread writes and reads back.
  // The writing thread and the ring's buffers are `lent`'s, where it has them.
  explicit SinkThread(streams::FileSink& file, streams::Checksum* sum = nullptr, streams::Lent lent = {});
  // Drops what finish() has not handed over, then waits for the writing
  // thread.
  ~SinkThread() override;
  SinkThread(const SinkThread&) = delete;
  SinkThread& operator=(const SinkThread&) = delete;

  // Takes the bytes; false once the file sink has failed (after finish(),
  // its status says why).
  [[nodiscard]] bool write(std::span<const uint8_t> bytes) override;
  // The rest of the ring's slot being filled (waiting for a free one): the
  // caller may write its bytes there and commit() them, sparing a copy.
  // Empty once the file sink has failed.
  [[nodiscard]] std::span<uint8_t> room() override;
  [[nodiscard]] bool commit(size_t n) override;
  // Hands over the rest, waits until the file sink has written and flushed
  // everything, and ends the writing thread: true when every write
  // succeeded.
  [[nodiscard]] bool finish();

 private:
  // Half a MiB, so that the road's thread seldom waits for the writer.
  static constexpr size_t kSlots = 8;
  // Bytes written between two starts of the file's write-back.
  static constexpr uint64_t kWritebackEvery = uint64_t{8} << 20;

  void run();

  streams::FileSink& file_;
  streams::Checksum* sum_;
  streams::SlotRing ring_;
  std::span<uint8_t> filling_;  // the free slot being filled, the caller's
  size_t used_ = 0;             // bytes in it
  bool failed_ = false;         // the writing thread's, read once it has ended
  plat::Crew::Job thread_;
};

}  // namespace pass
