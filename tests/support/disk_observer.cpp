// The tests' disk hook: the observer a test set, told of each operation.
#include "tests/support/disk_observer.h"

#include "cipher/disk_hook.h"

namespace cipher::disk {

namespace {

Observer g_observer = nullptr;

}  // namespace

void set_observer(Observer observer) { g_observer = observer; }

void before_op(plat::FileOp op) {
  if (g_observer != nullptr) g_observer(op);
}

}  // namespace cipher::disk
