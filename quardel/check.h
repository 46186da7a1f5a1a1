// The check subcommand's work on one file: the header's verdict on the
// code, then the whole container deciphered and expanded into a checksum in
// memory; nothing is written anywhere.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/chosen_file.h"
#include "replace/roads.h"

namespace quardel {

enum class CheckOutcome {
  whole,          // the code is right and the container expands to its end marker
  not_encrypted,  // no file signature
  wrong_code,     // the check block does not match the code
  damaged,        // the container is cut short or damaged
  failed,         // the file could not be opened or read (`what` says why)
  interrupted,    // a termination signal arrived
};

struct CheckResult {
  CheckOutcome outcome = CheckOutcome::whole;
  std::string what;  // for failed
};

// Checks the chosen file, a regular file, against the key text `offptr`,
// reporting the steps decoding and decompressing to `progress`. Links and
// special files are refused as the roads refuse them.
[[nodiscard]] CheckResult check_path(const plat::ChosenFile& fname,
                                     std::span<const uint8_t, cipher::kKeyTextSize> offptr,
                                     const cipher::KeyMaterial& keys, replace::Progress& progress);

}  // namespace quardel
