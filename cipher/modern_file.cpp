// The modern encrypted file over byte streams: the header and the file key
// (Argon2id over the code, keyed with the copy's key block), and the
// container sealed and opened chunk by chunk with libsodium's secret stream.
#include "cipher/modern_file.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "cipher/recovery_data.h"
#include "compress/container.h"

namespace cipher {

FileFormat file_format(std::span<const uint8_t> first) {
  std::array<uint8_t, cipher::kSignatureLen + 1> control{};
  if (signature_test(first, control)) return FileFormat::compatible;
  if (first.size() >= modern::kSignatureLen &&
      std::equal(std::begin(modern::kSignature), std::end(modern::kSignature), first.begin())) {
    return FileFormat::modern;
  }
  return FileFormat::neither;
}

namespace modern {

static_assert(kSignature[0] != crypt[0], "the two signatures differ in their first byte");
static_assert(kStreamHeaderLen == crypto_secretstream_xchacha20poly1305_HEADERBYTES);
static_assert(kSealLen == crypto_secretstream_xchacha20poly1305_ABYTES);
static_assert(kSaltLen == crypto_pwhash_SALTBYTES);
static_assert(kInteractive.opslimit == crypto_pwhash_OPSLIMIT_INTERACTIVE);
static_assert(kInteractive.memlimit_kib * size_t{1024} == crypto_pwhash_MEMLIMIT_INTERACTIVE);
static_assert(kLeast.opslimit == crypto_pwhash_OPSLIMIT_MIN);
static_assert(kLeast.memlimit_kib * size_t{1024} == crypto_pwhash_MEMLIMIT_MIN);
static_assert(kChunkLen <= crypto_secretstream_xchacha20poly1305_MESSAGEBYTES_MAX);

namespace {

// Where the header's fields lie (docs/FORMAT.md, "Modern encrypted file").
constexpr size_t kVersionAt = kSignatureLen;
constexpr size_t kOpsAt = kVersionAt + 1;
constexpr size_t kMemAt = kOpsAt + 4;
constexpr size_t kSaltAt = kMemAt + 4;
constexpr size_t kStreamHeaderAt = kSaltAt + kSaltLen;
constexpr size_t kKeyCheckAt = kStreamHeaderAt + kStreamHeaderLen;
constexpr size_t kHeaderCheckAt = kKeyCheckAt + kKeyCheckLen;
static_assert(kHeaderCheckAt + kHeaderCheckLen == kHeaderLen);

constexpr size_t kKeyLen = kStreamKeyLen;
static_assert(kKeyLen == crypto_secretstream_xchacha20poly1305_KEYBYTES);
constexpr size_t kSealedChunkLen = kChunkLen + kSealLen;

using Header = std::array<uint8_t, kHeaderLen>;
using Stream = crypto_secretstream_xchacha20poly1305_state;

// libsodium is started once per process, by whichever thread comes first.
void need_sodium() {
  static const bool started = sodium_init() >= 0;
  if (!started) throw std::runtime_error("libsodium could not start");
}

// Key bytes, wiped on every way out of the scope that holds them.
template <size_t N>
struct Secret {
  std::array<uint8_t, N> bytes{};
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { sodium_memzero(bytes.data(), bytes.size()); }
};

// The secret stream's state, which holds its key, wiped when it goes.
struct WipedStream {
  Stream state{};
  WipedStream() = default;
  WipedStream(const WipedStream&) = delete;
  WipedStream& operator=(const WipedStream&) = delete;
  ~WipedStream() { sodium_memzero(&state, sizeof state); }
};

// Bytes on the heap, wiped when they go: the chunk buffers.
class WipedBuffer {
 public:
  explicit WipedBuffer(size_t size) : bytes_(size) {}
  ~WipedBuffer() { sodium_memzero(bytes_.data(), bytes_.size()); }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  [[nodiscard]] uint8_t* data() { return bytes_.data(); }
  [[nodiscard]] size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

// BLAKE2b's personalization: up to 16 characters, zero-padded, that keep
// each use of the hash apart from the others.
using Personal = std::array<uint8_t, crypto_generichash_blake2b_PERSONALBYTES>;
constexpr Personal personal(const char* text) {
  Personal p{};
  for (size_t i = 0; i < p.size() && text[i] != 0; ++i) p[i] = static_cast<uint8_t>(text[i]);
  return p;
}
constexpr Personal kCopyKeyUse = personal("QDM copy key");
constexpr Personal kFileKeyUse = personal("QDM file key");
constexpr Personal kStreamKeyUse = personal("QDM stream key");
constexpr Personal kKeyCheckUse = personal("QDM key check");
constexpr Personal kHeaderCheckUse = personal("QDM header check");

// BLAKE2b of `parts` one after another into `out`, keyed with `key` (none
// when empty), under `use`.
void blake2b(std::span<uint8_t> out, std::span<const uint8_t> key,
             std::initializer_list<std::span<const uint8_t>> parts, const Personal& use) {
  crypto_generichash_blake2b_state state;
  crypto_generichash_blake2b_init_salt_personal(&state, key.empty() ? nullptr : key.data(), key.size(),
                                                out.size(), nullptr, use.data());
  for (const auto& part : parts) crypto_generichash_blake2b_update(&state, part.data(), part.size());
  crypto_generichash_blake2b_final(&state, out.data(), out.size());
  sodium_memzero(&state, sizeof state);
}

// What a file's key gives: the secret stream's key and the key check.
struct FileKeys {
  Secret<kKeyLen> stream_key;
  std::array<uint8_t, kKeyCheckLen> key_check{};
};

// The file key: Argon2id over the code with the file's salt and limits,
// then BLAKE2b keyed with a digest of the whole key block over its output.
// The stream key and the key check are drawn from the file key apart.
void derive(const KeyMaterial& keys, Code code, std::span<const uint8_t, kSaltLen> salt,
            const Params& params, std::span<uint8_t, kKeyLen> stream_key,
            std::span<uint8_t, kKeyCheckLen> key_check) {
  Secret<kKeyLen> copy_key;
  blake2b(copy_key.bytes, {}, {keys.check, keys.mutate}, kCopyKeyUse);
  Secret<kKeyLen> stretched;
  if (crypto_pwhash(stretched.bytes.data(), stretched.bytes.size(),
                    reinterpret_cast<const char*>(code.data()), code.size(), salt.data(),
                    params.opslimit, size_t{params.memlimit_kib} * 1024,
                    crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::bad_alloc();  // the limits are in range: only its memory can fail
  }
  Secret<kKeyLen> file_key;
  blake2b(file_key.bytes, copy_key.bytes, {stretched.bytes}, kFileKeyUse);
  blake2b(stream_key, file_key.bytes, {}, kStreamKeyUse);
  blake2b(key_check, file_key.bytes, {}, kKeyCheckUse);
}

void put_le32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_le32(const uint8_t* at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | at[i];
  return v;
}

bool accepted(const Params& p) {
  return p.opslimit >= kLeast.opslimit && p.opslimit <= kMostAccepted.opslimit &&
         p.memlimit_kib >= kLeast.memlimit_kib && p.memlimit_kib <= kMostAccepted.memlimit_kib;
}

std::span<uint8_t, kHeaderCheckLen> header_check_of(Header& header) {
  return std::span(header).subspan<kHeaderCheckAt, kHeaderCheckLen>();
}
void compute_header_check(const Header& header, std::span<uint8_t, kHeaderCheckLen> out) {
  blake2b(out, {}, {std::span(header).first<kHeaderCheckAt>()}, kHeaderCheckUse);
}

// A new file's header up to its salt: signature, version, limits and
// salt.
void begin_header(Header& header, uint8_t version, const Params& params, std::span<const uint8_t, kSaltLen> salt) {
  std::copy(std::begin(kSignature), std::end(kSignature), header.begin());
  header[kVersionAt] = version;
  put_le32(&header[kOpsAt], params.opslimit);
  put_le32(&header[kMemAt], params.memlimit_kib);
  std::copy(salt.begin(), salt.end(), &header[kSaltAt]);
}

// The verdict on the first `got` bytes of a file read into `header`, before
// any key is drawn: ok (with the header's limits in `params`),
// not_encrypted or damaged.
DecodeResult check_header(const Header& header, size_t got, Params& params) {
  if (file_format(std::span(header.data(), got)) != FileFormat::modern) return DecodeResult::not_encrypted;
  if (got < kHeaderLen || (header[kVersionAt] != kVersion && header[kVersionAt] != kRecoveryVersion)) {
    return DecodeResult::damaged;
  }
  params = {get_le32(&header[kOpsAt]), get_le32(&header[kMemAt])};
  if (!accepted(params)) return DecodeResult::damaged;
  std::array<uint8_t, kHeaderCheckLen> check{};
  compute_header_check(header, check);
  if (sodium_memcmp(check.data(), &header[kHeaderCheckAt], kHeaderCheckLen) != 0) {
    return DecodeResult::damaged;
  }
  return DecodeResult::ok;
}

// Reads until `buf` is full or the source ends: the count, or -1.
long read_full(compress::ByteSource& in, std::span<uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    const long n = in.read(buf.subspan(got));
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<long>(got);
}

// Gathers the container's bytes into the chunks `chunks` gives and hands
// each over as soon as the next byte shows it is not the last; finish()
// hands over what is left as the final chunk.
class ChunkSink final : public compress::ByteSink {
 public:
  explicit ChunkSink(ChunkTaker& chunks) : chunks_(chunks), chunk_(chunks.free_chunk()) {}

  [[nodiscard]] bool write(std::span<const uint8_t> bytes) override {
    while (!bytes.empty()) {
      if (chunk_.empty()) return false;
      if (filled_ == kChunkLen) {
        if (!chunks_.hand_over()) return false;
        chunk_ = chunks_.free_chunk();
        filled_ = 0;
        continue;
      }
      const size_t n = std::min(bytes.size(), kChunkLen - filled_);
      std::memcpy(chunk_.data() + filled_, bytes.data(), n);
      filled_ += n;
      bytes = bytes.subspan(n);
    }
    return true;
  }
  [[nodiscard]] bool finish() { return !chunk_.empty() && chunks_.finish(filled_); }

 private:
  ChunkTaker& chunks_;
  std::span<uint8_t> chunk_;  // the chunk being filled; none once the taker failed
  size_t filled_ = 0;
};

// Seals every chunk on the caller's thread as it is handed over, in one
// buffer of its own.
class SealedHere final : public ChunkTaker {
 public:
  SealedHere(Sealing& sealing, compress::ByteSink& out) : sealing_(sealing), out_(out), chunk_(kChunkLen) {}
  [[nodiscard]] std::span<uint8_t> free_chunk() override { return {chunk_.data(), chunk_.size()}; }
  [[nodiscard]] bool hand_over() override { return seal(kChunkLen, false); }
  [[nodiscard]] bool finish(size_t length) override { return seal(length, true); }

 private:
  bool seal(size_t length, bool final) {
    if (!begun_ && !(begun_ = sealing_.begin(out_))) return false;
    return sealing_.seal(std::span(chunk_.data(), length), final, out_);
  }

  Sealing& sealing_;
  compress::ByteSink& out_;
  WipedBuffer chunk_;
  bool begun_ = false;
};

}  // namespace

FileKey::FileKey(const KeyMaterial& keys, Code code, const Params& params) : params_(params) {
  need_sodium();
  randombytes_buf(salt_.data(), salt_.size());
  derive(keys, code, salt_, params_, stream_key_, key_check_);
  drawn_ = true;
  settled_.store(true, std::memory_order_release);
}

FileKey::FileKey(InBackground background, const KeyMaterial& keys, Code code, const Params& params)
    : params_(params), crew_(background.crew) {
  need_sodium();
  randombytes_buf(salt_.data(), salt_.size());
  std::copy(code.begin(), code.end(), code_.begin());
  try {
    thread_ = plat::Crew::start(crew_, [this, keys] { derive_in_background(keys); });
  } catch (...) {
    sodium_memzero(code_.data(), code_.size());
    throw;
  }
}

// The derivation's thread: Argon2id's memory failing leaves the key not
// drawn, for wait() to tell.
void FileKey::derive_in_background(KeyMaterial keys) {
  try {
    derive(keys, code_, salt_, params_, stream_key_, key_check_);
    drawn_ = true;
  } catch (const std::bad_alloc&) {
    drawn_ = false;
  }
  sodium_memzero(code_.data(), code_.size());
  settled_.store(true, std::memory_order_release);
}

bool FileKey::wait() const {
  std::lock_guard<std::mutex> lock(joining_);
  if (thread_.joinable()) thread_.join();
  return drawn_;
}

FileKey::~FileKey() {
  (void)wait();
  sodium_memzero(code_.data(), code_.size());
  sodium_memzero(stream_key_.data(), stream_key_.size());
  sodium_memzero(key_check_.data(), key_check_.size());
}

// The header and the stream between begin() and the seals.
struct Sealing::State {
  Header header{};
  WipedStream stream;
  WipedBuffer sealed{kSealedChunkLen};
  bool first = true;  // the next seal is the first chunk's, with the header as associated data
};

Sealing::Sealing(const FileKey& key, uint8_t version)
    : key_(key), version_(version), state_(std::make_unique<State>()) {}
Sealing::~Sealing() = default;

bool Sealing::begin(compress::ByteSink& out) {
  if (!key_.wait()) return false;
  Header& header = state_->header;
  begin_header(header, version_, key_.params_, key_.salt_);
  crypto_secretstream_xchacha20poly1305_init_push(&state_->stream.state, &header[kStreamHeaderAt],
                                                  key_.stream_key_.data());
  std::copy(key_.key_check_.begin(), key_.key_check_.end(), &header[kKeyCheckAt]);
  compute_header_check(header, header_check_of(header));
  return out.write(header);
}

bool Sealing::seal(std::span<const uint8_t> chunk, bool final, compress::ByteSink& out) {
  State& state = *state_;
  unsigned long long sealed_len = 0;
  crypto_secretstream_xchacha20poly1305_push(
      &state.stream.state, state.sealed.data(), &sealed_len, chunk.data(), chunk.size(),
      state.first ? state.header.data() : nullptr, state.first ? state.header.size() : 0,
      final ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
  state.first = false;
  return out.write(std::span<const uint8_t>(state.sealed.data(), static_cast<size_t>(sealed_len)));
}

EncodeResult encode(compress::ByteSource& plain, ChunkTaker& chunks, compress::CompressPipeline& codec) {
  ChunkSink sink(chunks);
  const EncodeResult result = as_encode_result(compress::compress_container(plain, sink, codec));
  if (result == EncodeResult::ok && !sink.finish()) return EncodeResult::write_failed;
  return result;
}

EncodeResult encode(compress::ByteSource& plain, compress::ByteSink& encrypted, const FileKey& key,
                    compress::CompressPipeline& codec, unsigned recovery) {
  if (recovery == 0) {
    Sealing sealing(key);
    SealedHere here(sealing, encrypted);
    return encode(plain, here, codec);
  }
  recovery::RecoverySink recovered(encrypted, recovery::layout_for_share(recovery));
  Sealing sealing(key, kRecoveryVersion);
  SealedHere here(sealing, recovered);
  const EncodeResult result = encode(plain, here, codec);
  if (result == EncodeResult::ok && !recovered.finish()) return EncodeResult::write_failed;
  return result;
}

EncodeResult encode(compress::ByteSource& plain, compress::ByteSink& encrypted, const KeyMaterial& keys,
                    Code code, compress::CompressPipeline& codec, const Params& params) {
  const FileKey key(FileKey::InBackground{}, keys, code, params);
  const EncodeResult result = encode(plain, encrypted, key, codec);
  if (!key.wait()) throw std::bad_alloc();
  return result;
}

// The opened stream between the two steps of a Decoder.
struct Decoder::State {
  Header header{};
  Params params{};
  WipedStream stream;
  bool ready = false;  // the header gave ok and expand() has not run
};

namespace {

// The container's bytes as they come out of the chunks, each opened whole
// before any of its bytes is handed out. Every chunk but the final one is
// whole, so each read takes a whole sealed chunk or the file's rest. A
// chunk that does not open, one tagged neither message nor final, or the
// file ending before the final chunk ends the bytes there.
class OpenedChunks final : public compress::ByteSource {
 public:
  OpenedChunks(compress::ByteSource& sealed, Stream& stream, const Header& header)
      : sealed_in_(sealed), stream_(stream), header_(header), sealed_(kSealedChunkLen),
        plain_(kChunkLen) {}

  [[nodiscard]] long read(std::span<uint8_t> buf) override {
    size_t got = 0;
    while (got < buf.size()) {
      if (begin_ == end_) {
        if (final_ || damaged_) break;
        if (!open_next()) return -1;
        continue;
      }
      const size_t n = std::min(buf.size() - got, end_ - begin_);
      std::memcpy(buf.data() + got, plain_.data() + begin_, n);
      begin_ += n;
      got += n;
    }
    return static_cast<long>(got);
  }
  // Whether the final chunk was opened and every byte of it handed out.
  [[nodiscard]] bool all_read() const { return final_ && begin_ == end_; }

 private:
  // Reads and opens the next chunk; false only when reading failed.
  bool open_next() {
    const long n = read_full(sealed_in_, std::span(sealed_.data(), sealed_.size()));
    if (n < 0) return false;
    unsigned long long len = 0;
    uint8_t tag = 0;
    if (static_cast<size_t>(n) < kSealLen ||
        crypto_secretstream_xchacha20poly1305_pull(&stream_, plain_.data(), &len, &tag, sealed_.data(),
                                                   static_cast<unsigned long long>(n),
                                                   first_ ? header_.data() : nullptr,
                                                   first_ ? header_.size() : 0) != 0) {
      damaged_ = true;
      return true;
    }
    first_ = false;
    final_ = tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL;
    if (!final_ && tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE) {
      damaged_ = true;
      return true;
    }
    begin_ = 0;
    end_ = static_cast<size_t>(len);
    return true;
  }

  compress::ByteSource& sealed_in_;
  Stream& stream_;
  const Header& header_;
  WipedBuffer sealed_;
  WipedBuffer plain_;
  size_t begin_ = 0;  // plain_[begin_, end_) is opened but not handed out
  size_t end_ = 0;
  bool first_ = true;
  bool final_ = false;
  bool damaged_ = false;
};

// After the container's end marker: ok when it closed the final chunk and
// the file ends there.
DecodeResult verdict_at_end(const OpenedChunks& chunks, compress::ByteSource& sealed) {
  if (!chunks.all_read()) return DecodeResult::damaged;
  uint8_t after = 0;
  const long n = sealed.read(std::span(&after, 1));
  if (n < 0) return DecodeResult::read_failed;
  return n == 0 ? DecodeResult::ok : DecodeResult::damaged;
}

}  // namespace

Decoder::Decoder(compress::ByteSource& encrypted, const KeyMaterial& keys, Code code)
    : encrypted_(encrypted), derivation_(Derivation{keys, code}) {}

Decoder::Decoder(compress::ByteSource& encrypted, const FileKey& key) : encrypted_(encrypted), given_(&key) {}

Decoder::~Decoder() = default;

DecodeResult Decoder::read_header() {
  need_sodium();
  state_ = std::make_unique<State>();
  Header& header = state_->header;
  const long n = read_full(encrypted_, header);
  if (n < 0) return DecodeResult::read_failed;
  Params params{};
  const DecodeResult verdict = check_header(header, static_cast<size_t>(n), params);
  if (verdict != DecodeResult::ok) return verdict;
  FileKeys derived;
  const std::span<const uint8_t, kSaltLen> salt = std::span(header).subspan<kSaltAt, kSaltLen>();
  if (given_ == nullptr) {
    derive(derivation_->keys, derivation_->code, salt, params, derived.stream_key.bytes, derived.key_check);
  } else if (!given_->wait() || !(given_->params_ == params) ||
             sodium_memcmp(given_->salt_.data(), salt.data(), kSaltLen) != 0) {
    return DecodeResult::wrong_code;  // written with another key
  }
  const uint8_t* key_check = given_ == nullptr ? derived.key_check.data() : given_->key_check_.data();
  const uint8_t* stream_key = given_ == nullptr ? derived.stream_key.bytes.data() : given_->stream_key_.data();
  if (sodium_memcmp(key_check, &header[kKeyCheckAt], kKeyCheckLen) != 0) return DecodeResult::wrong_code;
  if (crypto_secretstream_xchacha20poly1305_init_pull(&state_->stream.state, &header[kStreamHeaderAt],
                                                      stream_key) != 0) {
    return DecodeResult::damaged;
  }
  state_->params = params;
  state_->ready = true;
  return DecodeResult::ok;
}

Params Decoder::params() const { return state_ ? state_->params : Params{}; }

DecodeResult Decoder::expand(compress::ByteSink& plain, compress::ExpandPipeline& codec) {
  if (!state_ || !state_->ready) return DecodeResult::damaged;
  state_->ready = false;
  OpenedChunks chunks(encrypted_, state_->stream.state, state_->header);
  const DecodeResult result = as_decode_result(compress::expand_container(chunks, plain, codec));
  if (result != DecodeResult::ok) return result;
  return verdict_at_end(chunks, encrypted_);
}

DecodeResult decode(compress::ByteSource& encrypted, compress::ByteSink& plain, const KeyMaterial& keys,
                    Code code, compress::ExpandPipeline& codec) {
  Decoder decoder(encrypted, keys, code);
  const DecodeResult verdict = decoder.read_header();
  if (verdict != DecodeResult::ok) return verdict;
  return decoder.expand(plain, codec);
}

}  // namespace modern
}  // namespace cipher
