// The group commit of a batch's roads: the queue of requests, the leader's
// syncs of whole file systems, and the sync points of one road.
#include "replace/group_sync.h"

#include <set>

namespace replace {

plat::Status GroupSync::enrol(const std::string& host_dir) {
  if (const plat::Result<plat::EntryStatus> known = plat::stat_entry(host_dir);
      known && known->is_directory() && enrolled(known->dev)) {
    return {};  // the common case in a batch: a directory opened before is held
  }
  plat::Result<plat::Directory> dir = plat::Directory::open(host_dir, plat::Directory::LastLink::follow);
  if (!dir) return dir.status();
  const plat::Result<plat::EntryStatus> st = dir->status();
  if (!st) return st.status();
  const plat::Result<bool> in_memory = plat::in_memory_only(host_dir);
  if (!in_memory) return in_memory.status();
  const std::lock_guard lock(mutex_);
  if (systems_.contains(st->dev)) return {};  // the directory opened first is kept
  systems_.emplace(st->dev, FileSystem{std::move(*dir), *in_memory, {}});
  return {};
}

bool GroupSync::enrolled(uint64_t dev) {
  const std::lock_guard lock(mutex_);
  return systems_.contains(dev);
}

plat::Status GroupSync::await(uint64_t dev) {
  std::unique_lock lock(mutex_);
  Request request;
  request.dev = dev;
  queued_.push_back(&request);
  while (!request.served) {
    if (!syncing_) {
      lead(lock);
      continue;
    }
    request.woken.wait(lock);
  }
  return request.status;
}

uint64_t GroupSync::syncs_run() {
  const std::lock_guard lock(mutex_);
  return syncs_run_;
}

// Takes every request queued, syncs each file system they name once with
// the lock released (requests made meanwhile wait for the next leader),
// then serves them, waking each, and wakes the first request queued since
// to lead the next sync. The wakes are given under the lock: a request
// lives on its road's stack until the road sees it served.
void GroupSync::lead(std::unique_lock<std::mutex>& lock) {
  syncing_ = true;
  std::deque<Request*> taken = std::move(queued_);
  queued_.clear();
  std::set<uint64_t> devs;
  for (const Request* r : taken) devs.insert(r->dev);
  std::map<uint64_t, plat::Status> synced;
  for (const uint64_t dev : devs) {
    FileSystem& fs = systems_.at(dev);  // entries are never removed: the reference stays valid unlocked
    lock.unlock();
    synced[dev] = sync_one(fs);
    lock.lock();
  }
  for (Request* r : taken) {
    r->status = synced[r->dev];
    r->served = true;
    r->woken.notify_one();
  }
  syncing_ = false;
  if (!queued_.empty()) queued_.front()->woken.notify_one();
}

// One sync of a file system, by the leader alone; a failure stays.
plat::Status GroupSync::sync_one(FileSystem& fs) {
  if (!fs.failed.ok() || fs.in_memory) return fs.failed;
  const plat::Status synced = fs.dir.sync_fs();
  {
    const std::lock_guard lock(mutex_);
    ++syncs_run_;
  }
  if (!synced) fs.failed = synced;
  return synced;
}

plat::Status Syncs::enrol(const std::string& host_dir) const {
  if (group_ == nullptr) return {};
  return group_->enrol(host_dir);
}

plat::Status Syncs::file(plat::File& file) const {
  if (group_ == nullptr) return file.sync();
  const plat::Result<plat::EntryStatus> st = file.entry_status();
  if (!st) return st.status();
  if (!group_->enrolled(st->dev)) return file.sync();
  return group_->await(st->dev);
}

plat::Status Syncs::directory(const std::string& host_dir) const {
  if (group_ == nullptr) return plat::sync_dir(host_dir);
  const plat::Result<plat::EntryStatus> st = plat::stat_entry(host_dir);
  if (!st || !group_->enrolled(st->dev)) return plat::sync_dir(host_dir);
  return group_->await(st->dev);
}

plat::Status Syncs::directory(const plat::Directory& dir) const {
  if (group_ == nullptr) return dir.sync();
  const plat::Result<plat::EntryStatus> st = dir.status();
  if (!st) return st.status();
  if (!group_->enrolled(st->dev)) return dir.sync();
  return group_->await(st->dev);
}

}  // namespace replace
