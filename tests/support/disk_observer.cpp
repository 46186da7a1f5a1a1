// The tests' disk hook: the observer a test set, told of each operation,
// from whichever thread of the road makes it: operations of the road's
// writing thread and of its own thread are told one at a time, in the order
// they are made.
#include "tests/support/disk_observer.h"

#include "cipher/disk_hook.h"

#include <atomic>
#include <mutex>

namespace cipher::disk {

namespace {

std::atomic<Observer> g_observer = nullptr;
std::recursive_mutex g_telling;  // an observer may make operations of its own

}  // namespace

void set_observer(Observer observer) { g_observer = observer; }

void before_op(plat::FileOp op) {
  const Observer observer = g_observer;
  if (observer == nullptr) return;
  const std::lock_guard lock(g_telling);
  observer(op);
}

}  // namespace cipher::disk
