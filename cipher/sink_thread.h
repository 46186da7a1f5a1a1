// A file sink on a thread of its own: the bytes written to it wait in a
// small ring of buffers while a writing thread passes them on to a FileSink
// (which writes them, and has them read back), so that the road's thread goes
// on with the next blocks meanwhile. Memory stays the same whatever the
// file's size; the ring is cleared when the sink ends.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "cipher/streams.h"
#include "compress/stream.h"

namespace cipher {

class SinkThread final : public compress::ByteSink {
 public:
  // Takes the bytes into `sum` when given, on the caller's thread, which
  // has the time to spare while the writing thread writes and reads back.
  explicit SinkThread(FileSink& file, Checksum* sum = nullptr);
  // Drops what finish() has not handed over, then waits for the writing
  // thread.
  ~SinkThread() override;
  SinkThread(const SinkThread&) = delete;
  SinkThread& operator=(const SinkThread&) = delete;

  // Takes the bytes; false once the file sink has failed (after finish(),
  // its status says why).
  [[nodiscard]] bool write(std::span<const uint8_t> bytes) override;
  // Hands over the rest, waits until the file sink has written and flushed
  // everything, and ends the writing thread: true when every write
  // succeeded.
  [[nodiscard]] bool finish();

 private:
  static constexpr size_t kSlots = 4;
  static constexpr size_t kSlotSize = kStreamBuffer;

  void run();
  // Publishes the slot being filled; false once the file sink has failed.
  bool hand_over();
  // The writing thread's wait for the next filled slot; false at the end.
  bool next_filled(size_t& slot);
  void stop(bool abandon);

  FileSink& file_;
  Checksum* sum_;
  std::array<std::vector<uint8_t>, kSlots> slots_;
  std::array<size_t, kSlots> lengths_{};
  size_t filling_ = 0;  // the slot write() fills, the caller's until handed over
  size_t used_ = 0;     // bytes in it
  size_t oldest_ = 0;   // the next slot the writing thread writes
  size_t filled_ = 0;   // slots handed over and not yet written
  bool ended_ = false;
  bool abandoned_ = false;
  bool failed_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace cipher
