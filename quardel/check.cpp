// The check subcommand's work on one file: read only, expanded into a
// checksum through the same passes as the decoding road's read-back.
#include "quardel/check.h"

#include <fcntl.h>
#include <string.h>  // explicit_bzero

#include <optional>

#include "cipher/checksum.h"
#include "cipher/format.h"
#include "streams/streams.h"
#include "compress/container.h"
#include "platform/file.h"

namespace quardel {
namespace {

CheckResult failed(std::string_view what, std::string_view shown, const plat::Status& status) {
  return {CheckOutcome::failed, plat::describe(what, shown, status)};
}

// Clears the codec's block buffers, through which the plain text passed.
struct CodecBuffersWipe {
  CodecBuffersWipe() = default;
  CodecBuffersWipe(const CodecBuffersWipe&) = delete;
  CodecBuffersWipe& operator=(const CodecBuffersWipe&) = delete;
  ~CodecBuffersWipe() {
    explicit_bzero(compress::inbuff, sizeof compress::inbuff);
    explicit_bzero(compress::outbuff, sizeof compress::outbuff);
  }
};

// The container after the header, deciphered and expanded into a checksum.
CheckResult expand_all(streams::FileSource& source, std::span<const uint8_t, cipher::kKeyTextSize> offptr,
                       const cipher::KeyMaterial& keys, std::string_view shown) {
  const CodecBuffersWipe wipe;
  cipher::Transform transform(keys.mutate, offptr);
  cipher::TransformSource deciphered(source, transform);
  cipher::Checksum sum;
  streams::ChecksumSink sink(sum);
  switch (compress::do_decompress(deciphered, sink)) {
    case compress::ContainerResult::ok: return {};
    case compress::ContainerResult::damaged: return {CheckOutcome::damaged, {}};
    case compress::ContainerResult::read_failed:
    case compress::ContainerResult::write_failed: break;  // a checksum takes every byte
  }
  if (source.interrupted()) return {CheckOutcome::interrupted, {}};
  return failed("cannot read", shown, source.status());
}

}  // namespace

CheckResult check_path(const plat::ChosenFile& fname, std::span<const uint8_t, cipher::kKeyTextSize> offptr,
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
  switch (cipher::read_header(source, keys.check, offptr)) {
    case cipher::HeaderResult::ok: break;
    case cipher::HeaderResult::not_encrypted: return {CheckOutcome::not_encrypted, {}};
    case cipher::HeaderResult::wrong_code: return {CheckOutcome::wrong_code, {}};
    case cipher::HeaderResult::read_failed:
      if (source.interrupted()) return {CheckOutcome::interrupted, {}};
      return failed("cannot read", shown, source.status());
  }
  progress.step(replace::Step::decompressing);
  return expand_all(source, offptr, keys, shown);
}

}  // namespace quardel
