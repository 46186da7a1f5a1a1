// quardel.exe's command line: what the arguments ask for, and the answers to
// --help, --version and to arguments it does not know. Started without
// arguments the program runs its screens; the caller does that.
#pragma once

#include <cstdio>
#include <span>
#include <string>

#include "cipher/keyblock.h"

namespace quardel {

// What one command line asks for. New subcommands join the enum and carry
// their operands in `operands`.
enum class Command { screens, help, version, usage_error };

struct Request {
  Command command = Command::screens;
  std::string error;                  // for usage_error: what was wrong
};

// Reads the arguments after the program name.
[[nodiscard]] Request parse_command_line(std::span<const char* const> args);

// Where the quardel command keeps the user's personal copy:
// $XDG_DATA_HOME/quardel/quardel.exe, or ~/.local/share/quardel/quardel.exe.
[[nodiscard]] std::string personal_copy_path();

// The answers, written to `out`: the help text; the version with whether
// `block` is initialized and its fingerprint; the usage line after `error`.
void print_help(std::FILE* out);
void print_version(std::FILE* out, const cipher::KeyBlock& block);
void print_usage_error(std::FILE* out, const std::string& error);

// Answers a command line other than `screens` and returns the exit status:
// 0 for help and version, 2 for a usage error.
int answer_command_line(const Request& request, const cipher::KeyBlock& block);

}  // namespace quardel
