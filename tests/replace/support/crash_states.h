// What a power loss may leave on disk at a point of a trace
// (tests/replace/support/disk_trace.h), under two models of a file system,
// and copies of those states on disk for the real recovery to work on.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "tests/replace/support/disk_trace.h"

namespace power {

enum class Model {
  // Metadata reaches the disk in the order it was made, and any sync takes
  // every change before it along (ext4's usual ordering); a file's data is
  // only safe once the file itself is synced.
  ordered,
  // A name that is created, renamed or removed reaches the disk only with a
  // sync of its own directory; the changes not yet synced may each be lost
  // or kept, in any combination (ext2, ext4 without a journal, some FUSE and
  // network file systems). Data as above.
  dir_synced,
};
inline constexpr Model kModels[] = {Model::ordered, Model::dir_synced};
[[nodiscard]] const char* model_name(Model model);

// One state of the disk under the trace's roots: the directories and the
// files by path "<root index>/<path under it>", each file as its node (two
// names of one node are one file with two links), and each file node's bytes.
struct DiskState {
  std::vector<std::string> dirs;  // parents before children; the roots are "0", "1"...
  std::map<std::string, NodeId> files;
  std::map<NodeId, Bytes> data;
  // Equal for equal states (names, links and bytes).
  [[nodiscard]] std::string key() const;
};

// Everything the trace did up to the point `point`, nothing lost.
[[nodiscard]] DiskState state_at(const Trace& trace, size_t point);

// The states a power loss at the point `point` may leave under `model`.
// Each file not synced since its last write holds its bytes as last synced,
// all of them, or (after two writes or more) the first half of its writes.
// All combinations where there are at most `limit`, else `limit` of them
// spread evenly over the combinations, the same on every run.
[[nodiscard]] std::vector<DiskState> crash_states(const Trace& trace, size_t point, Model model,
                                                  size_t limit = 64);

// What differs between the disk under the trace's roots now and the trace
// replayed in full: each path whose presence or bytes disagree. Empty when
// the trace missed nothing.
[[nodiscard]] std::vector<std::string> differences_from_disk(const Trace& trace);

// Writes `state` under `base` (which must not exist yet): root k as base/k,
// directories 0700, files 0600, a node's further names as hard links. The
// journal's records among the files ("record-..." names) are rewritten to
// name the copies: each root's path, and each traced file's device and
// inode, become the copy's (a file the state lacks gets inode 0, which no
// file has). Returns "" or what failed.
[[nodiscard]] std::string materialise(const Trace& trace, const DiskState& state, const std::string& base);

}  // namespace power
