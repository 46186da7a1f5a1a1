// The roads on disk: encrypting, decoding and recoding one chosen file in place,
// in one pass into a result temporary beside it named in a journal,
// replacing the file only once the complete, verified result exists, in one
// rename. Runs without any screen; progress goes to a callback, always from
// the thread that called the road.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cipher/either_file.h"
#include "cipher/encrypted_file.h"
#include "cipher/format.h"
#include "cipher/write_format.h"
#include "platform/chosen_file.h"

namespace replace {

struct RoadKit;  // replace/road_kit.h
class Tail;      // replace/tail.h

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
  wrong_code,         // decoding: the code does not fit the file (a wrong code, or a
                      // file of another copy); nothing changed
  damaged,            // decoding a modern file: it does not authenticate (a changed
                      // byte, a cut, a swapped chunk); cleaned up, nothing changed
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

// The roads, one entry each for the screens and the command line alike.
// `fname` is the chosen file, resolved once where it was chosen; `code` the
// typed code's key text and bytes. The file is opened once, for reading and
// writing, and read, tested and wiped through that descriptor. Encrypting
// compresses and enciphers it in one pass into "e$n$c$r$.tmp", in `format`
// (compatible or modern); decoding reads either format, told by its
// signature, and tests the header first (a refusal creates nothing), then
// deciphers and expands it in one pass into `compfle` (the file's own name
// cut at its first '.', plus ".$$$"). Both temporaries lie in the chosen
// file's directory, named by host path (no DOS path of their own is needed)
// under free names beside these when they are taken, and texts show them
// beside `fname.shown`.
// Every write of the result is read back at once and checked, on a thread of
// its own, against a checksum of the plain text (a small file, which runs on
// the caller's thread alone, is read back once its pass has ended). For the commit the original
// gets a private second name (`compfle`'s, or the next free one). Before the
// first temporary exists the operation is recorded in the journal
// (replace/journal.h); a road that cannot write it changes nothing and
// fails. The commit (replace/commit.h) moves the verified result onto the
// chosen name in one rename and only then wipes the original; at every
// instant the name holds the complete original or the result. On a file
// system without hard links the original stays reachable through its
// descriptor only, and the journal says so. A modern file's key costs one
// Argon2id run per road (its memory apart, the roads' memory is the same
// whatever the file's size).
// What a batch lends each of its roads, one road at a time. With `kit`, the
// threads, slots and buffers of the pass are the kit's; without one, a road
// makes its own slots and buffers, and threads that end with their stages.
// With `tail`, a road whose result is durably on the chosen name leaves the
// rest of its commit there (replace/tail.h: the wipe of the original, the
// removals, the record cleared) and returns done; whoever runs it has the
// road's final result, and the progress counts the one pass alone. Without
// `tail` the road runs it itself, and the wipe is a pass of the progress.
struct InBatch {
  RoadKit* kit = nullptr;
  std::optional<Tail>* tail = nullptr;
};
[[nodiscard]] Result encrypt(const plat::ChosenFile& fname, const cipher::CodeKey& code,
                             const cipher::KeyMaterial& keys, Progress& progress,
                             cipher::WriteFormat format = cipher::WriteFormat::compatible, InBatch batch = {});
[[nodiscard]] Result decode(const plat::ChosenFile& fname, const cipher::CodeKey& code,
                            const cipher::KeyMaterial& keys, Progress& progress, InBatch batch = {});
// Changes the code of an encrypted file of either format: tests its header
// against `old_code` as decoding does (a refusal creates nothing), then
// deciphers and expands it and compresses and enciphers what comes out
// under `new_code` in `format`, in one pass into "e$n$c$r$.tmp"; the plain
// text exists only in memory. Journaled, checked and committed as an
// encryption, whose result it is: the same bytes as encrypting the plain
// text with `new_code` (the codec's table carried on as encrypting carries
// it).
[[nodiscard]] Result recode(const plat::ChosenFile& fname, const cipher::CodeKey& old_code,
                            const cipher::CodeKey& new_code, const cipher::KeyMaterial& keys,
                            Progress& progress, cipher::WriteFormat format, InBatch batch = {});

}  // namespace replace
