// How a pass ended: one verdict for the roads, the check and the pipes,
// with the status of a failed read or write, and the one wording of each
// failure that is the pass's own (a key, a read of the source, a write or
// a read back of the sink); each destination words the rest for its own
// screen or line.
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"
#include "streams/streams.h"

namespace pass {

enum class Verdict {
  whole,             // every byte went through (a header: it passed)
  not_encrypted,     // decoding: neither format's signature; nothing written
  compatible_refused,  // decoding: a compatible file where only modern ones are
                       // read (Decode's `compatible_refused`); nothing written
  wrong_code,        // decoding: the code does not fit the file (a wrong code,
                     // or a file of another copy); nothing written
  damaged,           // decoding: a modern header or chunk that does not
                     // authenticate, a cut, bytes after the end
  container_failed,  // a compatible container that does not expand
  compress_failed,   // a recode's compressing half did not take the plain text
  no_memory,         // a modern key's Argon2id could not have its memory
  no_thread,         // no thread could be started to draw a modern key
  halted,            // the source stopped for a halt (End::halt says which)
  read_failed,       // a read of the source failed (End::status)
  write_failed,      // a write of the sink, or its read back (op read), failed
  not_as_written,    // a checked file does not read back as it was written
};

struct End {
  Verdict verdict = Verdict::whole;
  plat::Status status;                       // read_failed's, write_failed's
  streams::Halt halt = streams::Halt::none;  // halted's

  [[nodiscard]] bool whole() const { return verdict == Verdict::whole; }
};

// The one wording of a failure that is the pass's own: `source` and `sink`
// name the two ends in texts. "not enough memory to draw the key for
// SOURCE", "cannot start drawing the key for SOURCE", "cannot read SOURCE:
// reason", "cannot write SINK: reason", "cannot read back SINK: reason",
// "SINK does not read back as written"; empty for the verdicts each
// destination words itself.
[[nodiscard]] std::string describe(const End& end, std::string_view source, std::string_view sink);

}  // namespace pass
