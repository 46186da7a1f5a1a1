// The two roads on disk: encrypting and decoding one chosen file in place,
// through temporaries beside it named in a journal, replacing the file only
// once the complete, verified result exists, in one rename. Runs without any
// screen; progress goes to a callback.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cipher/format.h"

namespace cipher {

// The per-copy key material: the 51-byte check phrase and the 10000-byte
// mutation table.
struct KeyMaterial {
  std::span<const uint8_t, kPhraseSize> check;
  std::span<const uint8_t, kMutateLen> mutate;
};

// The progress points of the roads, in the order they are reached.
enum class Step { compressing, encrypting, decoding, decompressing };

class Progress {
 public:
  virtual ~Progress() = default;
  // A new step begins.
  virtual void step(Step step) = 0;
  // How far the whole operation is, in bytes of work done out of total.
  virtual void advance(uint64_t done, uint64_t total) = 0;
  // Asked before every block of work until the result is moved onto the
  // chosen name: true stops the road, which rolls back and returns cancelled.
  virtual bool stop_requested() { return false; }
};

enum class Outcome {
  done,               // the chosen name holds the complete result
  not_encrypted,      // decoding: no file signature; nothing changed
  wrong_code,         // decoding: the check block does not match; nothing changed
  failed,             // a file operation failed (a full disk or a file-size limit
                      // among them); the file is unchanged
  container_failed,   // the container layer could not read its input, or the
                      // data is damaged; cleaned up, the program ends with status 1
  interrupted,        // a termination signal arrived; rolled back or finished
  changed,            // the chosen file changed, or was replaced or linked, while the
                      // road ran: rolled back, the file is as the other program left it
  cancelled,          // the caller asked to stop before the commit; nothing changed
};

struct Result {
  Outcome outcome = Outcome::done;
  // For failed and changed: a short text saying what happened, for a notice
  // (it names anything left behind).
  std::string what;
  // For failed: the road stopped after the chosen name was replaced or wiped,
  // so it no longer holds the original (`what` says where the data is).
  bool file_changed = false;
};

// `fname` is the chosen file's DOS path; `offptr` the 6-byte key text. The
// file is opened once, for reading and writing, and read, tested and wiped
// through that descriptor. The temporaries are `compfle` (the path cut at its
// first '.' plus ".$$$"; where that would lie in another directory, the file's
// own name cut so), "e$n$c$r$.tmp" and, for the commit, a private second name
// of the chosen file, all in the chosen file's directory and under free
// names beside those when they are taken. Before the first temporary exists
// the operation is recorded in the journal (cipher/journal.h); a road that
// cannot write it changes nothing and fails. The commit moves the verified
// result onto the chosen name in one rename and only then wipes the original;
// at every instant the name holds the complete original or the result.
[[nodiscard]] Result encrypt_file(std::string_view fname, std::span<const uint8_t, kKeyTextSize> offptr,
                                  const KeyMaterial& keys, Progress& progress);
[[nodiscard]] Result decode_file(std::string_view fname, std::span<const uint8_t, kKeyTextSize> offptr,
                                 const KeyMaterial& keys, Progress& progress);

// The same roads for a file named by a host path, as the command line names
// them: `host` is the chosen file's absolute path with its directory
// resolved (its last part is taken as it is: a link there is refused), and
// `shown` the name that texts and the journal use for it. The temporaries
// are named by the same rules applied to the file's own name ("notes.txt"
// gives "notes.$$$"), in its directory, and shown beside `shown`.
[[nodiscard]] Result encrypt_path(const std::string& host, std::string_view shown,
                                  std::span<const uint8_t, kKeyTextSize> offptr,
                                  const KeyMaterial& keys, Progress& progress);
[[nodiscard]] Result decode_path(const std::string& host, std::string_view shown,
                                 std::span<const uint8_t, kKeyTextSize> offptr,
                                 const KeyMaterial& keys, Progress& progress);

}  // namespace cipher
