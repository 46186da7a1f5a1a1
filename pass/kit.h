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

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "compress/container.h"
#include "compress/pipeline.h"
#include "platform/crew.h"
#include "streams/slot_ring.h"

namespace pass {

// A kit's stores and crew (pass/kit.cpp).
struct KitStores;

struct Kit {
 public:
  // What table a kit's passes compress through: the program's one table
  // (compress::hash_tbl), which each pass carries on from the one before;
  // or, for a road that runs beside others (a batch's small files in
  // flight), a table of the kit's own that each pass starts empty, as the
  // program's is at its start, so that no two passes share a table.
  enum class Table { program, own };
  // A batch's kit, whose threads park between its roads (`parked`), or the
  // kit of a road alone: the process's stores and threads while no other
  // road holds them, else its own. The table is the kit's own either way.
  explicit Kit(bool parked = true, Table table = Table::program);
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
  // The table for a pass about to compress (the kit's own emptied now).
  [[nodiscard]] std::span<compress::HashEntry, compress::kHashLen> table_for_pass() {
    if (!own_table_) return compress::hash_tbl;
    std::fill(own_table_->begin(), own_table_->end(), compress::kNoPosition);
    return *own_table_;
  }
  // The crew the stages' threads come from.
  [[nodiscard]] plat::Crew* crew();
  [[nodiscard]] streams::Lent lend(streams::RingBuffers& buffers) { return {crew(), &buffers}; }
  // The threads the crew has started, and the tasks it has run.
  [[nodiscard]] const plat::Crew& parked_threads() const;
  // Whether this kit's stores and threads are the process's.
  [[nodiscard]] bool is_the_processs() const { return own_ == nullptr; }

 private:
  std::optional<std::array<compress::HashEntry, compress::kHashLen>> own_table_;
};

}  // namespace pass
