// The check subcommand's work on one file: read only, the header's verdict
// and then the container deciphered and expanded into a checksum, through
// the format's own decoder.
#include "quardel/check.h"

#include <new>

#include "streams/checksum.h"
#include "cipher/either_file.h"
#include "compress/pipeline.h"
#include "platform/file.h"
#include "streams/streams.h"

namespace quardel {
namespace {

// A failure of the file, worded "what shown: reason".
CheckResult failed(std::string_view what, std::string_view shown, const plat::Status& status) {
  return {CheckOutcome::failed, plat::describe(what, shown, status)};
}

// A failed read of the file: the interruption that stopped it, or its error.
CheckResult read_failure(const streams::FileSource& source, std::string_view shown) {
  if (source.interrupted()) return {CheckOutcome::interrupted, {}};
  return failed("cannot read", shown, source.status());
}

// The verdict on what the decoder said of the header or of the container.
CheckResult verdict(cipher::DecodeResult result, const streams::FileSource& source,
                    std::string_view shown) {
  switch (result) {
    case cipher::DecodeResult::ok: return {};
    case cipher::DecodeResult::not_encrypted: return {CheckOutcome::not_encrypted, {}};
    case cipher::DecodeResult::wrong_code: return {CheckOutcome::wrong_code, {}};
    case cipher::DecodeResult::damaged: return {CheckOutcome::damaged, {}};
    case cipher::DecodeResult::read_failed:
    case cipher::DecodeResult::write_failed: break;  // a checksum takes every byte
  }
  return read_failure(source, shown);
}

}  // namespace

CheckResult check_path(const plat::ChosenFile& fname, const cipher::CodeKey& code,
                       const cipher::KeyMaterial& keys, replace::Progress& progress) {
  const std::string& shown = fname.shown;
  plat::Result<plat::File> file = plat::File::open(fname.host_path, plat::FileMode::read);
  if (!file) return failed("cannot open", shown, file.status());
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
    header = verdict(decoder.read_header(), source, shown);
  } catch (const std::bad_alloc&) {
    return {CheckOutcome::failed, "not enough memory to draw the key for " + shown};
  }
  if (header.outcome != CheckOutcome::whole) return header;
  progress.step(replace::Step::decompressing);
  streams::Checksum sum;
  streams::ChecksumSink sink(sum);
  compress::ExpandPipeline codec(compress::default_workers());
  return verdict(decoder.expand(sink, codec), source, shown);
}

}  // namespace quardel
