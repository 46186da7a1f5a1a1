// The chosen format: the command line's choice, or QUARDEL_FORMAT's.
#include "quardel/format_choice.h"

#include <cctype>
#include <cstdlib>

namespace quardel {
namespace {

std::optional<cipher::FileFormat> chosen;

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (std::tolower(static_cast<unsigned char>(a[k])) != b[k]) return false;
  }
  return true;
}

}  // namespace

std::optional<cipher::FileFormat> format_named(std::string_view name) {
  if (same_word(name, "modern")) return cipher::FileFormat::modern;
  if (same_word(name, "compatible")) return cipher::FileFormat::compatible;
  return std::nullopt;
}

cipher::FileFormat chosen_format() {
  if (chosen) return *chosen;
  const char* variable = std::getenv("QUARDEL_FORMAT");
  const std::optional<cipher::FileFormat> named = variable != nullptr ? format_named(variable) : std::nullopt;
  return named.value_or(cipher::FileFormat::compatible);
}

void choose_format(cipher::FileFormat format) { chosen = format; }

void forget_format_choice() { chosen.reset(); }

std::string format_note() {
  return chosen_format() == cipher::FileFormat::modern ? "Format \xC4\xC4\x10 modern" : "";
}

}  // namespace quardel
