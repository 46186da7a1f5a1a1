// Reading a result back while it is being written: every range a road
// writes to a temporary is read again from the file, on the writing thread
// and through the temporary's own descriptor, and handed to a checking
// thread that takes the read-back bytes as one stream and decides whether
// they are what the road meant to write. The bytes wait in a small ring of
// buffers, so memory stays the same whatever the file's size; the ring is
// cleared when the read-back ends.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

#include "streams/slot_ring.h"
#include "compress/stream.h"
#include "platform/file.h"

namespace streams {

class ReadBack {
 public:
  // Runs on the checking thread over the stream of read-back bytes, which
  // ends once finish() is called (a read then gives 0) and fails (-1) when
  // the read-back is abandoned; returns whether the bytes are right.
  using Check = std::function<bool(compress::ByteSource& written)>;

  // The most bytes one take_back() call reads.
  static constexpr size_t kChunk = size_t{1} << 16;

  ReadBack(plat::File& file, Check check);
  // Abandons a check that finish() has not waited for, then waits for its
  // thread.
  ~ReadBack();
  ReadBack(const ReadBack&) = delete;
  ReadBack& operator=(const ReadBack&) = delete;

  // Reads the `length` (at most kChunk) bytes just written at `offset` back
  // from the file and passes them to the check, waiting while the check is
  // the whole ring behind; once the check has its verdict, does nothing. A
  // read that fails or comes back short is the failed status (EIO for a
  // short one); nothing is passed on after it.
  plat::Status take_back(uint64_t offset, size_t length);
  // Ends the stream and waits for the check: true when it found every byte
  // taken back right.
  [[nodiscard]] bool finish();

 private:
  class Stream;
  static constexpr size_t kSlots = 8;

  plat::File& file_;
  SlotRing ring_{kSlots, kChunk};
  bool verdict_ = false;  // the check's, read once its thread has ended
  std::thread thread_;
};

}  // namespace streams
