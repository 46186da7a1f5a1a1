// keyblock_lock as the command's tests install it: the same verbs, its seals
// made at Argon2id's smallest limits, so that a test's lock and each start
// take a moment and a few KiB instead of seconds and 1 GiB. One test installs
// the real helper and checks the limits its seal holds.
#include "tools/lock_command.h"

int main(int argc, char** argv) {
  return tools::lock_main(argc, argv, tools::Limits{crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN});
}
