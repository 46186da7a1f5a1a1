// The screens' chosen format, in one place.
#include "quardel/screens_format.h"

namespace quardel {
namespace {

cipher::WriteFormat g_screens_format = cipher::WriteFormat::compatible;

}  // namespace

void set_screens_format(cipher::WriteFormat format) { g_screens_format = format; }

cipher::WriteFormat screens_format() { return g_screens_format; }

}  // namespace quardel
