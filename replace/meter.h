// The roads' progress in units of the chosen file's size: each pass of a
// road (the one pass into the result, the wipe of the original) counts as one
// such unit, its own bytes scaled to it, so that the total is known from the
// start and the work done only grows.
#pragma once

#include <algorithm>
#include <cstdint>

#include "replace/road_result.h"
#include "streams/streams.h"

namespace replace {

class Meter {
 public:
  explicit Meter(Progress& progress) : progress_(progress) {}

  // The road makes `passes` passes over `unit` bytes each.
  void start(uint64_t unit, int passes) {
    unit_ = unit;
    total_ = unit * static_cast<uint64_t>(passes);
  }
  // A new pass of `bytes` bytes begins.
  void pass(uint64_t bytes) {
    base_ = unit_ * passes_begun_++;
    pass_bytes_ = bytes;
    pass_done_ = 0;
    report();
  }
  // `bytes` more of the pass are done.
  void count(uint64_t bytes) {
    pass_done_ += bytes;
    report();
  }
  // `bytes` of the pass are done in all.
  void reach(uint64_t bytes) {
    pass_done_ = bytes;
    report();
  }
  [[nodiscard]] streams::ByteCounter counter() {
    return [this](uint64_t bytes) { count(bytes); };
  }

 private:
  void report() {
    const uint64_t within =
        pass_bytes_ == 0 ? unit_
                         : static_cast<uint64_t>(static_cast<double>(unit_) *
                                                 static_cast<double>(pass_done_) /
                                                 static_cast<double>(pass_bytes_));
    progress_.advance(std::min(base_ + std::min(within, unit_), total_), total_);
  }

  Progress& progress_;
  uint64_t unit_ = 0;
  uint64_t total_ = 0;
  uint64_t passes_begun_ = 0;
  uint64_t base_ = 0;
  uint64_t pass_bytes_ = 0;
  uint64_t pass_done_ = 0;
};

}  // namespace replace
