// The hooks as the programs have them: every file operation goes ahead, the
// code sees the CPUs the system counts, and no key stretching below the
// least the programs read is taken.
#include "platform/cpu_hook.h"
#include "platform/file_hook.h"
#include "platform/limits_hook.h"

namespace plat {

Status before_file_op(FileOp, const FileOpInfo&) { return {}; }

unsigned cpus_seen(unsigned counted) { return counted; }

bool low_limits_allowed() { return false; }

}  // namespace plat
