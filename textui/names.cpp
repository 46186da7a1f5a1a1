// Cutting paths and names to their room, and the cp437 view of real names.
#include "textui/names.h"

#include "platform/console.h"
#include "platform/cp437.h"

namespace textui {
namespace {

// Fits paths and names into a given number of screen cells, the dots included: paths lose their
// front, names their tail. Names become cp437 first, so a byte counts as one cell.
constexpr std::string_view kEllipsis = "...";
constexpr std::string_view kNameLabel = "Name \xC4\xC4\x10 ";

}  // namespace

std::string left_cut(std::string_view path, int room) {
  // A room below 4 counts as 4, which keeps one character beside the dots and the subtraction
  // below from wrapping.
  const size_t fits = static_cast<size_t>(room > 4 ? room : 4);
  if (path.size() <= fits) return std::string(path);
  return std::string(kEllipsis) + std::string(path.substr(path.size() - (fits - kEllipsis.size())));
}

std::string path_line(std::string_view label, std::string_view path, int col, int last) {
  const int room = last - col + 1 - static_cast<int>(label.size());
  return std::string(label) + left_cut(path, room);
}

std::string shown_name(std::string_view real_name, int room) {
  const std::string bytes = plat::cp437::from_utf8(real_name);
  const size_t fits = static_cast<size_t>(room > 4 ? room : 4);
  if (bytes.size() <= fits) return bytes;
  return bytes.substr(0, fits - kEllipsis.size()) + std::string(kEllipsis);
}

void name_row(int col, int row, std::string_view real_name, int end) {
  con::move_to(col, row);
  con::write(kNameLabel);
  // `end` is exclusive: col 7 and end 81 leave 81 - 7 - 9 = 65 cells, columns 16 to 80.
  con::write(shown_name(real_name, end - col - static_cast<int>(kNameLabel.size())));
}

}  // namespace textui
