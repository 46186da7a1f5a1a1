// quardel.exe check --records and check --drop-record ID: the journal's
// records as the user sees them, and the removal of one the user has dealt
// with.
#pragma once

#include <cstdio>

#include "quardel/cmdline.h"

namespace quardel {

// Whether `request` asks for the records rather than for files to check.
[[nodiscard]] bool asks_for_records(const Request& request);

// Lists the records on `out`, a line each ("ID kept: what it holds"), with
// the command that drops one after them; or removes the record
// request.drop_record and says on `out` what it held. A failure goes to
// `err` as "quardel: ..." (message_name()). Returns the exit status: 0, or 1
// when the journal could not be read or the record could not be dropped.
int answer_records(const Request& request, std::FILE* out, std::FILE* err);

}  // namespace quardel
