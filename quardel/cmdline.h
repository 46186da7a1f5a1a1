// quardel.exe's command line: what the arguments ask for, and the answers to
// --help, --version and to arguments it does not know. Started without
// arguments the program runs its screens; with a subcommand it works on the
// files named after it without them. The caller does either.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/keyblock.h"
#include "cipher/recovery_data.h"
#include "cipher/write_format.h"

namespace quardel {

// What one command line asks for: the screens, an answer, or a subcommand
// (encrypt, decode, check or recode the files named in `files`).
enum class Command { screens, help, version, usage_error, encrypt, decode, check, recode, repair };

struct Request {
  Command command = Command::screens;
  std::string error;               // for usage_error: what was wrong
  std::vector<std::string> files;  // for a subcommand: its files, in order, at least one
  std::optional<int> code_fd;      // --code-fd N: the code is the first line read from N
                                   // (recode: the old code, then the new one)
  bool quiet = false;              // --quiet: only failures are reported
  bool recursive = false;          // --recursive: a directory's files are worked
  bool force = false;              // encrypt --force: an encrypted file is encrypted again
                                   // (in a pipe: encrypted bytes go to a terminal too)
  // --format F, else the launcher's setting: what encrypt and the screens'
  // roads write, and what recode writes when --format names it. The
  // in-place road takes it from here.
  cipher::WriteFormat format = cipher::WriteFormat::compatible;
  bool format_given = false;  // --format named it (recode: else each file keeps its own)
  // --kdf moderate|sensitive (encrypt, recode): the Argon2id limits of a
  // modern file's key.
  cipher::modern::Params kdf = cipher::modern::kModerate;
  // --allow-compatible (decode, check, recode, the screens): compatible
  // files are read this once though the chosen format is modern.
  bool allow_compatible = false;
  // Whether compatible files are refused: the format chosen (by --format or
  // the setting) is modern, and --allow-compatible was not given.
  [[nodiscard]] bool compatible_refused() const {
    return format == cipher::WriteFormat::modern && !allow_compatible;
  }
  // --stdout, -o FILE, or the file "-" (standard input): the result goes to
  // standard output, or to `output`, and no file is changed in place
  // (quardel/pipe.h).
  bool to_stdout = false;
  // --recovery N (encrypt, recode): a modern file's share of recovery
  // data, in percent; 0 writes none (the header's recovery flag clear).
  unsigned recovery = cipher::recovery::kDefaultShare;
  // check --scrub: each file read through its recovery data, without the
  // code, into a table of their states.
  bool scrub = false;
  // check --records: list the journal's records (quardel/records.h);
  // check --drop-record ID: remove the record ID. Both take no files.
  bool list_records = false;
  std::string drop_record{};
  // -o FILE or --output FILE (encrypt and decode): the file the stream is
  // written to instead of standard output; none for standard output ("-o -").
  std::optional<std::string> output;
};

// The file name that stands for standard input.
inline constexpr char kStandardInput[] = "-";
// The environment variable that gives the format when --format does not.
inline constexpr char kFormatSetting[] = "QUARDEL_FORMAT";

// Whether `request` reads standard input (its one file is "-").
[[nodiscard]] bool reads_standard_input(const Request& request);

// Whether `command` is one of the subcommands that work on files.
[[nodiscard]] bool works_on_files(Command command);

// Reads the arguments after the program name through getopt_long: nothing,
// --help, --version, or a subcommand followed by its options (--code-fd N,
// --quiet or -q, --recursive or -r, --help or -h; encrypt --force or -f;
// encrypt and recode --format F and --kdf K; decode, check and recode
// --allow-compatible; encrypt and decode --stdout and -o FILE or
// --output FILE) and files, in any order; short options bundle ("-rq"), a
// long option's value is joined by '=' or the next argument, long options
// are never abbreviated, and after "--" every argument is a file.
// The screens take --format F and --allow-compatible. Encrypt --stdout or
// -o takes one file, decode's any files; "-" must be the only file of
// encrypt or decode, without --recursive, and check and recode take no "-".
// -o implies --stdout; "-o -" is standard output.
// `format_setting` is kFormatSetting's value (null when unset or empty):
// the format of the screens and encrypt when --format is not given, and
// for every subcommand whether compatible files are refused; an unknown
// name in it is a usage error where it chooses a format to write (the
// screens, encrypt), and ignored by the subcommands that read files. Safe
// to call any number of times: getopt's state is reset for each call.
[[nodiscard]] Request parse_command_line(std::span<const char* const> args,
                                         const char* format_setting = nullptr);

// Where the quardel command keeps the user's personal copy:
// $XDG_DATA_HOME/quardel/quardel.exe, or ~/.local/share/quardel/quardel.exe.
[[nodiscard]] std::string personal_copy_path();

// The name the program was started by, for its messages: the last part of
// argv[0] ("quardel" from the quardel command, "quardel.exe" when the program
// file is run directly), or "quardel.exe" when there is none.
[[nodiscard]] std::string_view program_name(const char* argv0);

// The name the subcommands' messages on stderr begin with ("quardel: ..."):
// set once at start from program_name(), "quardel.exe" until then.
void set_message_name(std::string_view name);
[[nodiscard]] const std::string& message_name();
// Gives the messages "quardel.exe" again, as before set_message_name().
void reset_message_name();

// The answers, written to `out`: the help text, every line within 80
// columns for a program name of up to 11 characters; the version with
// whether `block` is initialized and its fingerprint; a usage error as one
// line, "PROGRAM: ERROR", and the hint "Try 'PROGRAM --help'.".
// `program` is the name from program_name.
void print_help(std::FILE* out, std::string_view program);
void print_version(std::FILE* out, const cipher::KeyBlock& block);
void print_usage_error(std::FILE* out, std::string_view program, const std::string& error);

// Answers a command line that asks for help, the version or is a usage error
// and returns the exit status: 0 for help and version, kUsageStatus for a
// usage error (quardel/exit_status.h).
int answer_command_line(const Request& request, const cipher::KeyBlock& block,
                        std::string_view program);

}  // namespace quardel
