// The chosen file of a DOS path for the screens' tests: resolved as the
// pipeline resolves the browser's pick, or, for a path that no file holds,
// a chosen file that only names it (no host path), as a pick whose file has
// gone meanwhile.
#pragma once

#include <string_view>

#include "platform/chosen_file.h"

namespace test_support {

inline plat::ChosenFile chosen_file(std::string_view dos_path) {
  plat::Result<plat::ChosenFile> chosen = plat::choose_dos_path(dos_path);
  if (chosen) return *chosen;
  plat::ChosenFile named;
  named.shown = dos_path;
  named.shown_dir = dos_path.substr(0, dos_path.find_last_of("\\:") + 1);
  return named;
}

}  // namespace test_support
