// The decoder of either format: the first bytes read once, replayed to the
// decoder of the format they name.
#include "cipher/either_file.h"

#include <algorithm>
#include <cstring>

namespace cipher {

long EitherDecoder::Replay::probe(size_t len) {
  while (probed_ < std::min(len, probe_.size())) {
    const long n = inner_.read(std::span(probe_).subspan(probed_, std::min(len, probe_.size()) - probed_));
    if (n < 0) return -1;
    if (n == 0) break;
    probed_ += static_cast<size_t>(n);
  }
  return static_cast<long>(probed_);
}

// A read fills `buf` as the file's own source would: the probe's rest, and
// then what one read of the file gives, so that a reader that takes a
// header in one read still gets it whole.
long EitherDecoder::Replay::read(std::span<uint8_t> buf) {
  const size_t n = std::min(buf.size(), probed_ - replayed_);
  std::memcpy(buf.data(), probe_.data() + replayed_, n);
  replayed_ += n;
  if (n == buf.size()) return static_cast<long>(n);
  const long more = inner_.read(buf.subspan(n));
  if (more < 0) return -1;
  return static_cast<long>(n) + more;
}

EitherDecoder::EitherDecoder(compress::ByteSource& encrypted, const KeyMaterial& keys, const CodeKey& code)
    : source_(encrypted), keys_(keys), code_(code) {}

EitherDecoder::~EitherDecoder() = default;

namespace {

// Whether a file's first bytes (up to recovery::kProbeLen) are those of a
// modern file of version 2, or show recovery data where the signature is
// lost.
bool has_recovery_data(std::span<const uint8_t> first) {
  if (file_format(first) == FileFormat::modern && first.size() > modern::kSignatureLen &&
      first[modern::kSignatureLen] == modern::kRecoveryVersion) {
    return true;
  }
  return recovery::shows_recovery_data(first);
}

}  // namespace

DecodeResult EitherDecoder::read_header() {
  if (source_.probe(kFormatProbeLen) < 0) return DecodeResult::read_failed;
  format_ = file_format(source_.probed());
  if (format_ != FileFormat::compatible) {
    if (source_.probe(recovery::kProbeLen) < 0) return DecodeResult::read_failed;
    if (has_recovery_data(source_.probed())) {
      format_ = FileFormat::modern;
      recovered_.emplace(source_);
    }
  }
  DecodeResult verdict = DecodeResult::not_encrypted;
  switch (format_) {
    case FileFormat::compatible:
      compatible_.emplace(source_, keys_, code_.offptr);
      verdict = compatible_->read_header();
      break;
    case FileFormat::modern:
      if (recovered_) {
        modern_.emplace(*recovered_, keys_, code_.code);
      } else {
        modern_.emplace(source_, keys_, code_.code);
      }
      verdict = modern_->read_header();
      // Recovery data that cannot give back the header: the file is damaged.
      if (recovered_ && verdict == DecodeResult::not_encrypted) verdict = DecodeResult::damaged;
      break;
    case FileFormat::neither: break;
  }
  ready_ = verdict == DecodeResult::ok;
  return verdict;
}

DecodeResult EitherDecoder::expand(compress::ByteSink& plain, compress::ExpandPipeline& codec) {
  if (!ready_) return DecodeResult::damaged;
  ready_ = false;
  return compatible_ ? compatible_->expand(plain, codec) : modern_->expand(plain, codec);
}

}  // namespace cipher
