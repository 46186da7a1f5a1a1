// Following a road on disk through the file hook: what lies under a few
// directories when the trace begins, then every change the traced file
// operations make there, in order (names appearing, changing and going,
// writes, and the syncs of files, directories and whole file systems), and
// the points between
// operations where a power loss may strike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace power {

using Bytes = std::vector<uint8_t>;
// A file or directory as the trace knows it: an index into Trace::nodes.
using NodeId = size_t;

struct Node {
  bool dir = false;
  Bytes data;  // a file's bytes when the trace began (empty for a new one)
  uint64_t dev = 0;  // the real file or directory behind it
  uint64_t ino = 0;
};

// One name of a directory changing: it comes to hold `node`, or goes.
struct NameChange {
  std::string name;
  std::optional<NodeId> node;
};

struct Event {
  enum class Kind { names, write, truncate, sync_file, sync_dir, sync_fs };
  Kind kind = Kind::names;
  NodeId node = 0;  // names, sync_dir and sync_fs: the directory; the others: the file
  std::vector<NameChange> changes;  // names: what one operation changed in the directory
  uint64_t offset = 0;              // write
  Bytes bytes;                      // write
  uint64_t dev = 0;                 // sync_fs: the device of the file system synced (Node::dev)
};

using Names = std::map<std::pair<NodeId, std::string>, NodeId>;  // (directory, name) -> node

struct Trace {
  std::vector<std::string> roots;  // host paths; root k is node k
  std::vector<Node> nodes;
  Names names;                // as the trace began
  std::vector<Event> events;
  // Where a power loss may strike: after each operation that changed
  // anything, the number of events made by then (the first is 0, the state
  // as the trace began).
  std::vector<size_t> points;
};

// Traces the file operations of this process from construction until
// finish(), under `roots` (existing directories; subdirectories are followed
// as they appear). A name is seen by listing the directories before each
// operation; a write, a truncation and a sync are taken from the hook. One
// tracer at a time; it replaces the tests' file-hook tracer while it runs.
class DiskTracer {
 public:
  explicit DiskTracer(std::vector<std::string> roots);
  ~DiskTracer();
  DiskTracer(const DiskTracer&) = delete;
  DiskTracer& operator=(const DiskTracer&) = delete;

  // Stops tracing and hands over the trace.
  [[nodiscard]] Trace finish();

 private:
  std::unique_ptr<class TraceRecorder> recorder_;
};

// The names after `event` (a names event; the others change none).
void apply_names(Names& names, const Event& event);
// A file's bytes after `event` (a write or truncation of it).
void apply_data(Bytes& data, const Event& event);

}  // namespace power
