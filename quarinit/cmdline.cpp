// quarinit.exe's options: --help, --version, and usage errors with status 2.
#include "quarinit/cmdline.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "quarinit/keyblock_offsets.h"

namespace quarinit {

namespace {

// The usage line, naming the program by the name it was started with.
void print_usage(std::FILE* out, std::string_view program) {
  // A string_view need not end in a null byte, so its length is passed as the precision, which
  // printf takes as an int.
  std::fprintf(out, "usage: %.*s [--help | --version]\n", static_cast<int>(program.size()),
               program.data());
}

void print_help(std::string_view program) {
  print_usage(stdout, program);
  // fputs takes the text literally, so a percent sign added to it needs no doubling. The adjacent
  // literals join into one string.
  std::fputs(
      "\n"
      "Run without arguments in a directory that holds a distribution copy of\n"
      "quardel.exe, it writes fresh random key material into that file, once,\n"
      "which makes it your own copy: files it encrypts can be decoded only by it.\n"
      "It refuses a copy that is already initialized and leaves it unchanged.\n"
      "Given any argument it writes nothing.\n"
      "\n"
      "You need not run it yourself: the quardel command runs it on first use\n"
      "and keeps your personal copy in\n"
      "${XDG_DATA_HOME:-~/.local/share}/quardel/quardel.exe; 'quardel --new-copy'\n"
      "makes a new one. Read README!.NOW before you initialize a copy by hand.\n"
      "\n"
      "  --help     show this text\n"
      "  --version  show the version and where it writes the key block\n"
      "\n"
      "Exit statuses:\n"
      "  0  initialized, or refused an already-initialized copy; --help, --version\n"
      "  1  no quardel.exe could be found or opened in the current directory, or\n"
      "     the key block could not be written\n"
      "  2  an unknown option or argument\n",
      stdout);
}

// Both offsets are printed with %ld, so they must stay of type long or the format must change with
// them.
void print_version() {
  std::printf("quarinit.exe %s\nkey block at file offsets %ld (check phrase) and %ld (table)\n",
              QUARDEL_VERSION, kCheckOffset, kMutateOffset);
}

}  // namespace

// `args` must leave out the program's name, since args[0] is taken as the first option. An empty
// `args` is a usage error here as well, reported as ''.
int answer_command_line(std::string_view program, std::span<const char* const> args) {
  // The empty case is tested first because args[0] may not be read from an empty span. Copying
  // into a std::string makes the comparisons below compare text, not pointers.
  const std::string first = args.empty() ? "" : args[0];
  const bool help = first == "--help" || first == "-h";
  const bool version = first == "--version";
  // For "--help x" the first argument is known, so the blame falls on "x"; for "x --help" it falls
  // on "x" as the first. "--help --version" is refused too, naming "--version".
  if (args.size() != 1 || (!help && !version)) {
    // The first argument that is not a lone known option.
    const char* wrong = (help || version) && args.size() > 1 ? args[1] : first.c_str();
    const int width = static_cast<int>(program.size());
    std::fprintf(stderr, "%.*s: unexpected argument '%s'\n", width, program.data(), wrong);
    print_usage(stderr, program);
    std::fprintf(stderr, "Try '%.*s --help'.\n", width, program.data());
    return 2;
  }
  if (help) {
    print_help(program);
  } else {
    print_version();
  }
  // Help or version text that could not be delivered, for example to a full disk, gives status 1
  // instead of 0, so a script does not take cut output for success.
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
}

}  // namespace quarinit
