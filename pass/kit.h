// What the passes of one batch share: the crew whose threads each pass's
// stages run on, and the slots of the codec's pipelines and the buffers of
// the stream rings, kept from one file to the next. A pass takes only what
// its file needs (a small file one slot, and no thread); the slots and
// buffers a pass filled are cleared when its pipelines and rings end, and
// all of them again when the kit ends. One pass at a time uses a kit.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "compress/container.h"
#include "compress/pipeline.h"
#include "platform/crew.h"
#include "streams/slot_ring.h"

namespace pass {

struct Kit {
  // A batch's kit parks its threads between roads; the kit of a road alone
  // does not (`parked` false): its threads end with their stages, in
  // parallel with the rest of the road, instead of being woken and joined
  // one after another when the road ends.
  explicit Kit(bool parked = true) : parked_(parked) {}
  // What table a kit's passes compress through: the program's one table
  // (compress::hash_tbl), which each pass carries on from the one before;
  // or, for a road that runs beside others (a batch's small files in
  // flight), a table of the kit's own that each pass starts empty, as the
  // program's is at its start, so that no two passes share a table.
  enum class Table { program, own };
  Kit(bool parked, Table table) : parked_(parked) {
    if (table == Table::own) own_table_.emplace();
  }
  // The table for a pass about to compress (the kit's own emptied now).
  [[nodiscard]] std::span<compress::HashEntry, compress::kHashLen> table_for_pass() {
    if (!own_table_) return compress::hash_tbl;
    std::fill(own_table_->begin(), own_table_->end(), compress::kNoPosition);
    return *own_table_;
  }

  // The stores, each for one stage of a pass; a recode uses them all at once.
  compress::CompressPipeline::Slots compressing;  // the encoder's codec
  compress::ExpandPipeline::Slots expanding;      // the decoder's codec
  compress::ExpandPipeline::Slots checking;       // the read-back check's codec
  streams::RingBuffers reading;                   // the read-ahead
  streams::RingBuffers writing;                   // the writing thread
  streams::RingBuffers feeding;                   // a recode's plain text between its halves
  // The crew the stages' threads come from; none when they are not parked.
  [[nodiscard]] plat::Crew* crew() { return parked_ ? &crew_ : nullptr; }
  [[nodiscard]] streams::Lent lend(streams::RingBuffers& buffers) { return {crew(), &buffers}; }
  // The threads the crew has started, and the tasks it has run.
  [[nodiscard]] const plat::Crew& parked_threads() const { return crew_; }

 private:
  const bool parked_;
  std::optional<std::array<compress::HashEntry, compress::kHashLen>> own_table_;
  // Last, so that it ends first: every job has been joined by then, and its
  // threads end before the stores go.
  plat::Crew crew_;
};

}  // namespace pass
