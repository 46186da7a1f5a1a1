// The subcommands in a pipe: decode --stdout FILE..., decode - and
// encrypt - (or encrypt --stdout FILE), the result on standard output and
// nothing on disk created, changed or journaled.
#pragma once

#include "cipher/keyblock.h"
#include "quardel/cmdline.h"

namespace quardel {

// Runs `request` (encrypt or decode with to_stdout) with the key material
// `keys`, the code from the terminal or --code-fd, the result on standard
// output or in the file -o names (quardel/stream_output.h, refused when it
// is an input). The inputs are looked at first (quardel/batch_files.h):
// those that cannot be read are told at once, and the code is asked only
// when an input is left. Encrypting writes one stream in request.format,
// refused when the output is a terminal unless request.force. Decoding
// tells each file's format by its first bytes and writes a file's plain
// text only once its header and code are found right; a file refused so is
// told on stderr and the next one goes on. Only failures are told. A stream
// that breaks off (cut short, damaged, failing authentication, unreadable)
// is told with "the output is incomplete": what was written stays. The
// reader of standard output going away ends the run without a word. The
// plain text passes only through the streams' and codecs' buffers, cleared
// as they end; memory does not grow with the stream. Returns the exit
// status: 0 when every file went through whole, else the status of the
// worst failure (quardel/exit_status.h), 2 when the output is an input, 1
// when encrypted bytes were refused for a terminal; a termination signal
// ends the program as it asks, at the next block or between files.
int run_pipe(const Request& request, const cipher::KeyMaterial& keys);

}  // namespace quardel
