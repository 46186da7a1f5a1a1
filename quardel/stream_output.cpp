// The destination of a stream: standard output or the file -o names, and
// the refusal of one that is also an input.
#include "quardel/stream_output.h"

#include <unistd.h>

#include "platform/shown_name.h"

namespace quardel {

std::string output_refusal(const Request& request, const std::vector<BatchFile>& inputs) {
  if (!request.output) return {};
  const plat::Result<plat::EntryStatus> out = plat::stat_entry(*request.output);
  if (!out) return {};
  bool same = false;
  if (reads_standard_input(request)) {
    struct stat in {};
    same = ::fstat(STDIN_FILENO, &in) == 0 && plat::same_file(*out, in);
  }
  for (const BatchFile& input : inputs) same = same || (input.entry && plat::same_file(*input.entry, *out));
  if (!same) return {};
  return file_line(plat::shown_name(*request.output), "the output (-o) is also an input", "nothing written");
}

plat::Result<plat::File> open_output(const Request& request, std::string& shown) {
  if (!request.output) {
    shown = "standard output";
    return plat::File::duplicate(STDOUT_FILENO);
  }
  shown = plat::shown_name(*request.output);
  return plat::File::open(*request.output, plat::FileMode::write);
}

}  // namespace quardel
