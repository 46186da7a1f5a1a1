// quarinit.exe given arguments: it answers --help and --version, refuses
// anything else with status 2, and never writes to the copy beside it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/quarinit/support/child.h"
#include "tests/support/terminal_session.h"

namespace quarinit {
namespace {

namespace fs = std::filesystem;
using test_support::shell_quote;

struct Answer {
  // Stays -1 when the shell was ended by a signal, a value that no expected status equals.
  int status = -1;
  std::string out;
  std::string err;
};

// `args` goes into the shell line unquoted, so one string can carry two arguments (`--help
// --version`) or a single empty one (`''`); a caller must quote anything the shell would
// interpret.
Answer run_with(const testing::TempDir& dir, const std::string& args) {
  const std::string cmd = "cd " + shell_quote(dir.path()) + " && " +
                          shell_quote(testing::built("quarinit.exe")) + " " + args +
                          " </dev/null >out.txt 2>err.txt";
  // This is a wait status, not an exit code: on Linux an exit with 2 arrives as 512, which
  // WEXITSTATUS turns back into 2.
  const int status = std::system(cmd.c_str());
  const auto text = [&](const char* name) {
    const testing::Bytes b = testing::read_bytes(dir / name);
    fs::remove(dir / name);
    return std::string(b.begin(), b.end());
  };
  Answer a{WIFEXITED(status) ? WEXITSTATUS(status) : -1, text("out.txt"), text("err.txt")};
  return a;
}

TEST(QuarinitCommandLine, AnswersWithoutEverWritingTheCopy) {
  testing::TempDir dir;
  const testing::Bytes dist = testing::distribution_copy();
  testing::write_bytes(dir / "quardel.exe", dist);
  struct Case {
    const char* args;
    int status;
    const char* out;  // a text the answer holds, on stdout for 0, stderr for 2
  };
  const std::vector<Case> cases = {
      {"--help", 0, "Given any argument it writes nothing."},
      {"-h", 0, "Exit statuses:"},
      {"--version", 0, "quarinit.exe "},
      {"--bogus", 2, "unexpected argument '--bogus'"},
      {"quardel.exe", 2, "usage: quarinit.exe"},
      {"''", 2, "usage: quarinit.exe"},
      {"--help --version", 2, "unexpected argument '--version'"},
  };
  for (const Case& c : cases) {
    const Answer a = run_with(dir, c.args);
    EXPECT_EQ(a.status, c.status) << c.args;
    // The text must be on the stream that fits the status, and the other stream must stay empty.
    const std::string& where = c.status == 0 ? a.out : a.err;
    EXPECT_NE(where.find(c.out), std::string::npos) << c.args << "\n" << a.out << a.err;
    EXPECT_EQ(c.status == 0 ? a.err : a.out, "") << c.args;
    // All cases share one copy, so comparing after each run ties a stray write to the arguments
    // that caused it.
    EXPECT_EQ(testing::read_bytes(dir / "quardel.exe"), dist) << c.args << ": the copy changed";
  }
  // Without arguments it still initializes.
  ASSERT_EQ(run_with(dir, "").status, 0);
  // Shows that the copy was found and writable all along, so the unchanged bytes above come from
  // the arguments.
  EXPECT_NE(testing::read_bytes(dir / "quardel.exe"), dist);
}

}  // namespace
}  // namespace quarinit
