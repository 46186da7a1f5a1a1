// keyblock_lock: the quardel command's helper for locked personal copies
// (tools/lock_command.h), its seals made at libsodium's sensitive limits.
#include "tools/lock_command.h"

int main(int argc, char** argv) { return tools::lock_main(argc, argv, tools::kSensitiveLimits); }
