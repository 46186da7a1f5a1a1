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
#include "cipher/recovery_data.h"
#include "cipher/write_format.h"
#include "platform/chosen_file.h"
#include "replace/group_sync.h"
#include "replace/road_result.h"

namespace pass {
struct Kit;  // pass/kit.h
}

namespace replace {

class Tail;  // replace/tail.h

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
// Argon2id run for each code, copy and limits in the process, shared by
// every road after the first (its memory apart, the roads' memory is the
// same whatever the file's size).
// What a batch lends each of its roads, one road at a time. With `kit`, the
// threads, slots and buffers of the pass are the kit's; without one, a road
// makes its own slots and buffers, and threads that end with their stages.
// With `tail`, a road whose result is durably on the chosen name leaves the
// rest of its commit there (replace/tail.h: the wipe of the original, the
// removals, the record cleared) and returns done; whoever runs it has the
// road's final result, and the progress counts the one pass alone. Without
// `tail` the road runs it itself, and the wipe is a pass of the progress.
// With `keep_encrypted`, encrypting leaves a file that is already encrypted
// as it is and returns already_encrypted: decided from the bytes read
// through the pinned descriptor, so that no other program can slip an
// encryption in between the test and the road. With `compatible_refused`,
// decoding and recoding refuse a file of the compatible format, whatever
// its code (compatible_refused; nothing is created): where modern files are
// written, a compatible file put in a modern one's place is not taken.
// With `group`, every sync of the road (its journal record's, its result's,
// its directory's, its wipes') waits for the group's shared sync of the
// file system (replace/group_sync.h), so that the roads of a batch in
// flight at once share them; without one, the road syncs each itself.
struct InBatch {
  pass::Kit* kit = nullptr;
  std::optional<Tail>* tail = nullptr;
  bool keep_encrypted = false;
  bool compatible_refused = false;
  GroupSync* group = nullptr;
};
// A result that is done says in `format` what it wrote (encrypt, recode) or
// read (decode). A modern result is written with `writing.limits` and
// carries recovery data of `writing.recovery` percent of its sealed stream
// (cipher/recovery_data.h; 0: none).
[[nodiscard]] Result encrypt(const plat::ChosenFile& fname, const cipher::CodeKey& code,
                             const cipher::KeyMaterial& keys, Progress& progress, cipher::Writing writing = {},
                             InBatch batch = {});
[[nodiscard]] Result decode(const plat::ChosenFile& fname, const cipher::CodeKey& code, const cipher::KeyMaterial& keys,
                            Progress& progress, InBatch batch = {});
// Changes the code of an encrypted file of either format: tests its header
// against `old_code` as decoding does (a refusal creates nothing), then
// deciphers and expands it and compresses and enciphers what comes out
// under `new_code` in the format `writing` gives for the file's own (its
// own, with `keeps_own`), in one pass into "e$n$c$r$.tmp"; the plain text
// exists only in memory. Journaled, checked and committed as an
// encryption, whose result it is: the same bytes as encrypting the plain
// text with `new_code` (the codec's table carried on as encrypting carries
// it). A compatible file moved to the modern format with the same code is
// refused (failed, nothing created): its header gives away the code's key
// number, which narrows the search for the modern file's code.
[[nodiscard]] Result recode(const plat::ChosenFile& fname, const cipher::CodeKey& old_code,
                            const cipher::CodeKey& new_code, const cipher::KeyMaterial& keys, Progress& progress,
                            cipher::Writing writing, InBatch batch = {});

// Repairs a modern file with recovery data in place, needing no key and no
// code: reads it through its recovery data first, writing nothing; a file
// that is intact, beyond repair or without recovery data is left as it is.
// Otherwise (journaled as an encryption, whose result it is: an encrypted
// file in "e$n$c$r$.tmp") the stream its recovery data protects, damaged
// pieces rebuilt, is written through new recovery data of the same layout
// into the temporary, read back through it (intact, the same stream) and
// committed as every road commits: the file as it was before the damage.
struct Repaired {
  // done (the file is intact or repaired: `found` says which),
  // not_encrypted (no recovery data: a modern file without the recovery
  // flag, a compatible file
  // or one not encrypted), damaged (beyond repair: `found` says what is
  // lost and where), or a road's failure.
  Result road;
  cipher::recovery::Report found;
};
[[nodiscard]] Repaired repair(const plat::ChosenFile& fname, Progress& progress, InBatch batch = {});

}  // namespace replace
