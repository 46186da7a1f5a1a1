// The file hook as the programs have it: every operation goes ahead.
#include "platform/file_hook.h"

namespace plat {

Status before_file_op(FileOp, const FileOpInfo&) { return {}; }

}  // namespace plat
