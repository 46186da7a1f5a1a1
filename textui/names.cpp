// Cutting paths and names to their room, and the cp437 view of real names.
#include "textui/names.h"

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/host_entries.h"

namespace textui {
namespace {

constexpr std::string_view kEllipsis = "...";
constexpr std::string_view kNameLabel = "Name \xC4\xC4\x10 ";

// The next UTF-8 character of `text` from `at` (advanced past it), or
// nothing for a byte that starts no valid character (then skipped alone).
std::optional<char32_t> next_utf8(std::string_view text, size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  const int extra = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
  if (extra < 0 || lead > 0xF4 || at + static_cast<size_t>(extra) > text.size()) return std::nullopt;
  char32_t c = lead & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    c = c << 6 | (byte & 0x3F);
    ++at;
  }
  static constexpr char32_t kShortest[] = {0, 0x80, 0x800, 0x10000};
  if (c < kShortest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return c;
}

}  // namespace

std::string left_cut(std::string_view path, int room) {
  const size_t fits = static_cast<size_t>(room > 4 ? room : 4);
  if (path.size() <= fits) return std::string(path);
  return std::string(kEllipsis) + std::string(path.substr(path.size() - (fits - kEllipsis.size())));
}

std::string shown_name(std::string_view real_name, int room) {
  std::string bytes;
  for (size_t at = 0; at < real_name.size();) {
    const auto c = next_utf8(real_name, at);
    const auto byte = c && *c >= 0x20 ? plat::cp437::from_unicode(*c) : std::nullopt;
    bytes.push_back(byte ? static_cast<char>(*byte) : '?');
  }
  const size_t fits = static_cast<size_t>(room > 4 ? room : 4);
  if (bytes.size() <= fits) return bytes;
  return bytes.substr(0, fits - kEllipsis.size()) + std::string(kEllipsis);
}

std::optional<std::string> alias_target(std::string_view dos_path) {
  const size_t slash = dos_path.find_last_of('\\');
  const std::string_view dos_name = slash == std::string_view::npos ? dos_path : dos_path.substr(slash + 1);
  const auto real = dos::real_name(dos_path);
  if (!real || !dos::is_alias(dos_name, *real)) return std::nullopt;
  return real;
}

void name_row(int col, int row, std::string_view real_name, int end) {
  con::move_to(col, row);
  con::write(kNameLabel);
  con::write(shown_name(real_name, end - col - static_cast<int>(kNameLabel.size())));
}

}  // namespace textui
