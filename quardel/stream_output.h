// Where a stream's result goes: standard output, or the file that -o names,
// refused when it is one of the stream's own inputs.
#pragma once

#include <string>
#include <vector>

#include "platform/file.h"
#include "quardel/batch_files.h"
#include "quardel/cmdline.h"

namespace quardel {

// The line refusing `request.output` when it is the same file as one of
// `inputs` (or as standard input, which "-" reads); "" when it is none.
// Writing it would destroy the input while it is read.
[[nodiscard]] std::string output_refusal(const Request& request, const std::vector<BatchFile>& inputs);

// Opens the result's destination: a descriptor of its own on standard
// output, or `request.output` created or emptied as "> FILE" would (a
// regular file only; links and special files are refused). `shown` is set
// to the name the messages give it.
[[nodiscard]] plat::Result<plat::File> open_output(const Request& request, std::string& shown);

}  // namespace quardel
