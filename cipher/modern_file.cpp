// The modern encrypted file over byte streams: the header of either
// version and the file key (version 2: a run key drawn once per code and
// copy, and the file's salt; version 1: Argon2id for each file), keyed with
// the copy's key block, and the container sealed and opened chunk by chunk
// with libsodium's secret stream.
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
#include <utility>
#include <vector>

#include "cipher/recovery_data.h"
#include "compress/container.h"
#include "compress/stream.h"
#include "platform/limits_hook.h"
#include "platform/process.h"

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

bool flags_recovery_data(std::span<const uint8_t> first) {
  return file_format(first) == FileFormat::modern && first.size() > kFlagsAt && first[kSignatureLen] == kVersion &&
         (first[kFlagsAt] & kRecoveryFlag) != 0;
}

static_assert(kSignature[0] != crypt[0], "the two signatures differ in their first byte");
static_assert(kStreamHeaderLen == crypto_secretstream_xchacha20poly1305_HEADERBYTES);
static_assert(kSealLen == crypto_secretstream_xchacha20poly1305_ABYTES);
static_assert(kSaltLen == crypto_pwhash_SALTBYTES);
static_assert(kInteractive.opslimit == crypto_pwhash_OPSLIMIT_INTERACTIVE);
static_assert(kInteractive.memlimit_kib * size_t{1024} == crypto_pwhash_MEMLIMIT_INTERACTIVE);
static_assert(kModerate.opslimit == crypto_pwhash_OPSLIMIT_MODERATE);
static_assert(kModerate.memlimit_kib * size_t{1024} == crypto_pwhash_MEMLIMIT_MODERATE);
static_assert(kSensitive.opslimit == crypto_pwhash_OPSLIMIT_SENSITIVE);
static_assert(kSensitive.memlimit_kib * size_t{1024} == crypto_pwhash_MEMLIMIT_SENSITIVE);
static_assert(kLeast.opslimit == crypto_pwhash_OPSLIMIT_MIN);
static_assert(kLeast.memlimit_kib * size_t{1024} == crypto_pwhash_MEMLIMIT_MIN);
static_assert(kChunkLen <= crypto_secretstream_xchacha20poly1305_MESSAGEBYTES_MAX);

namespace {

// Where the fields of a header lie (docs/FORMAT.md, "Modern encrypted
// file"): everything after the version is placed by the version.
constexpr size_t kVersionAt = kSignatureLen;
struct Layout {
  size_t kdf_at;  // version 2 only
  size_t ops_at;
  size_t mem_at;
  size_t flags_at;  // version 2 only: the flags, then the recovery layout
  size_t salt_at;
  size_t stream_header_at;
  size_t key_check_at;
  size_t header_check_at;
  size_t len;
};
constexpr Layout layout_of(uint8_t version) {
  const bool v2 = version == kVersion;
  Layout l{};
  l.kdf_at = kVersionAt + 1;
  l.ops_at = v2 ? l.kdf_at + 1 : kVersionAt + 1;
  l.mem_at = l.ops_at + 4;
  l.flags_at = l.mem_at + 4;
  l.salt_at = v2 ? l.flags_at + 1 + kRecoveryLayoutLen : l.mem_at + 4;
  l.stream_header_at = l.salt_at + kSaltLen;
  l.key_check_at = l.stream_header_at + kStreamHeaderLen;
  l.header_check_at = l.key_check_at + kKeyCheckLen;
  l.len = l.header_check_at + kHeaderCheckLen;
  return l;
}
constexpr Layout kV2 = layout_of(kVersion);
constexpr Layout kV1 = layout_of(kVersion1);
static_assert(kV2.len == kHeaderLen && kV1.len == kHeaderLenV1);
static_assert(kV1.salt_at == 17 && kV1.key_check_at == 57, "version 1's layout is fixed");

constexpr size_t kKeyLen = kStreamKeyLen;
static_assert(kKeyLen == crypto_secretstream_xchacha20poly1305_KEYBYTES);
static_assert(kCopyKeyLen == kKeyLen);
constexpr size_t kSealedChunkLen = kChunkLen + kSealLen;

// Room for a header of either version; `len` says how much of it is the
// header (the first chunk's associated data).
struct Header {
  std::array<uint8_t, kHeaderLen> bytes{};
  size_t len = 0;
  [[nodiscard]] std::span<const uint8_t> used() const { return std::span(bytes).first(len); }
  [[nodiscard]] const uint8_t* at(size_t offset) const { return &bytes[offset]; }
};
using Stream = crypto_secretstream_xchacha20poly1305_state;

// libsodium is started once per process, by whichever thread comes first.
void need_sodium() {
  static const bool started = sodium_init() >= 0;
  if (!started) throw std::runtime_error("libsodium could not start");
}

// Key bytes on the stack, wiped on every way out of the scope that holds
// them; only for the moment between two steps of a derivation.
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

// Bytes on the heap, wiped when they go: the sealed chunks' buffers.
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
constexpr Personal kRunSaltUse = personal("QDM run salt");
constexpr Personal kFileKey2Use = personal("QDM file key 2");
constexpr Personal kHeaderMacUse = personal("QDM header mac");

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

void copy_key_of(const KeyMaterial& keys, std::span<uint8_t, kCopyKeyLen> out) {
  blake2b(out, {}, {keys.check, keys.mutate}, kCopyKeyUse);
}

std::atomic<uint64_t> g_argon2id_runs{0};

// Argon2id over the code: throws std::bad_alloc when its memory cannot be
// had (the limits are in range: nothing else can fail).
void argon2id(std::span<uint8_t, kKeyLen> out, Code code, std::span<const uint8_t, kSaltLen> salt,
              const Params& params) {
  g_argon2id_runs.fetch_add(1, std::memory_order_relaxed);
  if (crypto_pwhash(out.data(), out.size(), reinterpret_cast<const char*>(code.data()), code.size(), salt.data(),
                    params.opslimit, size_t{params.memlimit_kib} * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::bad_alloc();
  }
}

void put_le32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_le32(const uint8_t* at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | at[i];
  return v;
}

// The bytes of version 2's header that name the key derivation and its
// limits, in order: the run salt is drawn over them.
std::array<uint8_t, 9> derivation_bytes(const Params& params) {
  std::array<uint8_t, 9> bytes{kRunKeyDerivation};
  put_le32(&bytes[1], params.opslimit);
  put_le32(&bytes[5], params.memlimit_kib);
  return bytes;
}

// The run keys of this process: Argon2id over a code with the salt its
// copy and limits give (version 2), drawn once for each code, copy and
// limits and kept in locked memory, registered as a secret so that the ways
// out that skip destructors wipe them. A few at most: a recode holds two
// codes.
class RunKeys {
 public:
  // The run key of `code` under the copy whose key is `copy_key`, drawn
  // now unless held. Derivations run one at a time, so that two threads
  // asking for the same key run Argon2id once. Throws std::bad_alloc.
  void get(std::span<const uint8_t, kCopyKeyLen> copy_key, Code code, const Params& params,
           std::span<uint8_t, kKeyLen> out) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* entry = find(copy_key, code, params);
    if (entry == nullptr) entry = &draw(copy_key, code, params);
    entry->used = ++clock_;
    std::copy(entry->run_key.begin(), entry->run_key.end(), out.begin());
  }
  void forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    *held_ = {};
  }

 private:
  struct Entry {
    uint64_t used = 0;  // 0: empty
    Params params{};
    std::array<uint8_t, kCopyKeyLen> copy_key{};
    std::array<uint8_t, kCodeLen> code{};
    std::array<uint8_t, kKeyLen> run_key{};
  };
  using Held = std::array<Entry, 4>;

  Entry* find(std::span<const uint8_t, kCopyKeyLen> copy_key, Code code, const Params& params) {
    for (Entry& e : *held_) {
      if (e.used != 0 && e.params == params && sodium_memcmp(e.code.data(), code.data(), kCodeLen) == 0 &&
          sodium_memcmp(e.copy_key.data(), copy_key.data(), kCopyKeyLen) == 0) {
        return &e;
      }
    }
    return nullptr;
  }
  // Draws the key into the entry used longest ago.
  Entry& draw(std::span<const uint8_t, kCopyKeyLen> copy_key, Code code, const Params& params) {
    Entry& e = *std::min_element(held_->begin(), held_->end(),
                                 [](const Entry& x, const Entry& y) { return x.used < y.used; });
    e = {};
    const std::array<uint8_t, 9> derivation = derivation_bytes(params);
    std::array<uint8_t, kSaltLen> run_salt{};
    blake2b(run_salt, copy_key, {derivation}, kRunSaltUse);
    argon2id(e.run_key, code, run_salt, params);
    e.params = params;
    std::copy(copy_key.begin(), copy_key.end(), e.copy_key.begin());
    std::copy(code.begin(), code.end(), e.code.begin());
    return e;
  }

  std::mutex mutex_;
  uint64_t clock_ = 0;
  plat::Locked<Held> held_;
  plat::SecretScope scope_{held_.bytes()};  // after held_: unregistered before it goes
};

// The process's run keys, made on first use. The first use comes from a
// caller's thread (a FileKey's or a Decoder's), where secrets are
// registered.
RunKeys& run_keys() {
  static RunKeys keys;
  return keys;
}

// The least limits the reader takes: the interactive ones, or Argon2id's
// least where the limits hook allows them (tests).
Params least_accepted() { return plat::low_limits_allowed() ? kLeast : kInteractive; }

bool accepted(const Params& p, uint8_t version) {
  const Params least = least_accepted();
  const Params most = version == kVersion ? kMostAccepted : kMostAcceptedV1;
  return p.opslimit >= least.opslimit && p.opslimit <= most.opslimit && p.memlimit_kib >= least.memlimit_kib &&
         p.memlimit_kib <= most.memlimit_kib;
}

// The header check of a header whose fields before the check are filled:
// version 2 keyed with the copy key, version 1 without a key.
void compute_header_check(const Header& header, std::span<const uint8_t, kCopyKeyLen> copy_key,
                          std::span<uint8_t, kHeaderCheckLen> out) {
  const uint8_t version = header.bytes[kVersionAt];
  const Layout l = layout_of(version);
  const std::span<const uint8_t> checked = std::span(header.bytes).first(l.header_check_at);
  if (version == kVersion) {
    blake2b(out, copy_key, {checked}, kHeaderMacUse);
  } else {
    blake2b(out, {}, {checked}, kHeaderCheckUse);
  }
}

// A new file's header (version 2) up to its stream header: signature,
// version, key derivation, limits, the flags and the recovery layout (the
// recovery flag with `recovery`, unless it is none), salt.
void begin_header(Header& header, const Params& params, const RecoveryLayout& recovery,
                  std::span<const uint8_t, kSaltLen> salt) {
  std::copy(std::begin(kSignature), std::end(kSignature), header.bytes.begin());
  header.bytes[kVersionAt] = kVersion;
  const std::array<uint8_t, 9> derivation = derivation_bytes(params);
  std::copy(derivation.begin(), derivation.end(), &header.bytes[kV2.kdf_at]);
  header.bytes[kV2.flags_at] = recovery.none() ? 0 : kRecoveryFlag;
  header.bytes[kV2.flags_at + 1] = recovery.data;
  header.bytes[kV2.flags_at + 2] = recovery.parity;
  header.bytes[kV2.flags_at + 3] = recovery.rows;
  std::copy(salt.begin(), salt.end(), &header.bytes[kV2.salt_at]);
  header.len = kHeaderLen;
}

// The recovery layout as a header holds it at `at`.
RecoveryLayout recovery_layout_at(const uint8_t* at) { return {at[0], at[1], at[2]}; }

// Whether version 2's flags byte and recovery layout go together: no flag
// and no layout, or the recovery flag and a layout a reader accepts.
bool flags_accepted(uint8_t flags, const RecoveryLayout& layout) {
  if (flags == 0) return layout.none();
  return flags == kRecoveryFlag && recovery::accepted(recovery::Layout{layout.data, layout.parity, layout.rows});
}

// The verdict on a whole header of a known version, its check tested
// against `copy_key` (version 2): ok (with the header's limits in
// `params`) or damaged.
DecodeResult check_header(const Header& header, std::span<const uint8_t, kCopyKeyLen> copy_key, Params& params) {
  const uint8_t version = header.bytes[kVersionAt];
  const Layout l = layout_of(version);
  std::array<uint8_t, kHeaderCheckLen> check{};
  compute_header_check(header, copy_key, check);
  if (sodium_memcmp(check.data(), header.at(l.header_check_at), kHeaderCheckLen) != 0) {
    return DecodeResult::damaged;
  }
  if (version == kVersion) {
    if (header.bytes[l.kdf_at] != kRunKeyDerivation) return DecodeResult::damaged;
    if (!flags_accepted(header.bytes[l.flags_at], recovery_layout_at(header.at(l.flags_at + 1)))) {
      return DecodeResult::damaged;
    }
  }
  params = {get_le32(header.at(l.ops_at)), get_le32(header.at(l.mem_at))};
  return accepted(params, version) ? DecodeResult::ok : DecodeResult::damaged;
}

// What a file's key gives: the secret stream's key and the key check,
// drawn from the file key apart.
void keys_of_file_key(std::span<const uint8_t, kKeyLen> file_key, std::span<uint8_t, kKeyLen> stream_key,
                      std::span<uint8_t, kKeyCheckLen> key_check) {
  blake2b(stream_key, file_key, {}, kStreamKeyUse);
  blake2b(key_check, file_key, {}, kKeyCheckUse);
}

// Version 2: the file key is BLAKE2b keyed with the copy key over the run
// key and the file's salt.
void derive_v2(std::span<const uint8_t, kCopyKeyLen> copy_key, Code code, std::span<const uint8_t, kSaltLen> salt,
               const Params& params, std::span<uint8_t, kKeyLen> stream_key,
               std::span<uint8_t, kKeyCheckLen> key_check) {
  Secret<kKeyLen> run_key;
  run_keys().get(copy_key, code, params, run_key.bytes);
  Secret<kKeyLen> file_key;
  blake2b(file_key.bytes, copy_key, {run_key.bytes, salt}, kFileKey2Use);
  keys_of_file_key(file_key.bytes, stream_key, key_check);
}

// Version 1: Argon2id over the code with the file's salt and limits, then
// BLAKE2b keyed with the copy key over its output.
void derive_v1(std::span<const uint8_t, kCopyKeyLen> copy_key, Code code, std::span<const uint8_t, kSaltLen> salt,
               const Params& params, std::span<uint8_t, kKeyLen> stream_key,
               std::span<uint8_t, kKeyCheckLen> key_check) {
  Secret<kKeyLen> stretched;
  argon2id(stretched.bytes, code, salt, params);
  Secret<kKeyLen> file_key;
  blake2b(file_key.bytes, copy_key, {stretched.bytes}, kFileKeyUse);
  keys_of_file_key(file_key.bytes, stream_key, key_check);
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
  // The plain chunk is in locked memory (plat::LockedBytes), wiped when it goes.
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
  plat::LockedBytes chunk_;
  bool begun_ = false;
};

}  // namespace

// A file key's secrets, in locked memory: the code until the key is drawn,
// the copy key (the header check's key too), and what the file key gives.
struct FileKey::Secrets {
  std::array<uint8_t, kCodeLen> code{};
  std::array<uint8_t, kCopyKeyLen> copy_key{};
  std::array<uint8_t, kStreamKeyLen> stream_key{};
  std::array<uint8_t, kKeyCheckLen> key_check{};
};

FileKey::FileKey(const KeyMaterial& keys, Code code, const Params& params)
    : params_(params), secrets_(std::make_unique<plat::Locked<Secrets>>()) {
  need_sodium();
  (void)run_keys();
  randombytes_buf(salt_.data(), salt_.size());
  std::copy(code.begin(), code.end(), (*secrets_)->code.begin());
  copy_key_of(keys, (*secrets_)->copy_key);
  derive();
  drawn_ = true;
  settled_.store(true, std::memory_order_release);
}

FileKey::FileKey(InBackground background, const KeyMaterial& keys, Code code, const Params& params)
    : params_(params), secrets_(std::make_unique<plat::Locked<Secrets>>()), crew_(background.crew) {
  need_sodium();
  (void)run_keys();  // made here, on the caller's thread, where secrets are registered
  randombytes_buf(salt_.data(), salt_.size());
  std::copy(code.begin(), code.end(), (*secrets_)->code.begin());
  copy_key_of(keys, (*secrets_)->copy_key);
  thread_ = plat::Crew::start(crew_, [this] { derive_in_background(); });
}

// Draws the stream key and the key check from the run key and the salt;
// the code is wiped once they are drawn (or could not be).
void FileKey::derive() {
  Secrets& s = **secrets_;
  try {
    derive_v2(s.copy_key, s.code, salt_, params_, s.stream_key, s.key_check);
  } catch (...) {
    sodium_memzero(s.code.data(), s.code.size());
    throw;
  }
  sodium_memzero(s.code.data(), s.code.size());
}

// The derivation's thread: Argon2id's memory failing leaves the key not
// drawn, for wait() to tell.
void FileKey::derive_in_background() {
  try {
    derive();
    drawn_ = true;
  } catch (const std::bad_alloc&) {
    drawn_ = false;
  }
  settled_.store(true, std::memory_order_release);
}

bool FileKey::wait() const {
  std::lock_guard<std::mutex> lock(joining_);
  if (thread_.joinable()) thread_.join();
  return drawn_;
}

FileKey::~FileKey() { (void)wait(); }  // the secrets' pages are wiped as they go

// The header and the stream between begin() and the seals.
struct Sealing::State {
  Header header{};
  WipedStream stream;
  WipedBuffer sealed{kSealedChunkLen};
  bool first = true;  // the next seal is the first chunk's, with the header as associated data
};

Sealing::Sealing(const FileKey& key, RecoveryLayout recovery)
    : key_(key), recovery_(recovery), state_(std::make_unique<plat::Locked<State>>()) {}
Sealing::~Sealing() = default;

bool Sealing::begin(compress::ByteSink& out) {
  if (!key_.wait()) return false;
  const FileKey::Secrets& secrets = **key_.secrets_;
  State& state = **state_;
  Header& header = state.header;
  begin_header(header, key_.params_, recovery_, key_.salt_);
  crypto_secretstream_xchacha20poly1305_init_push(&state.stream.state, &header.bytes[kV2.stream_header_at],
                                                  secrets.stream_key.data());
  std::copy(secrets.key_check.begin(), secrets.key_check.end(), &header.bytes[kV2.key_check_at]);
  compute_header_check(header, secrets.copy_key,
                       std::span(header.bytes).subspan<kV2.header_check_at, kHeaderCheckLen>());
  return out.write(header.used());
}

bool Sealing::seal(std::span<const uint8_t> chunk, bool final, compress::ByteSink& out) {
  State& state = **state_;
  unsigned long long sealed_len = 0;
  crypto_secretstream_xchacha20poly1305_push(
      &state.stream.state, state.sealed.data(), &sealed_len, chunk.data(), chunk.size(),
      state.first ? state.header.bytes.data() : nullptr, state.first ? state.header.len : 0,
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
  const recovery::Layout layout = recovery::layout_for_share(recovery);
  recovery::RecoverySink recovered(encrypted, layout);
  Sealing sealing(key, recovery::header_layout(layout));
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
// In locked memory, with the keys drawn from the header.
struct Decoder::State {
  Header header{};
  Params params{};
  WipedStream stream;
  std::array<uint8_t, kCopyKeyLen> copy_key{};
  std::array<uint8_t, kStreamKeyLen> stream_key{};
  std::array<uint8_t, kKeyCheckLen> key_check{};
  bool ready = false;  // the header gave ok and expand() has not run
};

// The opened stream of one file, the source of its sealed chunks and the
// buffer each is read into.
struct Opening::State {
  State(compress::ByteSource& from, Stream& opened, const Header& read)
      : sealed_in(from), stream(opened), header(read) {}
  compress::ByteSource& sealed_in;
  Stream& stream;
  const Header& header;
  WipedBuffer sealed{kSealedChunkLen};
  bool first = true;
  // Opening ahead: the chunks read ahead, and the state foretold for the
  // next one to be read.
  struct Ahead {
    Stream before{};  // the state it opens with
    Stream after{};   // the state its opening left
    size_t length = 0;
    bool first = false;
  };
  std::unique_ptr<plat::Locked<Stream>> foretold;
  std::vector<std::unique_ptr<plat::Locked<Ahead>>> ahead;
  std::vector<std::unique_ptr<WipedBuffer>> ahead_sealed;
};

Opening::Opening(std::unique_ptr<State> state) : state_(std::move(state)) {}
Opening::~Opening() = default;

namespace {

// The stream's state after a message chunk whose seal ends `sealed`, as
// libsodium's secret stream steps it: the nonce's last 8 bytes XORed with
// the seal's first 8, its 4-byte counter counted up, and a new key when the
// counter wraps. Only foretold: settle() checks it against the library's
// own step.
void step_past(Stream& state, std::span<const uint8_t> sealed) {
  constexpr size_t kCounterLen = 4;
  constexpr size_t kMacLen = 16;
  const uint8_t* mac = sealed.data() + sealed.size() - kMacLen;
  for (size_t i = 0; i + kCounterLen < sizeof state.nonce; ++i) state.nonce[kCounterLen + i] ^= mac[i];
  sodium_increment(state.nonce, kCounterLen);
  if (sodium_is_zero(state.nonce, kCounterLen) != 0) crypto_secretstream_xchacha20poly1305_rekey(&state);
}

// Opens `sealed` with `stream` (which steps past it) into `plain`.
OpenedChunk open_with(Stream& stream, std::span<const uint8_t> sealed, std::span<uint8_t> plain,
                      std::span<const uint8_t> ad) {
  unsigned long long len = 0;
  uint8_t tag = 0;
  if (sealed.size() < kSealLen || plain.size() < kChunkLen ||
      crypto_secretstream_xchacha20poly1305_pull(&stream, plain.data(), &len, &tag, sealed.data(), sealed.size(),
                                                 ad.empty() ? nullptr : ad.data(), ad.size()) != 0) {
    return {OpenedChunk::Kind::damaged, 0};
  }
  if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) return {OpenedChunk::Kind::final, static_cast<size_t>(len)};
  if (tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE) return {OpenedChunk::Kind::damaged, 0};
  return {OpenedChunk::Kind::message, static_cast<size_t>(len)};
}

}  // namespace

void Opening::keep_ahead(unsigned slots) {
  State& s = *state_;
  s.foretold = std::make_unique<plat::Locked<Stream>>();
  **s.foretold = s.stream;
  for (unsigned i = 0; i < slots; ++i) {
    s.ahead.push_back(std::make_unique<plat::Locked<State::Ahead>>());
    s.ahead_sealed.push_back(std::make_unique<WipedBuffer>(kSealedChunkLen));
  }
}

long Opening::read_ahead(unsigned slot) {
  State& s = *state_;
  WipedBuffer& sealed = *s.ahead_sealed[slot];
  const long n = compress::read_full(s.sealed_in, std::span(sealed.data(), sealed.size()));
  if (n < 0) return n;
  State::Ahead& a = **s.ahead[slot];
  a.length = static_cast<size_t>(n);
  a.first = s.first;
  a.before = **s.foretold;
  s.first = false;
  if (a.length >= kSealLen) step_past(**s.foretold, std::span(sealed.data(), a.length));
  return n;
}

OpenedChunk Opening::open_ahead(unsigned slot, std::span<uint8_t> plain) {
  State& s = *state_;
  State::Ahead& a = **s.ahead[slot];
  a.after = a.before;
  const std::span<const uint8_t> ad = a.first ? s.header.used() : std::span<const uint8_t>{};
  return open_with(a.after, std::span(s.ahead_sealed[slot]->data(), a.length), plain, ad);
}

OpenedChunk Opening::settle(std::optional<unsigned> before, unsigned slot, OpenedChunk opened,
                            std::span<uint8_t> plain) {
  if (!before) return opened;
  State& s = *state_;
  State::Ahead& a = **s.ahead[slot];
  const Stream& left = (*s.ahead[*before])->after;
  if (sodium_memcmp(&left, &a.before, sizeof left) == 0) return opened;
  a.before = left;
  return open_ahead(slot, plain);
}

// Every chunk but the final one is whole, so each read takes a whole sealed
// chunk or the file's rest.
OpenedChunk Opening::open(std::span<uint8_t> plain) {
  State& s = *state_;
  const long n = compress::read_full(s.sealed_in, std::span(s.sealed.data(), s.sealed.size()));
  if (n < 0) return {OpenedChunk::Kind::read_failed, 0};
  const std::span<const uint8_t> ad = s.first ? s.header.used() : std::span<const uint8_t>{};
  s.first = false;
  return open_with(s.stream, std::span(s.sealed.data(), static_cast<size_t>(n)), plain, ad);
}

DecodeResult Opening::end_of_file() {
  uint8_t after = 0;
  const long n = state_->sealed_in.read(std::span(&after, 1));
  if (n < 0) return DecodeResult::read_failed;
  return n == 0 ? DecodeResult::ok : DecodeResult::damaged;
}

namespace {

// The chunks opened on the caller's thread as expand() asks for them, into
// one locked buffer.
class OpenedHere final : public ChunkOpener {
 public:
  OpenedHere() : plain_(kChunkLen) {}
  [[nodiscard]] bool begin(Opening& opening) override {
    opening_ = &opening;
    return true;
  }
  [[nodiscard]] Given next() override {
    const OpenedChunk chunk = opening_->open(std::span(plain_.data(), plain_.size()));
    final_ = chunk.kind == OpenedChunk::Kind::final;
    return {chunk.kind, std::span<const uint8_t>(plain_.data(), chunk.length)};
  }
  [[nodiscard]] DecodeResult end() override { return final_ ? opening_->end_of_file() : DecodeResult::damaged; }

 private:
  Opening* opening_ = nullptr;
  plat::LockedBytes plain_;
  bool final_ = false;
};

// The container's bytes as they come out of the opener's chunks. A chunk
// that does not open, one tagged neither message nor final, or the file
// ending before the final chunk ends the bytes there.
class GivenChunks final : public compress::ByteSource {
 public:
  explicit GivenChunks(ChunkOpener& opener) : opener_(opener) {}

  [[nodiscard]] long read(std::span<uint8_t> buf) override {
    size_t got = 0;
    while (got < buf.size()) {
      if (left_.empty()) {
        if (ended_) break;
        const ChunkOpener::Given chunk = opener_.next();
        if (chunk.kind == OpenedChunk::Kind::read_failed) return -1;
        ended_ = chunk.kind != OpenedChunk::Kind::message;
        final_ = chunk.kind == OpenedChunk::Kind::final;
        left_ = chunk.bytes;
        continue;
      }
      const size_t n = std::min(buf.size() - got, left_.size());
      std::memcpy(buf.data() + got, left_.data(), n);
      left_ = left_.subspan(n);
      got += n;
    }
    return static_cast<long>(got);
  }
  // Whether the final chunk was opened and every byte of it handed out.
  [[nodiscard]] bool all_read() const { return final_ && left_.empty(); }

 private:
  ChunkOpener& opener_;
  std::span<const uint8_t> left_;  // the chunk being handed out
  bool ended_ = false;
  bool final_ = false;
};

}  // namespace

Decoder::Decoder(compress::ByteSource& encrypted, const KeyMaterial& keys, Code code)
    : encrypted_(encrypted), derivation_(Derivation{keys, code}) {}

Decoder::Decoder(compress::ByteSource& encrypted, const FileKey& key) : encrypted_(encrypted), given_(&key) {}

Decoder::~Decoder() = default;

DecodeResult Decoder::read_header() {
  need_sodium();
  (void)run_keys();
  state_ = std::make_unique<plat::Locked<State>>();
  State& state = **state_;
  Header& header = state.header;
  // The signature and the version first: the version says how long the
  // header is, and no byte of the first chunk is read with it.
  const long n = compress::read_full(encrypted_, std::span(header.bytes).first(kVersionAt + 1));
  if (n < 0) return DecodeResult::read_failed;
  if (file_format(std::span(header.bytes).first(static_cast<size_t>(n))) != FileFormat::modern) {
    return DecodeResult::not_encrypted;
  }
  const uint8_t version = static_cast<size_t>(n) > kVersionAt ? header.bytes[kVersionAt] : 0;
  if (version != kVersion && version != kVersion1) return DecodeResult::damaged;
  header.len = layout_of(version).len;
  const size_t rest = header.len - (kVersionAt + 1);
  const long more = compress::read_full(encrypted_, std::span(header.bytes).subspan(kVersionAt + 1, rest));
  if (more < 0) return DecodeResult::read_failed;
  if (static_cast<size_t>(more) < rest) return DecodeResult::damaged;
  if (given_ != nullptr) {
    state.copy_key = (*given_->secrets_)->copy_key;
  } else {
    copy_key_of(derivation_->keys, state.copy_key);
  }
  const DecodeResult verdict = check_header(header, state.copy_key, state.params);
  if (verdict != DecodeResult::ok) return verdict;
  if (const DecodeResult keyed = draw_keys(); keyed != DecodeResult::ok) return keyed;
  const Layout l = layout_of(version);
  if (sodium_memcmp(state.key_check.data(), header.at(l.key_check_at), kKeyCheckLen) != 0) {
    return DecodeResult::wrong_code;
  }
  if (crypto_secretstream_xchacha20poly1305_init_pull(&state.stream.state, header.at(l.stream_header_at),
                                                      state.stream_key.data()) != 0) {
    return DecodeResult::damaged;
  }
  state.ready = true;
  return DecodeResult::ok;
}

// The stream key and the key check for the header read: drawn from the
// code (version 1: Argon2id with the header's salt; version 2: the run key
// and the salt), or the given key's, which must be the file's own
// (wrong_code otherwise).
DecodeResult Decoder::draw_keys() {
  State& state = **state_;
  const Header& header = state.header;
  const uint8_t version = header.bytes[kVersionAt];
  const Layout l = layout_of(version);
  const std::span<const uint8_t, kSaltLen> salt(header.at(l.salt_at), kSaltLen);
  if (given_ != nullptr) {
    if (version != kVersion || !given_->wait() || !(given_->params_ == state.params) ||
        sodium_memcmp(given_->salt_.data(), salt.data(), kSaltLen) != 0) {
      return DecodeResult::wrong_code;  // written with another key
    }
    state.stream_key = (*given_->secrets_)->stream_key;
    state.key_check = (*given_->secrets_)->key_check;
    return DecodeResult::ok;
  }
  const Code code = derivation_->code;
  if (version == kVersion) {
    derive_v2(state.copy_key, code, salt, state.params, state.stream_key, state.key_check);
  } else {
    derive_v1(state.copy_key, code, salt, state.params, state.stream_key, state.key_check);
  }
  return DecodeResult::ok;
}

Params Decoder::params() const { return state_ ? (*state_)->params : Params{}; }

uint8_t Decoder::version() const { return state_ ? (*state_)->header.bytes[kVersionAt] : 0; }

RecoveryLayout Decoder::recovery() const {
  if (version() != kVersion) return {};
  return recovery_layout_at((*state_)->header.at(kV2.flags_at + 1));
}

DecodeResult Decoder::expand(compress::ByteSink& plain, compress::ExpandPipeline& codec) {
  OpenedHere here;
  return expand(plain, codec, here);
}

// The verdict: the container's, then (once it ended well) ok only when its
// end marker closed the final chunk and the file ends there. The opener is
// ended before the opening goes, whatever the verdict.
DecodeResult Decoder::expand(compress::ByteSink& plain, compress::ExpandPipeline& codec, ChunkOpener& opener) {
  if (!state_ || !(*state_)->ready) return DecodeResult::damaged;
  State& state = **state_;
  state.ready = false;
  Opening opening(std::make_unique<Opening::State>(encrypted_, state.stream.state, state.header));
  std::optional<OpenedHere> here;
  if (!opener.begin(opening)) (void)here.emplace().begin(opening);
  ChunkOpener& used = here ? static_cast<ChunkOpener&>(*here) : opener;
  GivenChunks chunks(used);
  const DecodeResult result = as_decode_result(compress::expand_container(chunks, plain, codec));
  const bool all_read = chunks.all_read();
  const DecodeResult at_end = used.end();
  if (result != DecodeResult::ok) return result;
  return all_read ? at_end : DecodeResult::damaged;
}

DecodeResult decode(compress::ByteSource& encrypted, compress::ByteSink& plain, const KeyMaterial& keys,
                    Code code, compress::ExpandPipeline& codec) {
  Decoder decoder(encrypted, keys, code);
  const DecodeResult verdict = decoder.read_header();
  if (verdict != DecodeResult::ok) return verdict;
  return decoder.expand(plain, codec);
}

uint64_t argon2id_runs() { return g_argon2id_runs.load(); }

void forget_run_keys() { run_keys().forget(); }

}  // namespace modern
}  // namespace cipher
