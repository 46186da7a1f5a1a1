// How the key block helpers speak to the user: as the quardel command, each
// line within 80 columns.
#pragma once

#include <string>

namespace tools {

// `text` as lines of at most 80 columns, each starting "quardel: " and
// ending with a line end, broken between words.
inline std::string message_lines(const std::string& text) {
  constexpr size_t kWidth = 80;
  const std::string prefix = "quardel: ";
  std::string out;
  std::string line = prefix;
  size_t i = 0;
  while (i < text.size()) {
    const size_t space = text.find(' ', i);
    const size_t end = space == std::string::npos ? text.size() : space;
    const std::string word = text.substr(i, end - i);
    if (line.size() > prefix.size() && line.size() + 1 + word.size() > kWidth) {
      out += line + "\n";
      line = prefix;
    }
    if (line.size() > prefix.size()) line += ' ';
    line += word;
    i = end + 1;
  }
  return out + line + "\n";
}

}  // namespace tools
