// The crash-state model: which of the traced changes may be lost at a point
// (names by the model's rule, a file's data unless the file was synced), the
// combinations chosen, each built into a state, and a state written to disk
// with its journal records retargeted at the copies.
#include "tests/replace/support/crash_states.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "platform/file.h"
#include "replace/journal.h"

namespace power {

namespace {

using Kind = Event::Kind;

uint64_t fnv1a(const Bytes& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// The names' tree from the roots: the directories and the files reachable.
DiskState tree_of(const Trace& trace, const Names& names) {
  DiskState state;
  std::deque<std::pair<NodeId, std::string>> dirs;
  for (NodeId k = 0; k < trace.roots.size(); ++k) dirs.emplace_back(k, std::to_string(k));
  while (!dirs.empty()) {
    const auto [dir, path] = dirs.front();
    dirs.pop_front();
    state.dirs.push_back(path);
    for (auto it = names.lower_bound({dir, ""}); it != names.end() && it->first.first == dir; ++it) {
      const std::string child = path + "/" + it->first.second;
      if (trace.nodes[it->second].dir) {
        dirs.emplace_back(it->second, child);
      } else {
        state.files[child] = it->second;
      }
    }
  }
  return state;
}

// What a point of the trace leaves to chance: which names events are on
// disk for certain and which may be lost, and each file's bytes as last
// synced with the writes since.
struct Undecided {
  std::vector<size_t> sure;      // names events that are on disk
  std::vector<size_t> unsure;    // names events that may be lost
  std::map<NodeId, Bytes> synced;               // the bytes of each written file as last synced
  std::map<NodeId, std::vector<size_t>> since;  // and the writes since
};

bool is_sync(const Event& event) {
  return event.kind == Kind::sync_file || event.kind == Kind::sync_dir || event.kind == Kind::sync_fs;
}

// Makes the writes since the last sync of each file on the device `dev`
// part of its bytes as synced: a sync of the whole file system takes them.
void sync_files_on(const Trace& trace, uint64_t dev, Undecided& u) {
  for (auto& [node, writes] : u.since) {
    if (trace.nodes[node].dev != dev || !u.synced.contains(node)) continue;
    for (size_t w : writes) apply_data(u.synced[node], trace.events[w]);
    writes.clear();
  }
}

Undecided undecided_at(const Trace& trace, size_t end, Model model) {
  Undecided u;
  std::optional<size_t> last_sync;          // ordered: of anything
  std::map<NodeId, size_t> last_dir_sync;   // dir_synced: of each directory
  std::map<uint64_t, size_t> last_fs_sync;  // both: of each whole file system, by device
  for (size_t i = 0; i < end; ++i) {
    const Event& e = trace.events[i];
    if (is_sync(e)) last_sync = i;
    if (e.kind == Kind::sync_dir) last_dir_sync[e.node] = i;
    if (e.kind == Kind::sync_fs) last_fs_sync[e.dev] = i;
  }
  const auto before = [](const auto& syncs, const auto& key, size_t i) {
    const auto found = syncs.find(key);
    return found != syncs.end() && i < found->second;
  };
  for (size_t i = 0; i < end; ++i) {
    const Event& e = trace.events[i];
    switch (e.kind) {
      case Kind::names: {
        const bool sure = model == Model::ordered
                              ? last_sync && i < *last_sync
                              : before(last_dir_sync, e.node, i) || before(last_fs_sync, trace.nodes[e.node].dev, i);
        (sure ? u.sure : u.unsure).push_back(i);
        break;
      }
      case Kind::write:
      case Kind::truncate:
        if (!u.synced.contains(e.node)) u.synced[e.node] = trace.nodes[e.node].data;
        u.since[e.node].push_back(i);
        break;
      case Kind::sync_file:
        if (!u.synced.contains(e.node)) break;
        for (size_t w : u.since[e.node]) apply_data(u.synced[e.node], trace.events[w]);
        u.since[e.node].clear();
        break;
      case Kind::sync_fs:
        sync_files_on(trace, e.dev, u);
        break;
      case Kind::sync_dir:
        break;
    }
  }
  std::erase_if(u.since, [](const auto& entry) { return entry.second.empty(); });
  return u;
}

// The files whose bytes may matter: named on disk for certain, or by a
// change that may have reached it.
std::set<NodeId> nodes_in_reach(const Trace& trace, const Undecided& u) {
  Names names = trace.names;
  for (size_t i : u.sure) apply_names(names, trace.events[i]);
  std::set<NodeId> reach;
  for (const auto& [key, node] : names) reach.insert(node);
  for (size_t i : u.unsure) {
    for (const NameChange& change : trace.events[i].changes) {
      if (change.node) reach.insert(*change.node);
    }
  }
  return reach;
}

// One combination: how many unsure names events (ordered: the first n of
// them) or which ones (dir_synced: a bit each, for the first 40), and per
// undecided file 0 (as synced), 1 (every write since) or 2 (the first half
// of them).
struct Choice {
  uint64_t names = 0;
  std::map<NodeId, int> data;
};

DiskState build(const Trace& trace, Model model, const Undecided& u, const Choice& choice) {
  std::set<size_t> kept(u.sure.begin(), u.sure.end());
  for (size_t k = 0; k < u.unsure.size(); ++k) {
    const bool keep = model == Model::ordered ? k < choice.names : ((choice.names >> k) & 1) != 0;
    if (keep) kept.insert(u.unsure[k]);
  }
  Names names = trace.names;
  for (size_t i : kept) apply_names(names, trace.events[i]);
  DiskState state = tree_of(trace, names);
  for (const auto& [path, node] : state.files) {
    if (state.data.contains(node)) continue;
    const auto synced = u.synced.find(node);
    Bytes bytes = synced == u.synced.end() ? trace.nodes[node].data : synced->second;
    const auto since = u.since.find(node);
    const auto chosen = choice.data.find(node);
    if (since != u.since.end() && chosen != choice.data.end() && chosen->second != 0) {
      const size_t n = chosen->second == 1 ? since->second.size() : since->second.size() / 2;
      for (size_t k = 0; k < n; ++k) apply_data(bytes, trace.events[since->second[k]]);
    }
    state.data[node] = std::move(bytes);
  }
  return state;
}

std::string write_file(const std::string& path, const Bytes& bytes, int flags) {
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot create " + path;
  const bool whole = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && whole ? "" : "cannot write " + path;
}

// A record's text with the copies' paths and identities in place of the
// traced ones, word by word.
std::string retarget(const std::string& text, const std::vector<std::pair<std::string, std::string>>& roots,
                     const std::map<std::string, std::string>& ids) {
  std::vector<std::string> words(1);
  for (char c : text) {
    if (c == ' ' || c == '\n') {
      words.emplace_back(1, c);
      words.emplace_back();
    } else {
      words.back() += c;
    }
  }
  for (size_t k = 0; k < words.size(); ++k) {
    for (const auto& [from, to] : roots) {
      if (words[k].starts_with(from)) words[k] = to + words[k].substr(from.size());
    }
    if (k + 2 < words.size() && words[k + 1] == " ") {
      const auto id = ids.find(words[k] + " " + words[k + 2]);
      if (id != ids.end() && k + 4 < words.size()) {
        // An identity is its device, inode and birth time: the copy's three.
        const size_t first = id->second.find(' ');
        const size_t second = id->second.find(' ', first + 1);
        words[k] = id->second.substr(0, first);
        words[k + 2] = id->second.substr(first + 1, second - first - 1);
        words[k + 4] = id->second.substr(second + 1);
        k += 4;
      }
    }
  }
  std::string out;
  for (const std::string& word : words) out += word;
  return out;
}

bool is_record(const std::string& path) {
  const size_t slash = path.rfind('/');
  return path.compare(slash + 1, 7, "record-") == 0;
}

// A file's device and inode as a record writes them (the device as statx
// gives it, major << 32 | minor), from a stat's.
std::string identity_words(dev_t dev, ino_t ino) {
  const uint64_t device = (static_cast<uint64_t>(major(dev)) << 32) | minor(dev);
  return std::to_string(device) + " " + std::to_string(ino);
}

// The birth time of the file at `host` as a record writes it: "-" where the
// file system keeps none.
std::string birth_words(const std::string& host) {
  const plat::Result<plat::EntryStatus> entry = plat::stat_entry(host);
  if (!entry || !entry->birth) return "-";
  char nsec[16];
  std::snprintf(nsec, sizeof nsec, "%09u", static_cast<unsigned>(entry->birth->nsec));
  return std::to_string(entry->birth->sec) + "." + nsec;
}

// The kth of `count` indices spread evenly from 0 to total - 1.
uint64_t spread(uint64_t total, size_t count, size_t k) {
  if (count < 2) return 0;
  const uint64_t span = total - 1;
  const uint64_t gaps = count - 1;
  return span / gaps * k + span % gaps * k / gaps;
}

}  // namespace

const char* model_name(Model model) {
  return model == Model::ordered ? "ordered metadata" : "names synced by directory";
}

std::string DiskState::key() const {
  std::string key;
  for (const std::string& dir : dirs) key += "d " + dir + "\n";
  for (const auto& [path, node] : files) key += "f " + path + " " + std::to_string(node) + "\n";
  for (const auto& [node, bytes] : data) {
    key += std::to_string(node) + " " + std::to_string(bytes.size()) + " " + std::to_string(fnv1a(bytes));
    key += "\n";
  }
  return key;
}

DiskState state_at(const Trace& trace, size_t point) {
  const size_t end = trace.points.at(point);
  Names names = trace.names;
  std::map<NodeId, Bytes> data;
  for (size_t i = 0; i < end; ++i) {
    const Event& e = trace.events[i];
    if (e.kind == Kind::names) apply_names(names, e);
    if (e.kind == Kind::write || e.kind == Kind::truncate) {
      if (!data.contains(e.node)) data[e.node] = trace.nodes[e.node].data;
      apply_data(data[e.node], e);
    }
  }
  DiskState state = tree_of(trace, names);
  for (const auto& [path, node] : state.files) {
    state.data[node] = data.contains(node) ? data[node] : trace.nodes[node].data;
  }
  return state;
}

std::vector<DiskState> crash_states(const Trace& trace, size_t point, Model model, size_t limit) {
  const size_t end = trace.points.at(point);
  const Undecided u = undecided_at(trace, end, model);
  const std::set<NodeId> reach = nodes_in_reach(trace, u);
  // The combinations as one mixed-radix number: the names first, then one
  // digit per undecided file in reach.
  std::vector<std::pair<NodeId, uint64_t>> digits;
  const uint64_t name_choices =
      model == Model::ordered ? u.unsure.size() + 1 : uint64_t{1} << std::min<size_t>(u.unsure.size(), 40);
  uint64_t total = name_choices;
  for (const auto& [node, writes] : u.since) {
    if (!reach.contains(node)) continue;
    const uint64_t n = writes.size() >= 2 ? 3 : 2;
    digits.emplace_back(node, n);
    total = total > (UINT64_MAX / 4) ? total : total * n;
  }
  const size_t count = total <= limit ? static_cast<size_t>(total) : limit;
  std::vector<DiskState> states;
  for (size_t k = 0; k < count; ++k) {
    uint64_t index = count == total ? k : spread(total, count, k);
    Choice choice;
    choice.names = index % name_choices;
    index /= name_choices;
    for (const auto& [node, n] : digits) {
      choice.data[node] = static_cast<int>(index % n);
      index /= n;
    }
    states.push_back(build(trace, model, u, choice));
  }
  return states;
}

std::vector<std::string> differences_from_disk(const Trace& trace) {
  const DiskState traced = state_at(trace, trace.points.size() - 1);
  std::vector<std::string> differences;
  std::set<std::string> on_disk;
  for (NodeId k = 0; k < trace.roots.size(); ++k) {
    std::deque<std::pair<std::string, std::string>> dirs{{trace.roots[k], std::to_string(k)}};
    while (!dirs.empty()) {
      const auto [host, path] = dirs.front();
      dirs.pop_front();
      if (std::find(traced.dirs.begin(), traced.dirs.end(), path) == traced.dirs.end()) {
        differences.push_back(path + ": a directory the trace missed");
      }
      for (const auto& entry : std::filesystem::directory_iterator(host)) {
        const std::string child = path + "/" + entry.path().filename().string();
        if (entry.is_directory()) {
          dirs.emplace_back(entry.path().string(), child);
          continue;
        }
        on_disk.insert(child);
        const auto file = traced.files.find(child);
        if (file == traced.files.end()) {
          differences.push_back(child + ": a file the trace missed");
          continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes != traced.data.at(file->second)) differences.push_back(child + ": other bytes than traced");
      }
    }
  }
  for (const auto& [path, node] : traced.files) {
    if (!on_disk.contains(path)) differences.push_back(path + ": traced, but not on disk");
  }
  return differences;
}

std::string materialise(const Trace& trace, const DiskState& state, const std::string& base) {
  if (::mkdir(base.c_str(), 0700) != 0) return "cannot create " + base;
  for (const std::string& dir : state.dirs) {
    const std::string host = base + "/" + dir;
    if (::mkdir(host.c_str(), 0700) != 0) return "cannot create " + host;
  }
  std::map<NodeId, std::string> first_name;
  for (const auto& [path, node] : state.files) {
    const std::string host = base + "/" + path;
    const auto made = first_name.find(node);
    if (made != first_name.end()) {
      if (::link(made->second.c_str(), host.c_str()) != 0) return "cannot link " + host;
      continue;
    }
    if (std::string failed = write_file(host, state.data.at(node), O_CREAT | O_EXCL); !failed.empty()) {
      return failed;
    }
    first_name[node] = host;
  }
  std::vector<std::pair<std::string, std::string>> roots;
  for (NodeId k = 0; k < trace.roots.size(); ++k) {
    roots.emplace_back(replace::journal::escape(trace.roots[k] + "/"),
                       replace::journal::escape(base + "/" + std::to_string(k) + "/"));
  }
  std::map<std::string, std::string> ids;
  for (NodeId node = 0; node < trace.nodes.size(); ++node) {
    const Node& n = trace.nodes[node];
    struct stat st {};
    const auto copy = first_name.find(node);
    const bool copied = copy != first_name.end() && ::lstat(copy->second.c_str(), &st) == 0;
    ids[identity_words(static_cast<dev_t>(n.dev), static_cast<ino_t>(n.ino))] =
        copied ? identity_words(st.st_dev, st.st_ino) + " " + birth_words(copy->second)
               : identity_words(static_cast<dev_t>(n.dev), 0) + " -";
  }
  for (const auto& [path, node] : state.files) {
    if (!is_record(path)) continue;
    const Bytes& bytes = state.data.at(node);
    const std::string text = retarget(std::string(bytes.begin(), bytes.end()), roots, ids);
    if (std::string failed = write_file(base + "/" + path, Bytes(text.begin(), text.end()), O_TRUNC);
        !failed.empty()) {
      return failed;
    }
  }
  return "";
}

}  // namespace power
