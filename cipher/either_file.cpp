// The format of a file on disk, and the decoder of either format: the first
// bytes read once, replayed to the decoder of the format they name.
#include "cipher/either_file.h"

#include <algorithm>
#include <cstring>

namespace cipher {

plat::Result<FileFormat> format_of_file(const std::string& host_path) {
  plat::Result<plat::File> file = plat::File::open(host_path, plat::FileMode::read);
  if (!file) return file.status();
  return format_of_file(*file);
}

plat::Result<FileFormat> format_of_file(plat::File& file) {
  std::array<uint8_t, kFormatProbeLen> first{};
  const plat::Result<size_t> got = file.read_full_at(0, first);
  if (!got) return got.status();
  return file_format(std::span(first).first(*got));
}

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
// modern header with the recovery flag set, or show recovery data where the
// header is lost.
bool has_recovery_data(std::span<const uint8_t> first) {
  return modern::flags_recovery_data(first) || recovery::shows_recovery_data(first);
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
      // The header, whose check covers its flags, must name the layout the
      // recovery data is read with: a modern file without the flag inside
      // recovery data is damaged, as is one with the flag outside it.
      if (verdict == DecodeResult::ok && !layout_agrees()) verdict = DecodeResult::damaged;
      break;
    case FileFormat::neither: break;
  }
  ready_ = verdict == DecodeResult::ok;
  return verdict;
}

bool EitherDecoder::layout_agrees() const {
  const modern::RecoveryLayout named = modern_->recovery();
  if (!recovered_) return named.none();
  const std::optional<recovery::Layout> read = recovered_->layout();
  if (!read) return false;
  const modern::RecoveryLayout found = recovery::header_layout(*read);
  return named.data == found.data && named.parity == found.parity && named.rows == found.rows;
}

DecodeResult EitherDecoder::expand(compress::ByteSink& plain, compress::ExpandPipeline& codec) {
  if (!ready_) return DecodeResult::damaged;
  ready_ = false;
  return compatible_ ? compatible_->expand(plain, codec) : modern_->expand(plain, codec);
}

DecodeResult EitherDecoder::expand(compress::ByteSink& plain, compress::ExpandPipeline& codec,
                                   modern::ChunkOpener& opener) {
  if (!ready_) return DecodeResult::damaged;
  ready_ = false;
  return compatible_ ? compatible_->expand(plain, codec) : modern_->expand(plain, codec, opener);
}

}  // namespace cipher
