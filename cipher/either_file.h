// Either encrypted file, told apart by its first bytes: the one answer to
// whether a file is encrypted, the key a typed code gives both formats, and
// the one decoder that reads a file of either format, for the roads and the
// check alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cipher/encrypted_file.h"
#include "cipher/modern_file.h"
#include "cipher/recovery_data.h"
#include "compress/pipeline.h"
#include "compress/stream.h"
#include "platform/file.h"

namespace cipher {

// Whether the regular file `host_path` is encrypted, and in which format:
// what its first kFormatProbeLen bytes (or all of it, when shorter) say, as
// file_format() tells. The one answer for the menu's warning and the
// command line's refusals and skips. Fails as its open or read does
// (FileOp::open, with the refusal of anything but a regular file, or
// FileOp::read).
[[nodiscard]] plat::Result<FileFormat> format_of_file(const std::string& host_path);
// The same of an open file, read from its start without moving its
// position (FileOp::read), for a caller that holds the file pinned.
[[nodiscard]] plat::Result<FileFormat> format_of_file(plat::File& file);

// What one typed code gives the two formats: the compatible format's key
// text `offptr` and the modern format's five code bytes. Both views must
// outlive whatever is given them.
struct CodeKey {
  KeyText offptr;
  modern::Code code;
};

// Reads one encrypted file of either format in the two steps of its own
// format's decoder: the verdict on the header, then the plain bytes.
class EitherDecoder {
 public:
  // Reads from `encrypted`, which must stand at the file's first byte; it,
  // `keys` and the bytes `code` views must outlive the decoder.
  EitherDecoder(compress::ByteSource& encrypted, const KeyMaterial& keys, const CodeKey& code);
  ~EitherDecoder();
  EitherDecoder(const EitherDecoder&) = delete;
  EitherDecoder& operator=(const EitherDecoder&) = delete;

  // Reads the first kFormatProbeLen bytes (or the whole file, when shorter)
  // and then the header of the format they name, through that format's
  // decoder: ok, not_encrypted (neither signature), wrong_code, damaged (a
  // modern header) or read_failed. Writes nothing anywhere. A modern header
  // runs Argon2id once (std::bad_alloc when its memory cannot be had).
  // A file that is not compatible is probed on to recovery::kProbeLen
  // bytes: one of version 2, or one whose first bytes show recovery data
  // (its signature lost with its lead), is modern and read through a
  // recovery::RecoverySource, which rebuilds what damage it can.
  [[nodiscard]] DecodeResult read_header();
  // The format read_header() found; neither before it, or when the file
  // carries neither signature.
  [[nodiscard]] FileFormat format() const { return format_; }
  // For a file read through its recovery data: what the recovery data
  // found so far (the whole file once expand() said ok); none otherwise.
  [[nodiscard]] const recovery::Report* recovery() const { return recovered_ ? &recovered_->report() : nullptr; }
  // After read_header() gave ok: the plain bytes, as the format's own
  // expand() gives them. Without a header that gave ok, damaged.
  [[nodiscard]] DecodeResult expand(compress::ByteSink& plain, compress::ExpandPipeline& codec);
  // The same, a modern file's chunks opened by `opener` (modern::Decoder's
  // expand() with an opener); a compatible file does not use it.
  [[nodiscard]] DecodeResult expand(compress::ByteSink& plain, compress::ExpandPipeline& codec,
                                    modern::ChunkOpener& opener);

 private:
  // The probe's bytes again, then the rest of the file.
  class Replay final : public compress::ByteSource {
   public:
    explicit Replay(compress::ByteSource& inner) : inner_(inner) {}
    [[nodiscard]] long read(std::span<uint8_t> buf) override;
    // Reads the probe from the file, up to `len` bytes in all: its
    // length, or -1.
    [[nodiscard]] long probe(size_t len);
    [[nodiscard]] std::span<const uint8_t> probed() const { return std::span(probe_).first(probed_); }

   private:
    compress::ByteSource& inner_;
    std::array<uint8_t, recovery::kProbeLen> probe_{};
    size_t probed_ = 0;
    size_t replayed_ = 0;
  };

  Replay source_;
  const KeyMaterial& keys_;
  CodeKey code_;
  FileFormat format_ = FileFormat::neither;
  std::optional<Decoder> compatible_;
  // Whether the header's recovery layout is the one the file was read
  // with (none when it was read without recovery data).
  [[nodiscard]] bool layout_agrees() const;

  std::optional<recovery::RecoverySource> recovered_;
  std::optional<modern::Decoder> modern_;
  bool ready_ = false;  // the header gave ok and expand() has not run
};

}  // namespace cipher
