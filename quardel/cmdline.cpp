// quardel.exe's options: --help, --version, and usage errors with status 2.
#include "quardel/cmdline.h"

#include <cstdlib>

#include "cipher/fingerprint.h"
#include "quardel/entry.h"

namespace quardel {

namespace {

constexpr char kUsage[] = "usage: quardel.exe [--help | --version]\n";

}  // namespace

Request parse_command_line(std::span<const char* const> args) {
  if (args.empty()) return {};
  const std::string first = args[0];
  Request request;
  if (first == "--help" || first == "-h") {
    request.command = Command::help;
  } else if (first == "--version") {
    request.command = Command::version;
  } else {
    return {Command::usage_error, "unknown option or argument '" + first + "'"};
  }
  if (args.size() > 1) {
    return {Command::usage_error, "'" + first + "' takes no further arguments"};
  }
  return request;
}

std::string personal_copy_path() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data) + "/quardel/quardel.exe";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "~") + "/.local/share/quardel/quardel.exe";
}

void print_help(std::FILE* out) {
  std::fputs(kUsage, out);
  std::fprintf(out,
               "\n"
               "Encrypts and decodes files in place with a five-character code, from a\n"
               "full-screen file browser on this terminal (at least 80x25). Without\n"
               "arguments it starts in the current directory; Esc leaves.\n"
               "\n"
               "This program file holds its own key material: files it encrypts can be\n"
               "decoded only by this same file, with the right code. A copy as built is a\n"
               "distribution copy and must first be initialized by quarinit.exe. The\n"
               "quardel command does that for you once and keeps your personal copy in\n"
               "  %s\n"
               "Back that file up and keep the backup private.\n"
               "\n"
               "  --help     show this text\n"
               "  --version  show the version, whether this copy is initialized, and the\n"
               "             fingerprint of its key material (equal copies, equal prints)\n"
               "\n"
               "Exit statuses:\n"
               "  0      left with Esc, or from the not-initialized notice; --help, --version\n"
               "  1      no terminal to run in; or a file being decoded held damaged data, or\n"
               "         the compression could not read or write (that file is unchanged)\n"
               "  2      an unknown option or argument\n"
               "  128+n  ended by signal n (SIGTERM, SIGHUP, SIGINT), after finishing or\n"
               "         rolling back the operation under way\n",
               personal_copy_path().c_str());
}

void print_version(std::FILE* out, const cipher::KeyBlock& block) {
  std::fprintf(out, "quardel.exe %s\n", QUARDEL_VERSION);
  if (distribution_copy(block.mutate)) {
    std::fputs("This is a distribution copy: not initialized.\n", out);
  } else {
    std::fprintf(out, "This copy is initialized; key block fingerprint %s\n",
                 cipher::key_fingerprint(block).c_str());
  }
}

void print_usage_error(std::FILE* out, const std::string& error) {
  std::fprintf(out, "quardel.exe: %s\n%sTry 'quardel.exe --help'.\n", error.c_str(), kUsage);
}

int answer_command_line(const Request& request, const cipher::KeyBlock& block) {
  switch (request.command) {
    case Command::help: print_help(stdout); break;
    case Command::version: print_version(stdout, block); break;
    case Command::usage_error: print_usage_error(stderr, request.error); return 2;
    case Command::screens: break;
  }
  // An answer that could not be written all the way is a failure.
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
}

}  // namespace quardel
