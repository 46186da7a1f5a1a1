// The bash completion of the quardel command, as installed: sourced into a
// plain bash and asked with COMP_WORDS, as bash asks it at a Tab. It offers
// the subcommands, each subcommand's own options, the format names and file
// names where files go.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/terminal_session.h"

namespace {

namespace fs = std::filesystem;
using test_support::shell_quote;

const fs::path kCompletion = fs::path(QUARDEL_SOURCE_DIR) / "launcher/quardel.bash";

// What the completion offers for the words typed so far, the last one being
// the word under the cursor, in a directory that holds `dir`; one reply a line.
std::string replies(const std::vector<std::string>& words, const std::string& dir) {
  std::ostringstream script;
  script << "source " << shell_quote(kCompletion.string()) << " && COMP_WORDS=(";
  for (const std::string& w : words) script << " " << shell_quote(w);
  script << ") && COMP_CWORD=" << words.size() - 1
         << " && _quardel && printf '%s\\n' \"${COMPREPLY[@]}\" | sort";
  std::ostringstream command;
  command << "cd " << shell_quote(dir) << " && bash --norc --noprofile -c "
          << shell_quote(script.str());
  return test_support::run_and_capture(command.str());
}

TEST(BashCompletion, OffersTheSubcommandsTheirOptionsFormatsAndFiles) {
  const test_support::TempDir dir;
  std::ofstream(dir / "notes.txt") << "x";
  std::ofstream(dir / "Minutes 2026.doc") << "x";
  struct Case {
    std::vector<std::string> words;
    std::string offers;
  };
  const std::vector<Case> cases = {
      {{"quardel", ""}, "check\ndecode\nencrypt\nrecode\nrepair\n"},
      {{"quardel", "de"}, "decode\n"},
      {{"quardel", "--new-copy", ""}, "check\ndecode\nencrypt\nrecode\nrepair\n"},
      {{"quardel", "rep"}, "repair\n"},
      {{"quardel", "--"},
       "--change-passphrase\n--forget\n--format\n--help\n--lock\n--new-copy\n--passphrase-fd\n--unlock\n"
       "--unlock-for\n--version\n"},
      {{"quardel", "--un"}, "--unlock\n--unlock-for\n"},
      {{"quardel", "encrypt", "--"},
       "--code-fd\n--force\n--format\n--help\n--kdf\n--output\n--passphrase-fd\n--quiet\n--recovery\n"
       "--recursive\n--stdout\n"},
      {{"quardel", "decode", "--"},
       "--allow-compatible\n--code-fd\n--help\n--output\n--passphrase-fd\n--quiet\n--recursive\n--stdout\n"},
      {{"quardel", "check", "--"},
       "--allow-compatible\n--code-fd\n--drop-record\n--help\n--passphrase-fd\n--quiet\n--records\n--recursive\n"
       "--scrub\n"},
      {{"quardel", "recode", "--"},
       "--allow-compatible\n--code-fd\n--format\n--help\n--kdf\n--passphrase-fd\n--quiet\n--recovery\n"
       "--recursive\n"},
      {{"quardel", "encrypt", "--kdf", ""}, "moderate\nsensitive\n"},
      {{"quardel", "repair", "--"}, "--help\n--passphrase-fd\n--quiet\n--recursive\n"},
      {{"quardel", "encrypt", "--recovery", ""}, "\n"},
      {{"quardel", "repair", ""}, "Minutes 2026.doc\nnotes.txt\n"},
      {{"quardel", "--unlock-for", ""}, "15m\n1h\n8h\n"},
      {{"quardel", "decode", "--passphrase-fd", ""}, "\n"},
      {{"quardel", "encrypt", "--format", ""}, "compatible\nmodern\n"},
      {{"quardel", "recode", "--format", "=", "m"}, "modern\n"},
      {{"quardel", "encrypt", "--code-fd", ""}, "\n"},
      {{"quardel", "encrypt", ""}, "Minutes 2026.doc\nnotes.txt\n"},
      {{"quardel", "check", "--quiet", "no"}, "notes.txt\n"},
      {{"quardel", "decode", "--", "--"}, "\n"},
  };
  for (const Case& c : cases) {
    std::string typed;
    for (const std::string& w : c.words) typed += "[" + w + "]";
    EXPECT_EQ(replies(c.words, dir.path()), c.offers) << typed;
  }
}

}  // namespace
