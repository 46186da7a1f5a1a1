// Test drives over temporary host directories.
#include "tests/textui/support/temp_drives.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/dos.h"

namespace textui_test {

namespace fs = std::filesystem;

// Gives a test its own DOS drives: every letter gets a directory of that name under base_, and all
// are mapped in one call, in the order given. The mapping, file() and dir() share root() for their
// paths. The destructor restores the default drives before base_ is destroyed.
TempDrives::TempDrives(const std::string& letters) : letters_(letters) {
  std::vector<dos::DriveMapping> mappings;
  for (char letter : letters_) {
    fs::create_directory(root(letter));
    mappings.push_back({letter, root(letter), ""});
  }
  dos::map_drives(std::move(mappings));
}

TempDrives::~TempDrives() { dos::map_default_drives(); }

std::string TempDrives::root(char letter) const { return base_ / std::string(1, letter); }

void TempDrives::file(char letter, const std::string& relative, size_t size) const {
  // Opening a stream creates no directories, so a nested path needs dir() first.
  std::ofstream out(root(letter) + "/" + relative, std::ios::binary);
  if (!out) throw std::runtime_error("cannot create " + relative);
  out << std::string(size, 'x');
}

void TempDrives::dir(char letter, const std::string& relative) const {
  fs::create_directories(root(letter) + "/" + relative);
}

}  // namespace textui_test
