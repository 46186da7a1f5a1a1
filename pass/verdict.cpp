// The one wording of the pass's own failures.
#include "pass/verdict.h"

namespace pass {

// Picks the text by the verdict, naming the source for key and read failures and the sink for the
// rest; the status matters only for failed reads and writes.
std::string describe(const End& end, std::string_view source, std::string_view sink) {
  switch (end.verdict) {
    case Verdict::no_memory: return "not enough memory to draw the key for " + std::string(source);
    case Verdict::no_thread: return "cannot start drawing the key for " + std::string(source);
    case Verdict::read_failed: return plat::describe("cannot read", source, end.status);
    case Verdict::write_failed:
      // Both failures share one verdict, so the status's operation tells them apart: FileOp::read
      // means the read back failed.
      return plat::describe(end.status.op == plat::FileOp::read ? "cannot read back" : "cannot write", sink,
                            end.status);
    case Verdict::not_as_written: return std::string(sink) + " does not read back as written";
    // Listed without a default, so that a compiler's switch warning can point out a verdict added
    // later.
    case Verdict::whole:
    case Verdict::not_encrypted:
    case Verdict::compatible_refused:
    case Verdict::wrong_code:
    case Verdict::damaged:
    case Verdict::container_failed:
    case Verdict::compress_failed:
    case Verdict::halted: break;
  }
  return {};
}

}  // namespace pass
