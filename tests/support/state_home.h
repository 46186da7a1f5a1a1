// The roads' journal pointed at a temporary directory for a test's life:
// XDG_STATE_HOME set to a fresh directory, and put back as it was after.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace test_support {

class StateHome {
 public:
  // Creates the directory and sets XDG_STATE_HOME to it.
  StateHome();
  // Puts XDG_STATE_HOME back (or unsets it, if it was unset), then removes
  // the directory.
  ~StateHome();
  StateHome(const StateHome&) = delete;
  StateHome& operator=(const StateHome&) = delete;

  [[nodiscard]] const std::string& path() const { return dir_.path(); }
  // The journal's directory, and the names of the records in it, sorted
  // (none while the directory does not exist).
  [[nodiscard]] std::string journal() const { return dir_ / "quardel"; }
  [[nodiscard]] std::vector<std::string> records() const;
  // Removes the journal's directory, so that the next road makes it again
  // and every run of a road makes the same file operations.
  void forget_journal() const;

 private:
  TempDir dir_;
  std::optional<std::string> before_;
};

}  // namespace test_support
