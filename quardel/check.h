// The check subcommand's work on one file: the header's verdict on the
// code, then the whole container deciphered and expanded into a checksum in
// memory; nothing is written anywhere.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cipher/either_file.h"
#include "cipher/encrypted_file.h"
#include "cipher/recovery_data.h"
#include "cipher/write_format.h"
#include "platform/chosen_file.h"
#include "replace/road_result.h"

namespace quardel {

enum class CheckOutcome {
  whole,               // the code is right and the container expands to its end marker
  not_encrypted,       // neither format's signature
  compatible_refused,  // a compatible file, refused (check_path's `compatible_refused`)
  wrong_code,          // the code does not fit the file (or the file is another copy's)
  damaged,             // the container is cut short or damaged, or a modern file
                       // does not authenticate
  failed,              // the file could not be opened or read (`what` says why)
  interrupted,         // a termination signal arrived
};

struct CheckResult {
  CheckOutcome outcome = CheckOutcome::whole;
  std::string what;  // for failed: "cannot read it: ...", for a line that names the file first
  std::optional<cipher::WriteFormat> format = std::nullopt;  // for whole: the file's format
  // For whole, what the file's recovery data repaired in memory ("repaired
  // 3 chunks"; empty when it was intact or has none); for damaged, where the
  // loss is ("beyond repair: ..."; empty without recovery data).
  std::string repaired{};
};

// Checks the chosen file, a regular file of either format, against `code`,
// reporting the steps decoding and decompressing to `progress`. Links and
// special files are refused as the roads refuse them; with
// `compatible_refused`, so is a compatible file.
[[nodiscard]] CheckResult check_path(const plat::ChosenFile& fname, const cipher::CodeKey& code,
                                     const cipher::KeyMaterial& keys, replace::Progress& progress,
                                     bool compatible_refused = false);

// What check --scrub found of one file, read through its recovery data
// without the code: its state and size, and the recovery data's report.
enum class ScrubState { intact, repairable, beyond_repair, no_recovery_data, failed, interrupted };
struct ScrubResult {
  ScrubState state = ScrubState::intact;
  uint64_t size = 0;
  cipher::recovery::Report found;
  std::string what;  // for failed
};
// Reads the chosen file's recovery data to its end, writing nothing,
// reporting the step decoding to `progress`.
[[nodiscard]] ScrubResult scrub_path(const plat::ChosenFile& fname, replace::Progress& progress);

}  // namespace quardel
