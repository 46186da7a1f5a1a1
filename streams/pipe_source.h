// Standard input (or any descriptor that may wait for its writer) as a
// road's source: read as bytes come, and stopped at once by a termination
// request even while no byte comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/file.h"
#include "streams/streams.h"

namespace streams {

// Reads an open pipe, terminal or file from where it stands, through a
// buffer of its own cleared when the source ends. Before each read of it
// waits until it has bytes or a termination is requested (plat::wake_fd());
// a termination is a failed read, and halted() says interrupted, so that a
// stream stops at a block boundary however long its writer is silent. A
// failed read leaves its status in status().
class PipeSource final : public RoadSource {
 public:
  explicit PipeSource(plat::File& file) : file_(file), buffer_(kStreamBuffer) {}
  ~PipeSource() override;
  PipeSource(const PipeSource&) = delete;
  PipeSource& operator=(const PipeSource&) = delete;
  [[nodiscard]] long read(std::span<uint8_t> buf) override;

 private:
  // Waits for bytes, then reads what has come into the buffer; false on a
  // termination request or a failed read.
  [[nodiscard]] bool refill();

  plat::File& file_;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;  // buffer_[begin_, end_) is read but not handed out
  size_t end_ = 0;
  bool at_end_ = false;
};

}  // namespace streams
