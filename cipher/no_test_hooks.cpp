// The disk hook as the programs have it: nothing watches the operations.
#include "cipher/disk_hook.h"

namespace cipher::disk {

void before_op(plat::FileOp) {}

}  // namespace cipher::disk
