// quarinit.exe's command line: any argument at all means no initializing;
// --help and --version are answered, anything else is a usage error.
#pragma once

#include <span>
#include <string_view>

namespace quarinit {

// Whether the program was started without arguments, the only way it
// initializes anything.
[[nodiscard]] inline bool initializes(std::span<const char* const> args) { return args.empty(); }

// Answers a non-empty command line without touching any file: the help text
// or the version on stdout with status 0, or the usage on stderr with 2.
// `program` names the program in the usage line: argv[0]'s last part.
int answer_command_line(std::string_view program, std::span<const char* const> args);

}  // namespace quarinit
