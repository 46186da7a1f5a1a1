// What the initializer's tests share: a bounded run of a built program in a
// directory of the test's own, the files' bytes, and the key block's words.
#pragma once

#include "tests/support/temp_dir.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quarinit::testing {

using Bytes = std::vector<uint8_t>;

// How a child ended: its exit status (128 + signal when killed) and what it
// wrote on standard output.
struct ChildResult {
  int status = -1;
  std::string out;
};

// Runs `program` with no arguments in `dir` (stdin from /dev/null, stderr
// kept), killing it after `timeout_ms`; throws if it had to be killed.
ChildResult run_in(const std::filesystem::path& dir, const std::filesystem::path& program,
                   int timeout_ms = 20000);

using TempDir = test_support::TempDir;

[[nodiscard]] Bytes read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, const Bytes& bytes);

// The built programs and the distribution copy's bytes.
[[nodiscard]] std::filesystem::path built(const std::string& name);
[[nodiscard]] Bytes distribution_copy();

// The little-endian word k (from 0) of the field that starts at `offset`.
[[nodiscard]] uint16_t word_at(const Bytes& file, long offset, size_t k);

}  // namespace quarinit::testing
