// quarinit.exe's options: --help, --version, and usage errors with status 2.
#include "quarinit/cmdline.h"

#include <cstdio>
#include <string>

#include "quarinit/keyblock_offsets.h"

namespace quarinit {

namespace {

// Answers a command line that asks for information or is wrong, using only the standard streams. A
// lone --help, -h or --version selects a printer for stdout; everything else ends as a usage error
// on stderr with status 2. The usage line is shared by the help text and the error, so both stay
// the same.
constexpr char kUsage[] = "usage: quarinit.exe [--help | --version]\n";

void print_help() {
  std::fputs(kUsage, stdout);
  std::fputs(
      "\n"
      "Run without arguments in a directory that holds a distribution copy of\n"
      "quardel.exe, it writes fresh random key material into that file, once,\n"
      "which makes it your own copy: files it encrypts can be decoded only by it.\n"
      "It refuses a copy that is already initialized and leaves it unchanged.\n"
      "Given any argument it writes nothing.\n"
      "\n"
      "The quardel command runs it for you on first use and keeps your personal\n"
      "copy in ${XDG_DATA_HOME:-~/.local/share}/quardel/quardel.exe. Read\n"
      "README!.NOW before you initialize a copy by hand.\n"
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

void print_version() {
  std::printf("quarinit.exe %s\nkey block at file offsets %ld (check phrase) and %ld (table)\n",
              QUARDEL_VERSION, kCheckOffset, kMutateOffset);
}

}  // namespace

int answer_command_line(std::span<const char* const> args) {
  // An empty list gives an empty string rather than a read past the end, and then falls into the
  // usage error.
  const std::string first = args.empty() ? "" : args[0];
  const bool help = first == "--help" || first == "-h";
  const bool version = first == "--version";
  if (args.size() != 1 || (!help && !version)) {
    // The first argument that is not a lone known option.
    const char* wrong = (help || version) && args.size() > 1 ? args[1] : first.c_str();
    std::fprintf(stderr, "quarinit.exe: unexpected argument '%s'\n%sTry 'quarinit.exe --help'.\n",
                 wrong, kUsage);
    return 2;
  }
  if (help) {
    print_help();
  } else {
    print_version();
  }
  // Output may still sit in the buffer, so a write failure can first appear at the flush; ferror
  // catches one from an earlier write. Either turns the status into 1.
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
}

}  // namespace quarinit
