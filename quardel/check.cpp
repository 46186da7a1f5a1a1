// The check subcommand's work on one file: read only, a decoding pass
// (pass/pass.h) into a checksum, its verdict worded for the check's line.
#include "quardel/check.h"

#include "pass/kit.h"
#include "pass/pass.h"
#include "platform/file.h"

namespace quardel {
namespace {

// The check's outcome for how its pass ended; a failure worded for a line
// that names the file before it ("cannot read it: ...").
CheckResult result_of(const pass::End& end) {
  // Without a default label, a compiler that warns about unhandled enumerators points here when a
  // verdict is added. The verdicts that break out share the return at the end, the one that
  // carries a text in `what`.
  switch (end.verdict) {
    case pass::Verdict::whole: return {};
    case pass::Verdict::not_encrypted: return {CheckOutcome::not_encrypted, {}};
    case pass::Verdict::compatible_refused: return {CheckOutcome::compatible_refused, {}};
    case pass::Verdict::wrong_code: return {CheckOutcome::wrong_code, {}};
    case pass::Verdict::damaged:
    case pass::Verdict::container_failed: return {CheckOutcome::damaged, {}};
    case pass::Verdict::halted: return {CheckOutcome::interrupted, {}};
    case pass::Verdict::compress_failed:
    case pass::Verdict::no_memory:
    case pass::Verdict::no_thread:
    case pass::Verdict::read_failed:
    case pass::Verdict::write_failed:
    case pass::Verdict::not_as_written: break;
  }
  return {CheckOutcome::failed, pass::describe(end, "it", "it")};
}

}  // namespace

// Works in two stages on one Decode: header() must come back whole before into() expands the
// container into a checksum sink, so a file refused at its header never reaches the decompressing
// step.
CheckResult check_path(const plat::ChosenFile& fname, const cipher::CodeKey& code, const cipher::KeyMaterial& keys,
                       replace::Progress& progress, bool compatible_refused) {
  plat::Result<plat::File> file = plat::File::open(fname.host_path, plat::FileMode::read);
  if (!file) return {CheckOutcome::failed, plat::describe("cannot open", "it", file.status())};
  const plat::Result<uint64_t> sized = file->size();
  // A size that cannot be had does not end the check: 0 stands in for it, both as the progress
  // total and in the pass's input.
  const uint64_t size = sized ? *sized : 0;
  uint64_t done = 0;
  progress.step(replace::Step::decoding);
  progress.advance(0, size);
  // Takes increments and reports a running total: calls with 100 and then 50 advance the progress
  // to 100 and then 150. It captures by reference, so `done` and `size` must outlive the pass.
  const auto counted = [&](uint64_t bytes) {
    done += bytes;
    progress.advance(done, size);
  };
  pass::Kit kit(false);
  pass::Decode decoding({*file, pass::Stages::codec_only, size, false, counted, {}}, keys, code, kit,
                        compatible_refused);
  if (const pass::End header = decoding.header(); !header.whole()) {
    CheckResult result = result_of(header);
    if (const cipher::recovery::Report* found = decoding.recovery(); found != nullptr && found->lost) {
      result.repaired = found->words();
    }
    return result;
  }
  progress.step(replace::Step::decompressing);
  const std::unique_ptr<pass::Sink> sum = pass::Sink::checksum();
  const pass::End end = decoding.into(*sum);
  CheckResult result = result_of(end);
  // Set however the pass ended, so a format being present does not mean the file is whole; only a
  // return before this point leaves it empty.
  result.format =
      decoding.format() == cipher::FileFormat::modern ? cipher::WriteFormat::modern : cipher::WriteFormat::compatible;
  if (const cipher::recovery::Report* found = decoding.recovery()) {
    // A whole file gets words only if something was repaired, so an intact one stays silent. Any
    // other ending gets them only when data was lost: a read failure after a successful repair
    // says nothing of that repair.
    const bool said = end.whole() ? found->state() == cipher::recovery::Report::State::repaired : found->lost;
    if (said) result.repaired = found->words();
  }
  return result;
}

// Takes no code or key material; the state comes from two switches, first on how the scan ended,
// then on what its report says.
ScrubResult scrub_path(const plat::ChosenFile& fname, replace::Progress& progress) {
  plat::Result<plat::File> file = plat::File::open(fname.host_path, plat::FileMode::read);
  if (!file) return {ScrubState::failed, 0, {}, plat::describe("cannot open", "it", file.status())};
  const plat::Result<uint64_t> sized = file->size();
  ScrubResult result{ScrubState::intact, sized ? *sized : 0, {}, {}};
  uint64_t done = 0;
  progress.step(replace::Step::decoding);
  progress.advance(0, result.size);
  const auto counted = [&](uint64_t bytes) {
    done += bytes;
    progress.advance(done, result.size);
  };
  const pass::End end = pass::scan({*file, pass::Stages::codec_only, result.size, false, counted, {}}, result.found);
  switch (end.verdict) {
    case pass::Verdict::whole: break;
    case pass::Verdict::not_encrypted: result.state = ScrubState::no_recovery_data; return result;
    case pass::Verdict::halted: result.state = ScrubState::interrupted; return result;
    default:
      result.state = ScrubState::failed;
      result.what = pass::describe(end, "it", "it");
      return result;
  }
  // Reached only after a whole scan, which means the recovery data was read through, not that the
  // file is sound: beyond_repair is also decided here.
  switch (result.found.state()) {
    case cipher::recovery::Report::State::intact: result.state = ScrubState::intact; break;
    case cipher::recovery::Report::State::repaired: result.state = ScrubState::repairable; break;
    case cipher::recovery::Report::State::beyond_repair: result.state = ScrubState::beyond_repair; break;
  }
  return result;
}

}  // namespace quardel
