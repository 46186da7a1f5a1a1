// The check subcommand's work on one file: read only, the header's verdict
// and then the container deciphered and expanded into a checksum, through
// the format's own decoder.
#include "quardel/check.h"

#include <new>

#include "cipher/checksum.h"
#include "cipher/either_file.h"
#include "compress/pipeline.h"
#include "platform/file.h"
#include "streams/streams.h"

namespace quardel {
namespace {

// A failure of the file, worded "what it: reason": the line names the file
// before it.
CheckResult failed(std::string_view what, const plat::Status& status) {
  return {CheckOutcome::failed, plat::describe(what, "it", status)};
}

// A failed read of the file: the interruption that stopped it, or its error.
CheckResult read_failure(const streams::FileSource& source) {
  if (source.interrupted()) return {CheckOutcome::interrupted, {}};
  return failed("cannot read", source.status());
}

// The verdict on what the decoder said of the header or of the container.
CheckResult verdict(cipher::DecodeResult result, const streams::FileSource& source) {
  switch (result) {
    case cipher::DecodeResult::ok: return {};
    case cipher::DecodeResult::not_encrypted: return {CheckOutcome::not_encrypted, {}};
    case cipher::DecodeResult::wrong_code: return {CheckOutcome::wrong_code, {}};
    case cipher::DecodeResult::damaged: return {CheckOutcome::damaged, {}};
    case cipher::DecodeResult::read_failed:
    case cipher::DecodeResult::write_failed: break;  // a checksum takes every byte
  }
  return read_failure(source);
}

}  // namespace

CheckResult check_path(const plat::ChosenFile& fname, const cipher::CodeKey& code,
                       const cipher::KeyMaterial& keys, replace::Progress& progress) {
  plat::Result<plat::File> file = plat::File::open(fname.host_path, plat::FileMode::read);
  if (!file) return failed("cannot open", file.status());
  const plat::Result<uint64_t> sized = file->size();
  const uint64_t size = sized ? *sized : 0;
  uint64_t done = 0;
  progress.step(replace::Step::decoding);
  progress.advance(0, size);
  streams::FileSource source(*file, nullptr, [&](uint64_t bytes) {
    done += bytes;
    progress.advance(done, size);
  });
  cipher::EitherDecoder decoder(source, keys, code);
  CheckResult header;
  try {
    header = verdict(decoder.read_header(), source);
  } catch (const std::bad_alloc&) {
    return {CheckOutcome::failed, "not enough memory to draw the key"};
  }
  if (header.outcome != CheckOutcome::whole) return header;
  progress.step(replace::Step::decompressing);
  cipher::Checksum sum;
  streams::ChecksumSink sink(sum);
  compress::ExpandPipeline codec(compress::default_workers());
  return verdict(decoder.expand(sink, codec), source);
}

}  // namespace quardel
