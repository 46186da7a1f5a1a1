// Temporary DOS drives: their directories, their mapping and the helpers
// that fill and read them through the host, not through the DOS view.
#include "tests/support/temp_drives.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/dos.h"

namespace test_support {

namespace fs = std::filesystem;

// The first of `letters` is the drive that host, write, read and names work on. Empty `letters`
// make it 'C' with no directory behind it, so those calls then throw std::out_of_range from root.
TempDrives::TempDrives(std::string_view letters, const std::string& parent)
    : first_(letters.empty() ? 'C' : letters.front()) {
  std::vector<dos::DriveMapping> mappings;
  for (char letter : letters) {
    // Built in place because a TempDir can't be copied or moved. For a letter already in the map,
    // as in "CC", try_emplace creates no second directory and `fresh` is false.
    const auto [at, fresh] = parent.empty() ? roots_.try_emplace(letter) : roots_.try_emplace(letter, parent);
    if (!fresh) throw std::invalid_argument("drive letter given twice: " + std::string(1, letter));
    mappings.push_back({letter, at->second.path(), ""});
  }
  // A constructor that throws never gets its destructor run, so the default drives are put back
  // here; the directories go with roots_.
  if (!dos::map_drives(std::move(mappings))) {
    (void)dos::map_default_drives();
    throw std::runtime_error("cannot map the temporary drives " + std::string(letters));
  }
}

// The body runs before roots_ is destroyed, so the remapping comes before the directories are
// removed.
TempDrives::~TempDrives() { (void)dos::map_default_drives(); }

fs::path TempDrives::root(char letter) const { return roots_.at(letter).path(); }

fs::path TempDrives::host(const std::string& relative) const { return root(first_) / relative; }

void TempDrives::file(char letter, const std::string& relative, size_t size) const {
  // Opening creates no directories: a missing parent sets the stream's fail state and ends in the
  // throw below.
  std::ofstream out(root(letter) / relative, std::ios::binary);
  out << std::string(size, 'x');
  if (!out) throw std::runtime_error("cannot create " + relative);
}

void TempDrives::dir(char letter, const std::string& relative) const {
  fs::create_directories(root(letter) / relative);
}

void TempDrives::write(const std::string& relative, std::span<const uint8_t> bytes) const {
  std::ofstream out(host(relative), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + relative);
}

std::vector<uint8_t> TempDrives::read(const std::string& relative) const {
  std::ifstream in(host(relative), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + relative);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> TempDrives::names() const {
  std::vector<std::string> found;
  // Directory order is unspecified, hence the sort; subdirectories are listed too, under their
  // host names.
  for (const auto& entry : fs::directory_iterator(root(first_))) found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace test_support
