// The opening stage over a slot ring: the opening thread opens each chunk
// into a free slot, its kind in the slot's last byte, and hands it over;
// after the final chunk it asks whether the file ends there, and after any
// chunk that ends the stream it ends the ring. The caller takes the slots in
// order and frees each when it asks for the next.
#include "pass/open_stage.h"

#include <system_error>

namespace pass {

namespace {

using Kind = cipher::modern::OpenedChunk::Kind;

}  // namespace

OpenStage::OpenStage(streams::Lent lent) : lent_(lent), ring_(kSlots, kSlotLen, lent.buffers) {}

OpenStage::~OpenStage() {
  if (!thread_.joinable()) return;
  ring_.abandon();
  thread_.join();
}

bool OpenStage::begin(cipher::modern::Opening& opening) {
  opening_ = &opening;
  try {
    thread_ = plat::Crew::start(lent_.crew, [this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void OpenStage::run() {
  for (;;) {
    const std::span<uint8_t> slot = ring_.free_slot();
    if (slot.empty()) return;  // abandoned
    const cipher::modern::OpenedChunk chunk = opening_->open(slot.first(cipher::modern::kChunkLen));
    slot[chunk.length] = static_cast<uint8_t>(chunk.kind);
    ring_.publish(chunk.length + 1);
    if (chunk.kind == Kind::message) continue;
    if (chunk.kind == Kind::final) at_end_ = opening_->end_of_file();
    ring_.end();
    return;
  }
}

cipher::modern::ChunkOpener::Given OpenStage::next() {
  if (taken_) ring_.release();
  taken_ = false;
  const std::optional<std::span<const uint8_t>> slot = ring_.filled_slot();
  if (!slot || slot->empty()) return {Kind::damaged, {}};  // the ring ends only after a chunk that ends it
  taken_ = true;
  const Kind kind = static_cast<Kind>(slot->back());
  final_ = kind == Kind::final;
  return {kind, slot->first(slot->size() - 1)};
}

cipher::DecodeResult OpenStage::end() {
  if (!thread_.joinable()) return cipher::DecodeResult::damaged;
  ring_.abandon();
  thread_.join();
  return final_ ? at_end_ : cipher::DecodeResult::damaged;
}

}  // namespace pass
