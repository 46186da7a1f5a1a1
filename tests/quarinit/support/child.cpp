// A bounded run of a built program and byte helpers for the initializer's
// tests.
#include "tests/quarinit/support/child.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "tests/support/child_process.h"

namespace quarinit::testing {

namespace fs = std::filesystem;

namespace {

// A shell's view of how the child ended: its status, 128 + the signal that
// killed it, or -1.
int shell_status(const test_support::ChildEnd& end) {
  if (end.exited()) return end.code;
  // A child killed by SIGKILL (9) gives 137, which is also what a child that exits with 137 itself
  // gives.
  if (end.signalled()) return 128 + end.code;
  return -1;
}

}  // namespace

ChildResult run_in(const fs::path& dir, const fs::path& program, int timeout_ms) {
  const test_support::ChildEnd end = test_support::run_child(
      [&dir, &program] {
        // This runs in the forked child, whose standard output is already the pipe. A failed
        // redirection or chdir ends it with 127, so the caller gets a status and no exception.
        const int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 || chdir(dir.c_str()) != 0) return 127;
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails, since on success the program replaces this code.
        return 127;
      },
      std::chrono::milliseconds(timeout_ms));
  // Tested before shell_status, which would turn a timeout into a plain -1.
  if (end.how == test_support::ChildEnd::How::timed_out) {
    throw std::runtime_error(program.string() + " did not end in time");
  }
  if (end.how == test_support::ChildEnd::How::not_started) throw std::runtime_error(end.error);
  return {shell_status(end), end.output};
}

// Read in one piece: a program is tens of megabytes, which a sanitized build
// reads a byte at a time too slowly.
Bytes read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  Bytes bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    throw std::runtime_error("cannot read " + file.string());
  }
  return bytes;
}

void write_bytes(const fs::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open is caught here too: the stream is then already in a failed state and the write
  // does nothing.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

fs::path built(const std::string& name) { return fs::path(QUARDEL_BUILD_DIR) / name; }

Bytes distribution_copy() { return read_bytes(built("quardel.exe")); }

uint16_t word_at(const Bytes& file, long offset, size_t k) {
  // With offset 100 and k 3 the word is bytes 106 and 107; 0x34 followed by 0x12 gives 0x1234.
  // Reading past the end throws std::out_of_range from at().
  const size_t at = static_cast<size_t>(offset) + 2 * k;
  return static_cast<uint16_t>(file.at(at) | file.at(at + 1) << 8);
}

}  // namespace quarinit::testing
