// keyblock_carry: the quardel command's helper for personal copies that
// needs no passphrase (tools/carry_command.h). It prints a copy's key block
// fingerprint, tells whether a copy is locked and whether it is a given
// program apart from its key block, and carries a copy's key block into a
// new build of the program: found at each file's own offsets through its
// ELF tables, written to a new file, read back and checked byte for byte.
// A locked copy's key block is carried sealed, without its passphrase.
#include "tools/carry_command.h"

int main(int argc, char** argv) { return tools::carry_command(std::span<char* const>(argv + 1, argv + argc)); }
