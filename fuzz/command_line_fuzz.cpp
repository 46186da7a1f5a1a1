// Fuzz target: an arbitrary argument list (the input split at its zero
// bytes) as the program's command line. Every list must be read without a
// fault into a request whose parts agree: a usage error says what was
// wrong, a subcommand has files, and the options are set only for a
// subcommand, --force only for encrypt.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "quardel/cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1);
  for (size_t k = 0; k < size; ++k) {
    if (data[k] == 0) {
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[k]);
    }
  }
  if (size == 0) words.clear();
  std::vector<const char*> args;
  for (const std::string& word : words) args.push_back(word.c_str());
  const quardel::Request request = quardel::parse_command_line(args);
  const bool usage_error = request.command == quardel::Command::usage_error;
  if (usage_error == request.error.empty()) std::abort();
  if (quardel::works_on_files(request.command)) {
    if (request.files.empty()) std::abort();
    if (request.force && request.command != quardel::Command::encrypt) std::abort();
    return 0;
  }
  if (!request.files.empty() || request.quiet || request.recursive || request.force || request.code_fd) {
    std::abort();
  }
  return 0;
}
