// Locked pages for secrets: mmap, madvise(MADV_DONTDUMP) and mlock on the
// way in; explicit_bzero, munlock and munmap on the way out.
#include "platform/locked_memory.h"

#include <string.h>  // explicit_bzero
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace plat {
namespace {

std::atomic<LockRefusedNotice> g_notice{nullptr};
std::atomic<bool> g_refused{false};

size_t page_size() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Tells the notice the first time a lock is refused.
void lock_refused() {
  if (g_refused.exchange(true)) return;
  if (const LockRefusedNotice notice = g_notice.load(); notice != nullptr) notice();
}

}  // namespace

LockedBytes::LockedBytes(size_t size) : size_(size) {
  const size_t page = page_size();
  mapped_ = (size + page - 1) / page * page;
  if (mapped_ == 0) mapped_ = page;
  base_ = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base_ == MAP_FAILED) {
    base_ = nullptr;
    throw std::bad_alloc();
  }
  // Both only lower what the process keeps outside RAM; the dump mark cannot
  // fail on pages just mapped, the lock may be refused by RLIMIT_MEMLOCK.
  (void)madvise(base_, mapped_, MADV_DONTDUMP);
  locked_ = mlock(base_, mapped_) == 0;
  if (!locked_) lock_refused();
}

LockedBytes::~LockedBytes() {
  if (base_ == nullptr) return;
  explicit_bzero(base_, mapped_);
  if (locked_) (void)munlock(base_, mapped_);
  (void)munmap(base_, mapped_);
}

void set_lock_refused_notice(LockRefusedNotice notice) { g_notice.store(notice); }

bool lock_ever_refused() { return g_refused.load(); }

}  // namespace plat
