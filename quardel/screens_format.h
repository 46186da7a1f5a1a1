// The format the screens' roads write new files in: chosen once as the
// program starts (--format, or the launcher's setting) and read by the road
// that encrypts in place.
#pragma once

#include "cipher/write_format.h"

namespace quardel {

// Keeps `format` for the screens; compatible until it is set.
void set_screens_format(cipher::WriteFormat format);
[[nodiscard]] cipher::WriteFormat screens_format();

}  // namespace quardel
