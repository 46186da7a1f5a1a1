// The encrypted file over byte streams: header, transform and container in
// one pass each way.
#include "cipher/encrypted_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string.h>

#include "compress/container.h"

namespace cipher {

namespace {

// Enciphers the bytes written to it on their way to another sink: straight
// into the room the other sink lends, else through a buffer of its own (the
// bytes it is given are not its to change).
class EncipherSink final : public compress::ByteSink {
 public:
  // Both references are kept, not copied, so the inner sink and the transform must outlive this
  // object.
  EncipherSink(compress::ByteSink& inner, Transform& transform) : inner_(inner), transform_(transform) {}
  // Clears the buffer, through which the container's bytes passed.
  ~EncipherSink() override { explicit_bzero(buffer_.data(), buffer_.size()); }
  EncipherSink(const EncipherSink&) = delete;
  EncipherSink& operator=(const EncipherSink&) = delete;

  // Works front to back in pieces no larger than the room lent. With 100 bytes to write and room
  // for 60, the first pass enciphers and commits 60, and the second asks for room again for the
  // other 40. Empty input succeeds without touching the inner sink.
  [[nodiscard]] bool write(std::span<const uint8_t> bytes) override {
    while (!bytes.empty()) {
      const std::span<uint8_t> room = inner_.room();
      // Room can run out partway through, so only the bytes not yet committed go through the
      // buffer.
      if (room.empty()) return write_through_buffer(bytes);
      const size_t n = std::min(bytes.size(), room.size());
      transform_.apply_copy(bytes.first(n), room);
      // The commit covers just the n bytes enciphered, since the room may be longer than what was
      // left to write.
      if (!inner_.commit(n)) return false;
      bytes = bytes.subspan(n);
    }
    return true;
  }

 private:
  // Each piece is copied first because the transform works in place and the input is const. Input
  // one byte longer than the buffer makes two writes, the second of a single byte.
  [[nodiscard]] bool write_through_buffer(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
      const size_t n = std::min(bytes.size(), buffer_.size());
      std::memcpy(buffer_.data(), bytes.data(), n);
      const std::span<uint8_t> chunk(buffer_.data(), n);
      transform_.apply(chunk);
      if (!inner_.write(chunk)) return false;
      bytes = bytes.subspan(n);
    }
    return true;
  }

  compress::ByteSink& inner_;
  Transform& transform_;
  std::array<uint8_t, compress::kBlockSize> buffer_{};  // a whole block goes in one write
};

}  // namespace

EncodeResult encode(compress::ByteSource& plain, compress::ByteSink& encrypted, const KeyMaterial& keys,
                    KeyText offptr, compress::CompressPipeline& codec) {
  // The header goes straight to the output, not through the enciphering sink, so it can be read
  // before any transform is set up. If it fails, no plain byte has been read.
  if (!write_header(encrypted, keys.check, offptr)) return EncodeResult::write_failed;
  Transform transform(keys.mutate, offptr);
  EncipherSink enciphered(encrypted, transform);
  return as_encode_result(compress::compress_container(plain, enciphered, codec));
}

DecodeResult Decoder::read_header() {
  switch (cipher::read_header(encrypted_, keys_.check, offptr_)) {
    case HeaderResult::ok:
      return DecodeResult::ok;
    case HeaderResult::not_encrypted:
      return DecodeResult::not_encrypted;
    case HeaderResult::wrong_code:
      return DecodeResult::wrong_code;
    case HeaderResult::damaged:
      return DecodeResult::damaged;
    case HeaderResult::read_failed:
      break;
  }
  return DecodeResult::read_failed;
}

// Carries on from where read_header() left the source, so it must run after it. The transform is
// built from the same two inputs as in encode().
DecodeResult Decoder::expand(compress::ByteSink& plain, compress::ExpandPipeline& codec) {
  Transform transform(keys_.mutate, offptr_);
  TransformSource deciphered(encrypted_, transform);
  return as_decode_result(compress::expand_container(deciphered, plain, codec));
}

DecodeResult decode(compress::ByteSource& encrypted, compress::ByteSink& plain, const KeyMaterial& keys,
                    KeyText offptr, compress::ExpandPipeline& codec) {
  Decoder decoder(encrypted, keys, offptr);
  const DecodeResult verdict = decoder.read_header();
  // On any verdict but ok, the plain sink has received nothing.
  if (verdict != DecodeResult::ok) return verdict;
  return decoder.expand(plain, codec);
}

EncodeResult as_encode_result(compress::ContainerResult result) {
  switch (result) {
    case compress::ContainerResult::ok:
      return EncodeResult::ok;
    case compress::ContainerResult::read_failed:
      return EncodeResult::read_failed;
    case compress::ContainerResult::write_failed:
    case compress::ContainerResult::damaged:  // compressing never reports damage
      break;
  }
  return EncodeResult::write_failed;
}

// Unlike when encoding, damage is an outcome of its own here. It is also the fallback after the
// switch, so an unlisted value can't pass as ok.
DecodeResult as_decode_result(compress::ContainerResult result) {
  switch (result) {
    case compress::ContainerResult::ok:
      return DecodeResult::ok;
    case compress::ContainerResult::read_failed:
      return DecodeResult::read_failed;
    case compress::ContainerResult::write_failed:
      return DecodeResult::write_failed;
    case compress::ContainerResult::damaged:
      break;
  }
  return DecodeResult::damaged;
}

}  // namespace cipher
