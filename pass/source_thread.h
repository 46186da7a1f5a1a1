// A file source read ahead on a thread of its own: a reading thread reads
// the open file from where it stands into a small ring of buffers, taking
// its checksum on the way, while the road's thread compresses or expands
// what came before. What the road's thread sees is a FileSource's: the same
// bytes, the same stop on a halt before each buffer and the same count, all
// on its own thread. Memory stays the same whatever the file's size; the
// ring is cleared when the source ends.
#pragma once

#include <span>

#include "platform/crew.h"

#include "compress/stream.h"
#include "platform/file.h"
#include "streams/slot_ring.h"
#include "streams/streams.h"

namespace pass {

class SourceThread final : public streams::RoadSource {
 public:
  // `sum`, when given, takes every byte of the file once it has been read to
  // its end; `counted` and `halt` are called on the caller's thread, as
  // FileSource calls them (halt before each buffer of the file is taken).
  // The reading thread and the ring's buffers are `lent`'s, where it has them.
  explicit SourceThread(plat::File& file, streams::Checksum* sum = nullptr, streams::ByteCounter counted = {},
                        streams::HaltCheck halt = {}, streams::Lent lent = {});
  // stop(), then clears the ring.
  ~SourceThread() override;
  SourceThread(const SourceThread&) = delete;
  SourceThread& operator=(const SourceThread&) = delete;

  [[nodiscard]] long read(std::span<uint8_t> buf) override;
  // Ends the reading thread and waits for it: the file is not read any more
  // once this returns, and may be closed. Reads after it fail.
  void stop();

 private:
  // 1 MiB: the reading thread, woken once half of them are free, refills
  // them while the road's thread works through the other half (with 4,
  // the road's thread waited for it at every fifth slot).
  static constexpr size_t kSlots = 16;

  void run();

  plat::File& file_;
  streams::Checksum* sum_;
  streams::ByteCounter counted_;
  streams::HaltCheck halt_;
  streams::SlotRing ring_;
  bool stopped_ = false;
  plat::Status failure_;  // the reading thread's failed read, set before it ends the ring
  plat::Crew::Job thread_;
};

}  // namespace pass
