// The two roads on disk: encrypting and decoding one chosen file in place,
// through temporaries beside it, replacing the file only once the complete,
// verified result exists. Runs without any screen; progress goes to a
// callback.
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
};

enum class Outcome {
  done,               // the chosen name holds the complete result
  not_encrypted,      // decoding: no file signature; nothing changed
  wrong_code,         // decoding: the check block does not match; nothing changed
  failed,             // a file operation failed; the file is unchanged
  container_failed,   // the container layer failed; cleaned up, the program ends with status 1
  interrupted,        // a termination signal arrived; rolled back or finished
};

struct Result {
  Outcome outcome = Outcome::done;
  std::string what;  // for failed: a short text saying what failed, for a notice
  // For failed: the road stopped after the chosen name was replaced or wiped,
  // so it no longer holds the original (`what` says where the data is).
  bool file_changed = false;
};

// `fname` is the chosen file's DOS path (the file lies in the current
// directory); `offptr` the 6-byte key text. The temporaries are `compfle`
// (the path cut at its first '.' plus ".$$$") and "e$n$c$r$.tmp" in the
// current directory, or free names beside them when those are taken.
[[nodiscard]] Result encrypt_file(std::string_view fname, std::span<const uint8_t, kKeyTextSize> offptr,
                                  const KeyMaterial& keys, Progress& progress);
[[nodiscard]] Result decode_file(std::string_view fname, std::span<const uint8_t, kKeyTextSize> offptr,
                                 const KeyMaterial& keys, Progress& progress);

}  // namespace cipher
