// quardel.exe's command line: the options, the subcommands and their
// options, --help, --version, and usage errors with status 2.
#include "quardel/cmdline.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "cipher/fingerprint.h"
#include "cipher/keyblock.h"

namespace quardel {

namespace {

// The usage lines, naming the program as it was started: "quardel" through
// the quardel command, "quardel.exe" when the program file is run directly.
void print_usage(std::FILE* out, std::string_view program) {
  const int width = static_cast<int>(program.size());
  const std::string pad(program.size(), ' ');
  std::fprintf(out,
               "usage: %.*s [--help | --version]\n"
               "       %.*s encrypt|decode|check|recode [--code-fd N] [--quiet] [--recursive]\n"
               "       %s [--] FILE...       (encrypt also takes --force; encrypt and\n"
               "       %s                    recode take --format modern|compatible\n"
               "       %s                    and --recovery N%%)\n"
               "       %.*s repair [--quiet] [--recursive] [--] FILE...\n"
               "       %.*s check --scrub [--quiet] [--recursive] [--] FILE...\n"
               "       %.*s [--format modern|compatible]\n"
               "       %.*s encrypt [--format modern|compatible] [--force] --stdout FILE | -\n"
               "       %.*s decode --stdout FILE... | -\n",
               width, program.data(), width, program.data(), pad.c_str(), pad.c_str(), pad.c_str(), width,
               program.data(), width, program.data(), width, program.data(), width, program.data(), width,
               program.data());
}

std::optional<Command> subcommand_named(std::string_view word) {
  if (word == "encrypt") return Command::encrypt;
  if (word == "decode") return Command::decode;
  if (word == "check") return Command::check;
  if (word == "recode") return Command::recode;
  if (word == "repair") return Command::repair;
  return std::nullopt;
}

// A file descriptor number: decimal digits only, within int.
std::optional<int> descriptor_number(std::string_view text) {
  int fd = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || fd < 0) {
    return std::nullopt;
  }
  return fd;
}

Request usage_error(std::string error) {
  return {Command::usage_error, std::move(error), {}, {}, false};
}

// Whether a subcommand writes new encrypted files, in the chosen format.
bool writes_new_files(Command command) { return command == Command::encrypt || command == Command::recode; }

bool is_format_option(std::string_view arg) { return arg == "--format" || arg.starts_with("--format="); }
bool is_recovery_option(std::string_view arg) { return arg == "--recovery" || arg.starts_with("--recovery="); }

// Reads --recovery's value at args[k] ("5", "5%", 0 to
// cipher::recovery::kMostShare) into `request`, moving k past it; the usage
// error when it is missing or out of range.
std::optional<std::string> take_recovery(std::span<const char* const> args, size_t& k, Request& request) {
  const std::string_view arg = args[k];
  std::string_view value;
  if (arg == "--recovery") {
    if (k + 1 == args.size()) return "--recovery needs a share in percent";
    value = args[++k];
  } else {
    value = arg.substr(std::string_view("--recovery=").size());
  }
  std::string_view digits = value;
  if (digits.ends_with("%")) digits.remove_suffix(1);
  unsigned share = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), share);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
      share > cipher::recovery::kMostShare) {
    return "--recovery takes a share of 0 to " + std::to_string(cipher::recovery::kMostShare) + " percent, not '" +
           std::string(value) + "'";
  }
  request.recovery = share;
  return std::nullopt;
}

// Reads --format's value at args[k] (the next argument when not joined with
// '=') into `request`, moving k past it; the usage error when it is missing
// or names no format.
std::optional<std::string> take_format(std::span<const char* const> args, size_t& k, Request& request) {
  const std::string_view arg = args[k];
  std::string_view value;
  if (arg == "--format") {
    if (k + 1 == args.size()) return "--format needs modern or compatible";
    value = args[++k];
  } else {
    value = arg.substr(std::string_view("--format=").size());
  }
  const std::optional<cipher::WriteFormat> format = cipher::write_format_named(value);
  if (!format) return "--format takes modern or compatible, not '" + std::string(value) + "'";
  request.format = *format;
  return std::nullopt;
}

// The launcher's setting as the format of a request that did not name one;
// the usage error when it names no format.
Request with_format_setting(Request request, const char* setting) {
  if (setting == nullptr || setting[0] == 0) return request;
  const std::optional<cipher::WriteFormat> format = cipher::write_format_named(setting);
  if (!format) {
    return usage_error(std::string(kFormatSetting) + " takes modern or compatible, not '" + setting + "'");
  }
  request.format = *format;
  return request;
}

// The rules of the pipes: "-" alone and not walked, never for check or
// recode (which work on files in place only); --stdout of encrypt with one
// file. "" when the request keeps them.
std::string pipe_problem(Request& request, const std::string& name) {
  const bool stdin_named =
      std::find(request.files.begin(), request.files.end(), kStandardInput) != request.files.end();
  if (stdin_named) {
    if (request.command == Command::check || request.command == Command::recode ||
        request.command == Command::repair) {
      return name + " reads files only, not standard input ('-')";
    }
    if (request.files.size() > 1) return "'-' (standard input) must be the only file";
    if (request.recursive) return "--recursive does not take '-' (standard input)";
    if (request.code_fd == 0) return "the code cannot come from standard input when '-' reads it";
    request.to_stdout = true;
  }
  if (request.to_stdout && request.command == Command::encrypt &&
      (request.files.size() > 1 || request.recursive)) {
    return name + " --stdout takes one file, not --recursive";
  }
  return {};
}

// Reads a subcommand's arguments into `request`; a usage error on the first
// argument it cannot take.
Request parse_subcommand(Request request, std::span<const char* const> args, const char* format_setting) {
  const std::string name = request.command == Command::encrypt   ? "encrypt"
                           : request.command == Command::decode ? "decode"
                           : request.command == Command::recode ? "recode"
                           : request.command == Command::repair ? "repair"
                                                                : "check";
  bool options_end = false;
  bool format_given = false;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string_view arg = args[k];
    if (options_end || arg == "-" || !arg.starts_with("-")) {
      request.files.emplace_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "--quiet" || arg == "-q") {
      request.quiet = true;
    } else if (arg == "--recursive" || arg == "-r") {
      request.recursive = true;
    } else if ((arg == "--force" || arg == "-f") && request.command == Command::encrypt) {
      request.force = true;
    } else if (arg == "--stdout" && (request.command == Command::encrypt || request.command == Command::decode)) {
      request.to_stdout = true;
    } else if (is_format_option(arg) && writes_new_files(request.command)) {
      if (std::optional<std::string> error = take_format(args, k, request)) return usage_error(*error);
      format_given = true;
    } else if (is_recovery_option(arg) && writes_new_files(request.command)) {
      if (std::optional<std::string> error = take_recovery(args, k, request)) return usage_error(*error);
    } else if (arg == "--scrub" && request.command == Command::check) {
      request.scrub = true;
    } else if (arg == "--help" || arg == "-h") {
      return {Command::help, {}, {}, {}, false};
    } else if (arg == "--code-fd" || arg.starts_with("--code-fd=")) {
      std::string_view value;
      if (arg == "--code-fd") {
        if (k + 1 == args.size()) return usage_error("--code-fd needs a file descriptor number");
        value = args[++k];
      } else {
        value = arg.substr(std::string_view("--code-fd=").size());
      }
      request.code_fd = descriptor_number(value);
      if (!request.code_fd) {
        return usage_error("--code-fd takes a file descriptor number, not '" + std::string(value) + "'");
      }
    } else {
      return usage_error("unknown option '" + std::string(arg) + "' for " + name);
    }
  }
  if (request.files.empty()) return usage_error(name + " needs at least one file");
  if (const std::string problem = pipe_problem(request, name); !problem.empty()) return usage_error(problem);
  if (request.scrub && request.code_fd) return usage_error("check --scrub reads no code: it takes no --code-fd");
  if (request.command == Command::repair && request.code_fd) {
    return usage_error("repair reads no code: it takes no --code-fd");
  }
  if (!writes_new_files(request.command) || format_given) return request;
  return with_format_setting(std::move(request), format_setting);
}

// The screens' arguments: --format F alone, or nothing.
Request parse_screens(std::span<const char* const> args) {
  Request request;
  size_t k = 0;
  if (std::optional<std::string> error = take_format(args, k, request)) return usage_error(*error);
  if (k + 1 < args.size()) return usage_error("--format takes no further arguments");
  return request;
}

}  // namespace

bool works_on_files(Command command) {
  return command == Command::encrypt || command == Command::decode || command == Command::check ||
         command == Command::recode || command == Command::repair;
}

bool reads_standard_input(const Request& request) {
  return request.files.size() == 1 && request.files[0] == kStandardInput;
}

Request parse_command_line(std::span<const char* const> args, const char* format_setting) {
  if (args.empty()) return with_format_setting({}, format_setting);
  const std::string first = args[0];
  if (const std::optional<Command> sub = subcommand_named(first)) {
    return parse_subcommand({*sub, {}, {}, {}, false}, args.subspan(1), format_setting);
  }
  if (is_format_option(first)) return parse_screens(args);
  Request request;
  if (first == "--help" || first == "-h") {
    request.command = Command::help;
  } else if (first == "--version") {
    request.command = Command::version;
  } else {
    return usage_error("unknown option or argument '" + first + "'");
  }
  if (args.size() > 1) return usage_error("'" + first + "' takes no further arguments");
  return request;
}

std::string personal_copy_path() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data) + "/quardel/quardel.exe";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "~") + "/.local/share/quardel/quardel.exe";
}

namespace {
std::string g_message_name = "quardel.exe";
}  // namespace

void set_message_name(std::string_view name) { g_message_name = name; }

const std::string& message_name() { return g_message_name; }

std::string_view program_name(const char* argv0) {
  std::string_view name = argv0 != nullptr ? argv0 : "";
  name = name.substr(name.find_last_of('/') + 1);  // npos + 1 is 0: the whole name
  return name.empty() ? "quardel.exe" : name;
}

void print_help(std::FILE* out, std::string_view program) {
  print_usage(out, program);
  std::fprintf(out,
               "\n"
               "Encrypts and decodes files in place with a five-character code, from a\n"
               "full-screen file browser on this terminal (at least 80x25). Without\n"
               "arguments it starts in the current directory; Esc leaves.\n"
               "\n"
               "From the command line, without the screens:\n"
               "  encrypt FILE...  encrypts each file in place\n"
               "  decode FILE...   decodes each file in place\n"
               "  check FILE...    deciphers and expands each file in memory only and says\n"
               "                   whether the code is right and the file whole; changes\n"
               "                   nothing\n"
               "  recode FILE...   changes the code of each encrypted file in one pass, its\n"
               "                   plain text never on disk; the result is what encrypting\n"
               "                   the plain text with the new code gives\n"
               "  repair FILE...   rebuilds the damaged parts of each modern file from its\n"
               "                   recovery data, in place, without the code, and says\n"
               "                   whether it was intact, repaired or beyond repair\n"
               "  check --scrub FILE...  reads each file's recovery data, without the code,\n"
               "                   and lists each file as intact, repairable or beyond\n"
               "                   repair, with a summary line\n"
               "The code is asked on the terminal without echo (twice to encrypt; recode\n"
               "asks the old code once and the new code twice), or read as the first line\n"
               "of file descriptor N with --code-fd N (recode: the old code on the first\n"
               "line, the new code on the second); never give it as an argument. Each file goes through the same safe road as in the screens;\n"
               "one file's failure leaves it unchanged and the others go on. What happened\n"
               "to each file goes to stderr; --quiet keeps only the failures. A file\n"
               "already encrypted is not encrypted again, a file named twice is worked\n"
               "once, and this program's file and your personal copy are never touched.\n"
               "\"wrong code\" also means the file may come from another copy of Quardel:\n"
               "the two look the same.\n"
               "\n"
               "In a pipe, nothing on disk is created or changed:\n"
               "  decode --stdout FILE...  decodes each file to standard output, after its\n"
               "                   code is found right (a wrong code or a file not encrypted\n"
               "                   is told on stderr, and nothing of it is written)\n"
               "  encrypt -        encrypts standard input to standard output\n"
               "  encrypt --stdout FILE   encrypts FILE to standard output\n"
               "  decode -         decodes standard input (either format) to standard output\n"
               "The code then comes from the terminal or --code-fd, never from standard\n"
               "input, and only failures are told. Encrypted bytes are not written to a\n"
               "terminal unless --force. A stream that ends early, is damaged, or (modern\n"
               "format) fails its authentication ends with \"the output is incomplete\" and\n"
               "status 1: what was written to standard output by then stays written. A\n"
               "file named \"-\" is given as ./-.\n"
               "\n"
               "New files are written in the compatible format, which the screens have\n"
               "always written, or in the modern format (authenticated, its key drawn from\n"
               "the code by Argon2id) with --format modern, or when the environment\n"
               "variable QUARDEL_FORMAT is \"modern\". decode, check and recode read either\n"
               "format; recode writes the chosen one, so recode --format modern moves files\n"
               "to the modern format. A modern file that was changed in any way is refused\n"
               "as damaged, unless its recovery data rebuilds it: a modern file carries\n"
               "recovery data of 5 %% of its size (--recovery N%%; 0 writes none), from which\n"
               "decode, check and repair rebuild bad sectors, flipped bits and a cut end\n"
               "as far as it reaches (\"repaired 3 chunks\").\n"
               "\n"
               "This program file holds its own key material: files it encrypts can be\n"
               "decoded only by this same file, with the right code. A copy as built is a\n"
               "distribution copy and must first be initialized by its initializer,\n"
               "quarinit.exe. The quardel command does that for you once and keeps your\n"
               "personal copy in\n"
               "  %s\n"
               "Back that file up and keep the backup private. Run as 'quardel', this\n"
               "program is your personal copy.\n"
               "\n"
               "  --help       show this text\n"
               "  --version    show the version, whether this copy is initialized, and the\n"
               "               fingerprint of its key material (equal copies, equal prints)\n"
               "  --code-fd N  read the code from file descriptor N\n"
               "  --quiet, -q  report only failures\n"
               "  --recursive, -r\n"
               "               work on every regular file in a directory named, in name\n"
               "               order, without following symbolic links or entering other\n"
               "               file systems; hidden names and Quardel's temporaries are\n"
               "               passed by, files already encrypted (encrypt) or not\n"
               "               encrypted (decode, check) are skipped, and a last line\n"
               "               counts what was done, skipped and failed\n"
               "  --force, -f  (encrypt) encrypt a file that is already encrypted again\n"
               "               (in a pipe: write encrypted bytes to a terminal too)\n"
               "  --stdout     (encrypt, decode) write the result to standard output\n"
               "  --recovery N%%\n"
               "               (encrypt, recode) a modern file's recovery data, in percent of\n"
               "               its size, 0 to 100; 0 writes none (version 1); by default 5\n"
               "  --scrub      (check) read each file's recovery data only, without the\n"
               "               code; status 1 when any file is beyond repair\n"
               "  --format modern|compatible\n"
               "               (encrypt, and starting the screens) the format new files are\n"
               "               written in; by default $QUARDEL_FORMAT, else compatible. The\n"
               "               modern format is authenticated and the one to use for secrets;\n"
               "               decoding tells either format by its signature\n"
               "\n"
               "Exit statuses:\n"
               "  0      left with Esc, or from the not-initialized notice; --help, --version;\n"
               "         a subcommand whose every file succeeded\n"
               "  1      no terminal to run in; or a file being decoded held damaged data, or\n"
               "         the compression could not read or write (that file is unchanged);\n"
               "         a subcommand: any file failed, no code could be read or it was\n"
               "         refused, or this copy is not initialized\n"
               "  2      an unknown option or argument\n"
               "  128+n  ended by signal n (SIGTERM, SIGHUP, SIGINT), after finishing or\n"
               "         rolling back the operation under way\n",
               personal_copy_path().c_str());
}

void print_version(std::FILE* out, const cipher::KeyBlock& block) {
  std::fprintf(out, "quardel.exe %s\n", QUARDEL_VERSION);
  if (cipher::holds_sentinel(block.mutate)) {
    std::fputs("This is a distribution copy: not initialized.\n", out);
  } else {
    std::fprintf(out, "This copy is initialized; key block fingerprint %s\n",
                 cipher::key_fingerprint(block).c_str());
  }
}

void print_usage_error(std::FILE* out, std::string_view program, const std::string& error) {
  const int width = static_cast<int>(program.size());
  std::fprintf(out, "%.*s: %s\n", width, program.data(), error.c_str());
  print_usage(out, program);
  std::fprintf(out, "Try '%.*s --help'.\n", width, program.data());
}

int answer_command_line(const Request& request, const cipher::KeyBlock& block,
                        std::string_view program) {
  switch (request.command) {
    case Command::help: print_help(stdout, program); break;
    case Command::version: print_version(stdout, block); break;
    case Command::usage_error: print_usage_error(stderr, program, request.error); return 2;
    case Command::screens:
    case Command::encrypt:
    case Command::decode:
    case Command::check:
    case Command::recode:
    case Command::repair: break;
  }
  // An answer that could not be written all the way is a failure.
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
}

}  // namespace quardel
