// A sink whose bytes another stage takes as a stream on a thread of its own:
// what the road's thread writes waits in a small ring of buffers while a
// consuming function reads it, so that one pass can expand a file and
// compress what comes out at once, without the bytes between the two
// reaching a file. Memory stays the same whatever the file's size; the ring
// is cleared when the sink ends.
#pragma once

#include <functional>
#include <span>

#include "platform/crew.h"

#include "streams/checksum.h"
#include "compress/stream.h"
#include "streams/slot_ring.h"
#include "streams/streams.h"

namespace pass {

class FeedThread final : public compress::ByteSink {
 public:
  // Runs on the consuming thread over the stream of bytes written, which
  // ends (a read gives 0) once finish() is called and fails (-1) once the
  // feed is abandoned; returns whether it took them all as it should.
  using Consume = std::function<bool(compress::ByteSource& fed)>;

  // Takes the bytes into `sum` when given, on the caller's thread. The
  // consuming thread and the ring's buffers are `lent`'s, where it has them.
  explicit FeedThread(Consume consume, streams::Checksum* sum = nullptr, streams::Lent lent = {});
  // abandon(), then waits for the consuming thread.
  ~FeedThread() override;
  FeedThread(const FeedThread&) = delete;
  FeedThread& operator=(const FeedThread&) = delete;

  // Takes the bytes; false once the consumer has ended.
  [[nodiscard]] bool write(std::span<const uint8_t> bytes) override;
  // Hands over the rest, ends the stream and waits for the consumer: its
  // verdict.
  [[nodiscard]] bool finish();
  // Ends the consumer's stream as failed and waits for it; its verdict is
  // false from then on.
  void abandon();

 private:
  static constexpr size_t kSlots = 4;

  streams::Checksum* sum_;
  streams::SlotRing ring_;
  std::span<uint8_t> filling_;  // the free slot being filled, the caller's
  size_t used_ = 0;             // bytes in it
  bool verdict_ = false;        // the consumer's, read once its thread has ended
  plat::Crew::Job thread_;
};

}  // namespace pass
