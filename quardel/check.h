// The check subcommand's work on one file: the header's verdict on the
// code, then the whole container deciphered and expanded into a checksum in
// memory; nothing is written anywhere.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/chosen_file.h"
#include "cipher/either_file.h"
#include "cipher/encrypted_file.h"
#include "replace/road_result.h"

namespace quardel {

enum class CheckOutcome {
  whole,          // the code is right and the container expands to its end marker
  not_encrypted,  // neither format's signature
  wrong_code,     // the code does not fit the file (or the file is another copy's)
  damaged,        // the container is cut short or damaged, or a modern file
                  // does not authenticate
  failed,         // the file could not be opened or read (`what` says why)
  interrupted,    // a termination signal arrived
};

struct CheckResult {
  CheckOutcome outcome = CheckOutcome::whole;
  std::string what;  // for failed
};

// Checks the chosen file, a regular file of either format, against `code`,
// reporting the steps decoding and decompressing to `progress`. Links and
// special files are refused as the roads refuse them.
[[nodiscard]] CheckResult check_path(const plat::ChosenFile& fname, const cipher::CodeKey& code,
                                     const cipher::KeyMaterial& keys, replace::Progress& progress);

}  // namespace quardel
