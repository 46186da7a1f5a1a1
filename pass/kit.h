// What the passes share: the crew whose threads each pass's stages run on,
// and the slots of the codec's pipelines and the buffers of the stream
// rings, kept from one file to the next. A batch has a kit of its own; a
// road alone (the screens' roads, one file on the command line, the check,
// the pipes) borrows the process's, so that its threads, slots and buffers
// serve every such road after the first. A pass takes only what its file
// needs (a small file one slot, and no thread); the slots and buffers a
// pass filled are cleared when its pipelines and rings end, and all of them
// again when a batch's kit ends. One pass at a time uses a kit.
#pragma once

#include <cstdint>
#include <memory>

#include "compress/pipeline.h"
#include "platform/crew.h"
#include "streams/slot_ring.h"

namespace pass {

// A kit's stores and crew (pass/kit.cpp).
struct KitStores;

struct Kit {
 public:
  // A batch's kit, whose threads park between its roads (`parked`), or the
  // kit of a road alone: the process's while no other road holds it, else
  // one of its own.
  explicit Kit(bool parked = true);
  // Gives the process's kit back, or ends its own: its threads end first,
  // then its stores, cleared.
  ~Kit();
  Kit(const Kit&) = delete;
  Kit& operator=(const Kit&) = delete;

 private:
  std::unique_ptr<KitStores> own_;  // none while the process's is held
  KitStores& stores_;

 public:
  // The stores, each for one stage of a pass; a recode uses them all at once.
  compress::CompressPipeline::Slots& compressing;  // the encoder's codec
  compress::ExpandPipeline::Slots& expanding;      // the decoder's codec
  compress::ExpandPipeline::Slots& checking;       // the read-back check's codec
  streams::RingBuffers& reading;                   // the read-ahead
  streams::RingBuffers& writing;                   // the writing thread
  streams::RingBuffers& feeding;                   // a recode's plain text between its halves
  // The crew the stages' threads come from.
  [[nodiscard]] plat::Crew* crew();
  [[nodiscard]] streams::Lent lend(streams::RingBuffers& buffers) { return {crew(), &buffers}; }
  // The threads the crew has started, and the tasks it has run.
  [[nodiscard]] const plat::Crew& parked_threads() const;
  // Whether this kit is the process's.
  [[nodiscard]] bool is_the_processs() const { return own_ == nullptr; }
};

}  // namespace pass
