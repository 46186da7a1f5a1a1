// The hooks as the programs have them: every file operation goes ahead, and
// the code sees the CPUs the system counts.
#include "platform/cpu_hook.h"
#include "platform/file_hook.h"

namespace plat {

Status before_file_op(FileOp, const FileOpInfo&) { return {}; }

unsigned cpus_seen(unsigned counted) { return counted; }

}  // namespace plat
