// Reading a result back while it is being written: every range a road
// writes to a temporary is read again from the file by a checking thread,
// through the temporary's own descriptor, and taken as one stream by a check
// that decides whether the bytes are what the road meant to write. The
// writing thread only says how far it has written, so the reads cost it
// nothing; it waits only while the check is far behind. Memory stays the
// same whatever the file's size; the check's buffer is cleared when the
// read-back ends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "compress/stream.h"
#include "platform/crew.h"
#include "platform/file.h"
#include "streams/streams.h"

namespace pass {

class ReadBack final : public streams::WriteWatch {
 public:
  // Runs on the checking thread over the stream of read-back bytes, which
  // ends once finish() is called (a read then gives 0) and fails (-1) when
  // the read-back is abandoned or a read of the file fails; returns whether
  // the bytes are right.
  using Check = std::function<bool(compress::ByteSource& written)>;

  // The most bytes the checking thread reads from the file at a time, and
  // the size of its buffer for smaller requests.
  static constexpr size_t kChunk = size_t{1} << 16;
  // How far the writer may be ahead of the check before it waits.
  static constexpr uint64_t kMostAhead = uint64_t{4} << 20;

  // Where the check runs: on a thread of its own alongside the writes, or
  // on the caller's thread in finish(), over everything written (for a file
  // too small to pay for a thread).
  enum class When { alongside, at_finish };

  // The checking thread is `crew`'s, when given.
  ReadBack(plat::File& file, Check check, When when = When::alongside, plat::Crew* crew = nullptr);
  // Abandons a check that finish() has not waited for, then waits for its
  // thread.
  ~ReadBack();
  ReadBack(const ReadBack&) = delete;
  ReadBack& operator=(const ReadBack&) = delete;

  // The `length` bytes at `offset`, which is where the last range ended (0
  // at first), are written: the check may read them. Waits while the check
  // is more than kMostAhead behind; once it has its verdict, waits for
  // nothing.
  void take_back(uint64_t offset, size_t length) override;
  // Ends the stream and waits for the check (or runs it): true when it found
  // every byte taken back right, and no read of them failed.
  [[nodiscard]] bool finish();
  // After finish(): the failed read of the file, when one ended the check
  // (EIO for one that came back short); ok otherwise.
  [[nodiscard]] const plat::Status& status() const { return failure_; }

 private:
  class Stream;

  // Runs the check over the stream and keeps its verdict.
  void run_check(const Check& check);

  plat::File& file_;
  Check deferred_;  // the check run at finish(), where it has no thread
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t written_ = 0;  // under mutex_: the end of the ranges taken back
  uint64_t checked_ = 0;  // under mutex_: the end of what the check has read
  bool ended_ = false;    // under mutex_
  bool abandoned_ = false;  // under mutex_
  bool verdict_ = false;  // the check's, read once its thread has ended
  plat::Status failure_;  // the checking thread's, read once it has ended
  plat::Crew::Job thread_;
};

}  // namespace pass
