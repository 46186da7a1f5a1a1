// Fuzzes the reading of a modern encrypted file of either version from
// memory: signature, version, header check and bounds, Argon2id with the
// header's limits, the key check, opening the chunks and expanding the
// container, under the formula key block and the code "9Qx#e". The seed
// files are written with the least Argon2id limits, which the reader takes
// here through the tests' limits hook (never in the programs), so that each
// input costs microseconds; the header check keeps mutated inputs from
// asking for more.
// The blocks are expanded in the calling thread and by two workers, and the
// chunks opened in turn and on the opening stage (pass/open_stage.h) with
// two opening threads; all must end alike and write the same bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "cipher/modern_file.h"
#include "pass/open_stage.h"
#include "tests/support/low_limits.h"
#include "tests/support/memory_stream.h"
#include "tests/support/test_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const test_support::LowLimits least_limits_read;
  static const test_support::TestKeys keys = test_support::formula_keys();
  static const std::array<uint8_t, cipher::kCodeLen> code = {'9', 'Q', 'x', '#', 'e'};
  const cipher::KeyMaterial key{keys.check, keys.mutate};
  test_support::MemorySource alone_in(std::span(data, size));
  test_support::MemorySink alone;
  compress::ExpandPipeline in_caller(0);
  const cipher::DecodeResult result = cipher::modern::decode(alone_in, alone, key, code, in_caller);
  // Memory streams never fail.
  if (result == cipher::DecodeResult::read_failed || result == cipher::DecodeResult::write_failed)
    std::abort();
  if (result != cipher::DecodeResult::ok && result != cipher::DecodeResult::damaged && !alone.bytes().empty())
    std::abort();  // a refused header writes nothing
  // The whole file is read only when it is accepted, or damaged past its header.
  if (result == cipher::DecodeResult::ok && alone_in.consumed() != size) std::abort();
  test_support::MemorySource piped_in(std::span(data, size));
  test_support::MemorySink piped;
  compress::ExpandPipeline workers(2, 0);
  if (cipher::modern::decode(piped_in, piped, key, code, workers) != result || piped.bytes() != alone.bytes())
    std::abort();
  test_support::MemorySource staged_in(std::span(data, size));
  test_support::MemorySink staged;
  cipher::modern::Decoder decoder(staged_in, key, code);
  cipher::DecodeResult staged_result = decoder.read_header();
  if (staged_result == cipher::DecodeResult::ok) {
    compress::ExpandPipeline codec(0);
    pass::OpenStage stage(2);
    staged_result = decoder.expand(staged, codec, stage);
  }
  if (staged_result != result || staged.bytes() != alone.bytes()) std::abort();
  return 0;
}
