// How a road makes what it wrote durable: alone, by a sync of each file and
// directory it wrote (fsync), or in a batch, by syncs of whole file systems
// shared with the batch's other roads in flight (group commit: one syncfs
// serves every road that asked before it began).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "platform/file.h"

namespace replace {

// The shared syncs of a batch. A road asks for the durability of what it
// wrote on a file system and blocks until a sync of that whole file system
// that began after its request has ended; whoever asks while no sync runs
// leads: it syncs, once each, the file systems of every request queued by
// then and wakes their roads. A file system is enrolled before any road of
// the batch writes on it, through a directory opened then and held until
// the batch ends, so that a write-back error on it since is reported to
// the batch's syncs; once one of its syncs has failed, every later one on
// it fails the same way (its roads roll back). A file system held in memory
// alone is never synced: a power loss empties it. Thread-safe; outlives
// every road that uses it.
class GroupSync {
 public:
  GroupSync() = default;
  GroupSync(const GroupSync&) = delete;
  GroupSync& operator=(const GroupSync&) = delete;

  // Enrols the file system of the directory `host_dir` (a link followed),
  // unless already enrolled. Fails with the open's or stat's status.
  plat::Status enrol(const std::string& host_dir);
  // Whether the file system `dev` (plat::EntryStatus::dev) is enrolled.
  [[nodiscard]] bool enrolled(uint64_t dev);
  // Blocks until a sync of the enrolled file system `dev` that began after
  // this call has ended; returns its status (FileOp::sync_fs).
  plat::Status await(uint64_t dev);
  // The syncs of whole file systems run so far.
  [[nodiscard]] uint64_t syncs_run();

 private:
  struct FileSystem {
    plat::Directory dir;  // opened at the enrolment, before the batch wrote there
    bool in_memory = false;
    plat::Status failed;  // the first failure of a sync of it, kept
  };
  // One road's request, on its stack while it waits. Each has a condition
  // of its own, so that a sync wakes only the roads it served, and the next
  // leader.
  struct Request {
    uint64_t dev = 0;
    bool served = false;
    plat::Status status;
    std::condition_variable woken;
  };
  void lead(std::unique_lock<std::mutex>& lock);
  plat::Status sync_one(FileSystem& fs);

  std::mutex mutex_;
  std::map<uint64_t, FileSystem> systems_;  // never shrinks while the group lives
  std::deque<Request*> queued_;             // asked, not yet taken by a leader
  bool syncing_ = false;                    // a leader is at work
  uint64_t syncs_run_ = 0;
};

// A road's sync points: with a group, each waits for the group's shared
// sync of the file system it lies on (one on a file system not enrolled is
// synced alone, as without a group); without, each syncs the file or
// directory itself. A value, copied into every part of the road.
class Syncs {
 public:
  explicit Syncs(GroupSync* group = nullptr) : group_(group) {}

  // Called before the road writes anything in `host_dir`: enrols its file
  // system with the group (ok without one).
  plat::Status enrol(const std::string& host_dir) const;
  // What was written to the open file is durable (FileOp::sync, or sync_fs).
  plat::Status file(plat::File& file) const;
  // The names created, renamed or removed in the directory are durable.
  plat::Status directory(const std::string& host_dir) const;
  plat::Status directory(const plat::Directory& dir) const;
  // Whether the road is one of a group in flight at once. A group's sync of
  // a file on an enrolled file system also makes the names in its directory
  // durable, as it syncs the whole file system.
  [[nodiscard]] bool grouped() const { return group_ != nullptr; }

 private:
  GroupSync* group_;
};

}  // namespace replace
