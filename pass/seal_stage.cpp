// The sealing stage over a slot ring: the caller gathers each chunk in a
// free slot and hands it over; the sealing thread writes the header, then
// seals and writes the slots in order and frees them, and abandons the ring
// when it fails. The final chunk stays in the caller's slot and is sealed
// there once the thread has sealed the rest.
#include "pass/seal_stage.h"

#include <system_error>

namespace pass {

SealStage::SealStage(compress::ByteSink& out, const cipher::modern::FileKey& key, plat::Crew* crew,
                     cipher::modern::RecoveryLayout recovery)
    : out_(out), sealing_(key, recovery), crew_(crew), ring_(kSlots, cipher::modern::kChunkLen) {}

SealStage::~SealStage() {
  if (!thread_.joinable()) return;
  ring_.abandon();
  thread_.join();
}

std::span<uint8_t> SealStage::free_chunk() {
  filling_ = ring_.free_slot();
  return filling_;
}

bool SealStage::hand_over() {
  if (!thread_.joinable()) {
    try {
      thread_ = plat::Crew::start(crew_, [this] { run(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  ring_.publish(filling_.size());
  filling_ = {};
  return !ring_.abandoned();
}

bool SealStage::finish(size_t length) {
  const std::span<const uint8_t> last = filling_.first(length);
  if (!thread_.joinable()) return sealing_.begin(out_) && sealing_.seal(last, true, out_);
  ring_.end();
  thread_.join();
  return !failed_ && sealing_.seal(last, true, out_);
}

void SealStage::run() {
  // A pass that stopped while the key was being drawn writes no header.
  const bool drawn = sealing_.key_drawn();
  if (ring_.abandoned()) return;
  bool sealed = drawn && sealing_.begin(out_);
  while (sealed) {
    const std::optional<std::span<const uint8_t>> chunk = ring_.filled_slot();
    if (!chunk) return;  // every chunk handed over is sealed, or the ring was abandoned
    sealed = sealing_.seal(*chunk, false, out_);
    ring_.release();
  }
  failed_ = true;
  ring_.abandon();
}

}  // namespace pass
