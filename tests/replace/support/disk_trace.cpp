// The disk tracer: before each operation the hook reports, the traced
// directories are listed again and what changed in them since the last
// operation becomes one names event per directory; then the operation's own
// write, truncation or sync is taken from what the hook says it acts on.
#include "tests/replace/support/disk_trace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <compare>
#include <stdexcept>
#include <thread>

#include "platform/file_hook.h"
#include "tests/support/file_faults.h"

namespace power {

namespace {

// A real file or directory.
struct RealId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  auto operator<=>(const RealId&) const = default;
};

RealId id_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

Bytes read_all(const std::string& path) {
  Bytes data;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw std::runtime_error("cannot read " + path);
  uint8_t buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      ::close(fd);
      throw std::runtime_error("cannot read " + path);
    }
    data.insert(data.end(), buf, buf + n);
  }
  ::close(fd);
  return data;
}

// The entries of a directory that are files or directories, by name.
std::map<std::string, struct stat> entries_of(const std::string& path) {
  std::map<std::string, struct stat> entries;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::lstat((path + "/" + name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) entries.emplace(name, st);
  }
  ::closedir(dir);
  return entries;
}

bool creates(plat::FileMode mode) {
  return mode == plat::FileMode::write || mode == plat::FileMode::create_new;
}

}  // namespace

// The tracer's state while it runs, told of each operation by the hook.
class TraceRecorder {
 public:
  explicit TraceRecorder(std::vector<std::string> roots);
  void on_op(plat::FileOp op, const plat::FileOpInfo& info);
  void finish();
  Trace trace;

 private:
  void scan(NodeId dir, const std::string& path, bool initial);
  [[nodiscard]] NodeId node_for(const std::string& path, const struct stat& st, bool initial);
  [[nodiscard]] bool take_pending(const std::string& path);
  [[nodiscard]] std::optional<NodeId> known(const struct stat& st) const;
  [[nodiscard]] std::optional<NodeId> node_of_fd(int fd) const;
  void settle();
  void mark_point();
  void record(plat::FileOp op, const plat::FileOpInfo& info);

  std::map<RealId, NodeId> by_id_;
  Names now_;  // the names as the disk has them
  // Names an open is about to create, by the thread that opens them: the
  // name that appears there is a new file even where the file system gave it
  // the inode of one removed before.
  std::vector<std::pair<std::thread::id, std::string>> pending_;
};

TraceRecorder::TraceRecorder(std::vector<std::string> roots) {
  trace.roots = std::move(roots);
  for (const std::string& root : trace.roots) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      throw std::runtime_error("no directory " + root);
    }
    by_id_[id_of(st)] = trace.nodes.size();
    trace.nodes.push_back({true, {}, id_of(st).dev, id_of(st).ino});
  }
  for (NodeId k = 0; k < trace.roots.size(); ++k) scan(k, trace.roots[k], true);
  trace.names = now_;
  trace.points.push_back(0);
}

std::optional<NodeId> TraceRecorder::known(const struct stat& st) const {
  const auto it = by_id_.find(id_of(st));
  if (it == by_id_.end() || trace.nodes[it->second].dir != S_ISDIR(st.st_mode)) return std::nullopt;
  return it->second;
}

bool TraceRecorder::take_pending(const std::string& path) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->second == path) {
      pending_.erase(it);
      return true;
    }
  }
  return false;
}

// The node a name that is new in its directory holds: the known one, or a new
// one (empty, or with its bytes when the trace begins).
NodeId TraceRecorder::node_for(const std::string& path, const struct stat& st, bool initial) {
  const std::optional<NodeId> old = known(st);
  if (old && !take_pending(path)) return *old;
  const bool dir = S_ISDIR(st.st_mode);
  const NodeId node = trace.nodes.size();
  trace.nodes.push_back({dir, initial && !dir ? read_all(path) : Bytes{}, id_of(st).dev, id_of(st).ino});
  by_id_[id_of(st)] = node;
  return node;
}

// Lists the directory `dir` at `path` and records what changed in it as one
// event, then does the same in each of its directories.
void TraceRecorder::scan(NodeId dir, const std::string& path, bool initial) {
  const std::map<std::string, struct stat> entries = entries_of(path);
  Event event{Event::Kind::names, dir, {}, 0, {}};
  for (auto it = now_.lower_bound({dir, ""}); it != now_.end() && it->first.first == dir; ++it) {
    if (!entries.contains(it->first.second)) event.changes.push_back({it->first.second, std::nullopt});
  }
  std::vector<std::pair<NodeId, std::string>> subdirs;
  for (const auto& [name, st] : entries) {
    const auto held = now_.find({dir, name});
    const std::optional<NodeId> same = known(st);
    NodeId node = 0;
    if (held != now_.end() && same == held->second) {
      node = held->second;
    } else {
      node = node_for(path + "/" + name, st, initial);
      event.changes.push_back({name, node});
    }
    if (trace.nodes[node].dir) subdirs.emplace_back(node, path + "/" + name);
  }
  if (!event.changes.empty()) {
    apply_names(now_, event);
    if (!initial) trace.events.push_back(std::move(event));
  }
  for (const auto& [node, sub] : subdirs) scan(node, sub, initial);
}

void TraceRecorder::settle() {
  for (NodeId k = 0; k < trace.roots.size(); ++k) scan(k, trace.roots[k], false);
}

void TraceRecorder::mark_point() {
  if (trace.points.back() != trace.events.size()) trace.points.push_back(trace.events.size());
}

std::optional<NodeId> TraceRecorder::node_of_fd(int fd) const {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return known(st);
}

// The operation's own change, recorded before it acts: a write at the
// descriptor's position, the truncation of an existing file opened for
// writing, a sync; or the name an open will create.
void TraceRecorder::record(plat::FileOp op, const plat::FileOpInfo& info) {
  using Kind = Event::Kind;
  const std::string path(info.path);
  if (op == plat::FileOp::write) {
    const std::optional<NodeId> node = node_of_fd(info.fd);
    const off_t at = ::lseek(info.fd, 0, SEEK_CUR);
    if (!node || at < 0) return;
    const Bytes bytes(info.bytes.begin(), info.bytes.end());
    trace.events.push_back({Kind::write, *node, {}, static_cast<uint64_t>(at), bytes});
  } else if (op == plat::FileOp::sync && info.fd >= 0) {
    struct stat st {};
    const bool dir = ::fstat(info.fd, &st) == 0 && S_ISDIR(st.st_mode);
    const std::optional<NodeId> node = dir ? known(st) : node_of_fd(info.fd);
    if (node) trace.events.push_back({dir ? Kind::sync_dir : Kind::sync_file, *node, {}, 0, {}});
  } else if (op == plat::FileOp::sync_fs) {
    struct stat st {};
    if (::fstat(info.fd, &st) != 0) return;
    const std::optional<NodeId> dir = known(st);
    trace.events.push_back({Kind::sync_fs, dir.value_or(0), {}, 0, {}, static_cast<uint64_t>(st.st_dev)});
  } else if (op == plat::FileOp::sync) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (const std::optional<NodeId> dir = known(st)) trace.events.push_back({Kind::sync_dir, *dir, {}, 0, {}});
  } else if (op == plat::FileOp::open && creates(info.mode)) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      pending_.emplace_back(std::this_thread::get_id(), path);
    } else if (info.mode == plat::FileMode::write && S_ISREG(st.st_mode)) {
      const std::optional<NodeId> node = known(st);
      if (node) trace.events.push_back({Kind::truncate, *node, {}, 0, {}});
    }
  }
}

void TraceRecorder::on_op(plat::FileOp op, const plat::FileOpInfo& info) {
  settle();
  // This thread's earlier opens have ended: a name they did not create is
  // no new file of theirs.
  std::erase_if(pending_, [](const auto& p) { return p.first == std::this_thread::get_id(); });
  mark_point();
  record(op, info);
}

void TraceRecorder::finish() {
  settle();
  mark_point();
}

namespace {

TraceRecorder* g_recorder = nullptr;

void trace_op(plat::FileOp op, const plat::FileOpInfo& info) { g_recorder->on_op(op, info); }

}  // namespace

DiskTracer::DiskTracer(std::vector<std::string> roots)
    : recorder_(std::make_unique<TraceRecorder>(std::move(roots))) {
  g_recorder = recorder_.get();
  plat::fault::set_tracer(trace_op);
}

DiskTracer::~DiskTracer() {
  if (!recorder_) return;
  plat::fault::set_tracer(nullptr);
  g_recorder = nullptr;
}

Trace DiskTracer::finish() {
  plat::fault::set_tracer(nullptr);
  g_recorder = nullptr;
  recorder_->finish();
  Trace trace = std::move(recorder_->trace);
  recorder_.reset();
  return trace;
}

void apply_names(Names& names, const Event& event) {
  for (const NameChange& change : event.changes) {
    if (change.node) {
      names[{event.node, change.name}] = *change.node;
    } else {
      names.erase({event.node, change.name});
    }
  }
}

void apply_data(Bytes& data, const Event& event) {
  if (event.kind == Event::Kind::truncate) {
    data.clear();
    return;
  }
  const size_t end = static_cast<size_t>(event.offset) + event.bytes.size();
  if (data.size() < end) data.resize(end);
  std::copy(event.bytes.begin(), event.bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(event.offset));
}

}  // namespace power
