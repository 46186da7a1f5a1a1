// Fuzz target: an arbitrary argument list (the input split at its zero
// bytes) as the program's command line, read with the format setting unset,
// naming a format and naming none. Every list must be read without a fault
// into a request whose parts agree: a usage error says what was wrong, a
// subcommand has files, and the options are set only for a subcommand,
// --force only for encrypt; the result goes to standard output only for
// encrypt and decode, "-" is then the only file, never walked and never
// with the code on descriptor 0, and encrypt sends one file only; a file
// named for the stream (-o) only with a stream, never empty; a format
// other than the default is only for encrypt, recode and the screens, and
// the setting changes nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "quardel/cmdline.h"

namespace {

using quardel::Command;

// Whether the parts of a subcommand's request agree.
bool subcommand_agrees(const quardel::Request& r) {
  if (r.files.empty()) return false;
  if (r.force && r.command != Command::encrypt) return false;
  const bool writes = r.command == Command::encrypt || r.command == Command::recode;
  if (r.format != cipher::WriteFormat::compatible && !writes) return false;
  if (r.to_stdout && (r.command == Command::check || r.command == Command::recode)) return false;
  if (r.to_stdout && r.command == Command::encrypt && (r.files.size() != 1 || r.recursive)) return false;
  if (r.output && (!r.to_stdout || r.output->empty() || *r.output == quardel::kStandardInput)) return false;
  for (const std::string& file : r.files) {
    if (file != quardel::kStandardInput) continue;
    if (r.files.size() != 1 || !r.to_stdout || r.recursive || r.code_fd == 0) return false;
  }
  return true;
}

// Whether the parts of any request agree.
bool agrees(const quardel::Request& r) {
  if ((r.command == Command::usage_error) == r.error.empty()) return false;
  if (quardel::works_on_files(r.command)) return subcommand_agrees(r);
  if (!r.files.empty() || r.quiet || r.recursive || r.force || r.code_fd || r.to_stdout || r.output) return false;
  return r.format == cipher::WriteFormat::compatible || r.command == Command::screens;
}

}  // namespace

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
  const quardel::Request unset = quardel::parse_command_line(args);
  const quardel::Request modern = quardel::parse_command_line(args, "modern");
  const quardel::Request unknown = quardel::parse_command_line(args, "bogus");
  if (!agrees(unset) || !agrees(modern) || !agrees(unknown)) std::abort();
  // The setting decides only the format of encrypt, recode and the screens,
  // and an unknown one is a usage error there alone.
  const bool takes_format = unset.command == Command::encrypt || unset.command == Command::recode ||
                            unset.command == Command::screens;
  if (modern.command != unset.command || modern.files != unset.files || modern.to_stdout != unset.to_stdout ||
      modern.output != unset.output) {
    std::abort();
  }
  if (!takes_format && (unknown.command != unset.command || modern.format != unset.format)) std::abort();
  if (takes_format && unknown.command != Command::usage_error && unknown.format != unset.format) std::abort();
  return 0;
}
