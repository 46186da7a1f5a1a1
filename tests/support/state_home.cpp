// The journal's temporary home: the environment variable set and put back,
// and the records listed through the host.
#include "tests/support/state_home.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>

namespace test_support {

StateHome::StateHome() {
  if (const char* was = ::getenv("XDG_STATE_HOME")) before_ = was;
  ::setenv("XDG_STATE_HOME", dir_.path().c_str(), 1);
}

StateHome::~StateHome() {
  if (before_) {
    ::setenv("XDG_STATE_HOME", before_->c_str(), 1);
  } else {
    ::unsetenv("XDG_STATE_HOME");
  }
}

std::vector<std::string> StateHome::records() const {
  std::vector<std::string> names;
  if (!std::filesystem::exists(journal())) return names;
  for (const auto& entry : std::filesystem::directory_iterator(journal())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void StateHome::forget_journal() const { std::filesystem::remove_all(journal()); }

}  // namespace test_support
