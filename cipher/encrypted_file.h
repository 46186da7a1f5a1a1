// The encrypted file as a whole, over byte streams: the signature, the check
// block and the enciphered container (see docs/FORMAT.md, "Encrypted file"),
// written from plain bytes and read back to them in one pass each, in
// constant memory, with the block codec running in a pipeline the caller
// supplies (and may keep from file to file).
//
// A road that encrypts feeds the chosen file to encode() and the result
// temporary takes what it writes; one that decodes gives the chosen file to
// a Decoder, asks read_header() for the verdict before it creates anything,
// and then lets expand() write the plain bytes into its temporary.
#pragma once

#include <cstdint>
#include <span>

#include "cipher/format.h"
#include "cipher/keyblock.h"
#include "compress/container.h"
#include "compress/pipeline.h"
#include "compress/stream.h"

namespace cipher {

enum class EncodeResult {
  ok,
  read_failed,   // `plain` failed; nothing passes for its end
  write_failed,  // `encrypted` took fewer bytes than given
};

// Writes the encrypted file of all the bytes of `plain` to `encrypted`:
// signature, check block, then each block of the container as soon as
// `codec` has compressed it, enciphered on the way. The container is
// do_compress's byte for byte, with codec's table carried on as hash_tbl is
// (CompressPipeline on compress::hash_tbl for the program's own table). On
// a failure what was written so far stays.
[[nodiscard]] EncodeResult encode(compress::ByteSource& plain, compress::ByteSink& encrypted,
                                  const KeyMaterial& keys, KeyText offptr,
                                  compress::CompressPipeline& codec);

enum class DecodeResult {
  ok,             // the container's end marker was reached
  not_encrypted,  // no file signature; nothing was written
  wrong_code,     // the check block does not match the code; nothing was written
  read_failed,    // `encrypted` failed
  write_failed,   // `plain` took fewer bytes than given
  damaged,        // the container is cut short or damaged (compress::ContainerResult::damaged)
};

// The container layer's results as the file formats report them (both
// formats wrap the same container): compressing never reports damage, so a
// failure other than reading is the sink's.
[[nodiscard]] EncodeResult as_encode_result(compress::ContainerResult result);
[[nodiscard]] DecodeResult as_decode_result(compress::ContainerResult result);

// Reads one encrypted file in two steps: the verdict on the header, then the
// plain bytes.
class Decoder {
 public:
  // Reads from `encrypted`, which must stand at the file's first byte; both
  // must outlive the decoder.
  Decoder(compress::ByteSource& encrypted, const KeyMaterial& keys, KeyText offptr)
      : encrypted_(encrypted), keys_(keys), offptr_(offptr) {}

  // Reads the signature and the check block and tests them: ok (the source
  // then stands at the first data byte), not_encrypted, wrong_code, damaged
  // (the stream ends inside the check block) or read_failed. Writes nothing
  // anywhere.
  [[nodiscard]] DecodeResult read_header();
  // After read_header() gave ok: deciphers the container and expands it
  // through `codec` into `plain`, record by record, up to its end marker
  // (bytes after it are never read). Returns ok, damaged, read_failed or
  // write_failed; on a failure the records before the failing one have been
  // written.
  [[nodiscard]] DecodeResult expand(compress::ByteSink& plain, compress::ExpandPipeline& codec);

 private:
  compress::ByteSource& encrypted_;
  const KeyMaterial& keys_;
  KeyText offptr_;
};

// Both steps of a Decoder: the header's verdict (before any output), then
// the plain bytes.
[[nodiscard]] DecodeResult decode(compress::ByteSource& encrypted, compress::ByteSink& plain,
                                  const KeyMaterial& keys, KeyText offptr,
                                  compress::ExpandPipeline& codec);

}  // namespace cipher
