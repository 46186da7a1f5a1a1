// The modern encrypted file: its signature, its header (Argon2id parameters,
// salt, key check), the file key drawn from the code and the copy's key
// block, and the container sealed in authenticated chunks (docs/FORMAT.md,
// "Modern encrypted file"); the run keys one process draws for each code
// and copy; and the test that tells the two formats apart by their first
// bytes.
//
// It mirrors cipher/encrypted_file.h, so that a pass can take either: a
// pass that encrypts feeds its source to modern::encode(); one that
// decodes asks a modern::Decoder's read_header() for the verdict before it
// creates anything, then lets expand() write the plain bytes. expand()
// writes only bytes of chunks that authenticated, but a file damaged
// further on is reported damaged after the bytes before the damage have
// been written: the road then discards its temporary, as for any failed
// expand.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "cipher/encrypted_file.h"
#include "cipher/format.h"
#include "compress/pipeline.h"
#include "compress/stream.h"
#include "cipher/kdf_limits.h"
#include "platform/crew.h"
#include "platform/locked_memory.h"

namespace cipher {

// What a file's first bytes say it is. kFormatProbeLen bytes (or the whole
// file, when shorter) are enough to tell.
enum class FileFormat { compatible, modern, neither };
inline constexpr size_t kFormatProbeLen = 8;

// compatible when `first` begins with the compatible signature (the test of
// signature_test), modern when it begins with the modern one, neither
// otherwise. The two signatures differ in their first byte.
[[nodiscard]] FileFormat file_format(std::span<const uint8_t> first);

namespace modern {

// Sizes of the format (docs/FORMAT.md, "Modern encrypted file").
inline constexpr size_t kSignatureLen = 8;
inline constexpr size_t kSaltLen = 16;
inline constexpr size_t kStreamHeaderLen = 24;  // the secret stream's own header
inline constexpr size_t kKeyCheckLen = 16;
inline constexpr size_t kHeaderCheckLen = 16;
inline constexpr size_t kChunkLen = size_t{1} << 16;  // container bytes per sealed chunk
inline constexpr size_t kSealLen = 17;                // what sealing adds to a chunk

// Version 2, which is written: a key derivation byte, the limits, the flags
// and the recovery layout (none yet), then the salt, the stream's header and
// the two checks, the header check keyed with the copy.
inline constexpr uint8_t kVersion = 2;
inline constexpr size_t kRecoveryLayoutLen = 3;
inline constexpr size_t kHeaderLen = kSignatureLen + 1 + 1 + 4 + 4 + 1 + kRecoveryLayoutLen + kSaltLen +
                                     kStreamHeaderLen + kKeyCheckLen + kHeaderCheckLen;  // 94
// Version 2's key derivation: one Argon2id run per code and copy (salted by
// the copy), each file's key drawn from it and the file's salt by BLAKE2b.
inline constexpr uint8_t kRunKeyDerivation = 1;
// Version 2's flags byte and recovery layout (data shards, parity shards,
// rows), where a header holds them. With the recovery flag set, the sealed
// stream is wrapped in recovery data of that layout (cipher/recovery_data.h);
// with it clear, the layout is zero. A reader refuses every other flag.
inline constexpr size_t kFlagsAt = kSignatureLen + 1 + 1 + 4 + 4;  // 18
inline constexpr size_t kRecoveryLayoutAt = kFlagsAt + 1;         // 19
inline constexpr uint8_t kRecoveryFlag = 0x01;
struct RecoveryLayout {
  uint8_t data = 0;
  uint8_t parity = 0;
  uint8_t rows = 0;
  [[nodiscard]] bool none() const { return data == 0 && parity == 0 && rows == 0; }
};
// Whether a file's first bytes are those of a version 2 header with the
// recovery flag set.
[[nodiscard]] bool flags_recovery_data(std::span<const uint8_t> first);
// Version 1, which is still read: Argon2id for each file, the header check
// unkeyed.
inline constexpr uint8_t kVersion1 = 1;
inline constexpr size_t kHeaderLenV1 = kSignatureLen + 1 + 4 + 4 + kSaltLen + kStreamHeaderLen + kKeyCheckLen +
                                       kHeaderCheckLen;  // 89

inline constexpr uint8_t kSignature[kSignatureLen] = {0x89, 'Q', 'D', 'M', 0x0D, 0x0A, 0x1A, 0x0A};

// The most a reader accepts; a header asking for more (or for less than
// kInteractive, outside tests) is damaged. A version 1 header, whose check
// anyone can recompute, may not ask for more than 256 MiB; a version 2
// header, whose check takes the copy, not for more than kSensitive.
inline constexpr Params kMostAcceptedV1{8, 256 * 1024};
inline constexpr Params kMostAccepted{8, 1024 * 1024};

// The five code bytes (code page 437), as the code entry gives them.
using Code = std::span<const uint8_t, kCodeLen>;

inline constexpr size_t kStreamKeyLen = 32;
inline constexpr size_t kCopyKeyLen = 32;

// Every Argon2id run this process has made, whatever the version: what a
// batch's files share shows in it (tests count it).
[[nodiscard]] uint64_t argon2id_runs();
// Forgets (and wipes) the run keys the process holds, as at its start.
void forget_run_keys();

// The key of one file to be written (version 2): a fresh salt, the Argon2id
// limits, and the secret stream's key and the key check drawn from the run
// key of the code and the copy (Argon2id, once per process for each code,
// copy and limits: held in locked memory until the process ends) and the
// salt. The run key is drawn when the key is made, or on a thread of its own
// started then (kInBackground), so that a road compresses the first blocks
// meanwhile; a road that writes a file with it hands the same key to the
// Decoder that reads the file back, which then derives nothing. Its secrets
// (the code, the copy key, the stream key) lie in locked memory, wiped when
// it goes, after the thread (if any) has ended.
class FileKey {
 public:
  // Draws the salt and the key with `params`. Throws std::bad_alloc when
  // Argon2id's memory cannot be had.
  FileKey(const KeyMaterial& keys, Code code, const Params& params = kModerate);
  // Draws the salt and starts the key's derivation on a thread of its own
  // (the crew's, when given); the key is usable once wait() has said true.
  // The code and the copy's key are copied; the crew must outlive the key.
  // Throws std::system_error when no thread can be started.
  struct InBackground {
    plat::Crew* crew = nullptr;
  };
  FileKey(InBackground, const KeyMaterial& keys, Code code, const Params& params = kModerate);
  ~FileKey();
  FileKey(const FileKey&) = delete;
  FileKey& operator=(const FileKey&) = delete;

  [[nodiscard]] const Params& params() const { return params_; }
  // Whether the derivation has ended (well or not), without waiting.
  [[nodiscard]] bool settled() const { return settled_.load(std::memory_order_acquire); }
  // Waits for the derivation to end: true when the key is drawn, false when
  // Argon2id's memory could not be had. Any thread may call it.
  [[nodiscard]] bool wait() const;

 private:
  friend class Sealing;
  friend class Decoder;
  struct Secrets;

  void derive();
  void derive_in_background();

  Params params_;
  std::array<uint8_t, kSaltLen> salt_{};
  std::unique_ptr<plat::Locked<Secrets>> secrets_;
  bool drawn_ = false;                // set before settled_
  std::atomic<bool> settled_{false};
  plat::Crew* crew_ = nullptr;        // the derivation thread's
  mutable std::mutex joining_;        // held by the thread that joins
  mutable plat::Crew::Job thread_;
};

// The sealing of one file's container, for whoever runs it (the caller's
// thread, or a stage of its own: pass/seal_stage.h): begin() writes the
// header once the key is drawn, then seal() seals each chunk in order and
// writes it, the header being the first chunk's associated data. Every
// chunk but the final one holds kChunkLen bytes. Holds the secret stream's
// state, wiped when it goes; `key` must outlive it.
class Sealing {
 public:
  // `recovery` goes into the header, with the recovery flag unless it is
  // none: the layout of the recovery::RecoverySink the stream is written
  // through.
  explicit Sealing(const FileKey& key, RecoveryLayout recovery = {});
  ~Sealing();
  Sealing(const Sealing&) = delete;
  Sealing& operator=(const Sealing&) = delete;

  // Waits for the key, then writes the header (one write): false when the
  // key could not be drawn (nothing is written) or the write failed.
  [[nodiscard]] bool begin(compress::ByteSink& out);
  // Seals `chunk`, tagged final when it is the last, and writes it (one
  // write): false when the write failed.
  [[nodiscard]] bool seal(std::span<const uint8_t> chunk, bool final, compress::ByteSink& out);
  // Whether the key could be drawn (waits for it).
  [[nodiscard]] bool key_drawn() const { return key_.wait(); }

 private:
  struct State;
  const FileKey& key_;
  RecoveryLayout recovery_;
  std::unique_ptr<plat::Locked<State>> state_;
};

// Where encode() hands the container's chunks, in order, to be sealed
// (through a Sealing) and written.
class ChunkTaker {
 public:
  // The buffer of kChunkLen bytes the next chunk is gathered in; empty once
  // no more can be taken (sealing or writing failed).
  [[nodiscard]] virtual std::span<uint8_t> free_chunk() = 0;
  // The chunk free_chunk() gave is full, and more follows: false once
  // sealing or writing has failed.
  [[nodiscard]] virtual bool hand_over() = 0;
  // The first `length` bytes of the chunk free_chunk() gave are the final
  // chunk: true once it and every chunk before it, and the header, are
  // written.
  [[nodiscard]] virtual bool finish(size_t length) = 0;

 protected:
  ~ChunkTaker() = default;
};

// Compresses all the bytes of `plain` through `codec` into the container
// and hands it to `chunks` in chunks of kChunkLen bytes, the last (never
// empty: the container ends with its end marker) at finish. Returns ok,
// read_failed (`plain` failed) or write_failed (`chunks` refused one).
[[nodiscard]] EncodeResult encode(compress::ByteSource& plain, ChunkTaker& chunks,
                                  compress::CompressPipeline& codec);
// Writes the modern encrypted file (version 2) of all the bytes of `plain`
// to `encrypted` under `key`: the header (one write), then the container
// sealed in chunks of kChunkLen bytes (one write each), the last tagged
// final, all on the caller's thread, the header and the first chunk once
// the key is drawn (pass/seal_stage.h seals on a stage of its own while
// compressing goes on). Returns ok, read_failed (`plain` failed) or
// write_failed (a write failed, or the key could not be drawn: key.wait()
// then says false, and nothing was written); on a failure what was written
// so far stays. Every file written with one key has its salt; a road makes
// a key for each file. With a `recovery` share (in percent, 1 to
// recovery::kMostShare) the header sets the recovery flag and the sealed
// stream is written through a recovery::RecoverySink of that share's
// layout; with 0, the flag is clear and the stream is written as it is.
[[nodiscard]] EncodeResult encode(compress::ByteSource& plain, compress::ByteSink& encrypted,
                                  const FileKey& key, compress::CompressPipeline& codec, unsigned recovery = 0);
// The same with a key of its own, made with `params` (Argon2id runs once
// for the code, copy and limits in the process). Throws std::bad_alloc when
// Argon2id's memory cannot be had.
[[nodiscard]] EncodeResult encode(compress::ByteSource& plain, compress::ByteSink& encrypted,
                                  const KeyMaterial& keys, Code code,
                                  compress::CompressPipeline& codec,
                                  const Params& params = kModerate);

// One chunk as an Opening gives it: opened (a message chunk or the final
// one, its plain bytes at the start of the buffer given), or the end of the
// chunks: damaged (it does not open, its tag is neither, or the file ends
// before the final chunk) or read_failed.
struct OpenedChunk {
  enum class Kind : uint8_t { message, final, damaged, read_failed };
  Kind kind = Kind::damaged;
  size_t length = 0;
};

// The opening of one file's chunks, for whoever runs it (the caller's
// thread, or a stage of its own: pass/open_stage.h): open() reads the next
// sealed chunk and authenticates and opens it whole, in order, the first
// with the header as its associated data. A Decoder's expand() makes it and
// hands it to its ChunkOpener; it holds one sealed chunk's buffer.
class Opening {
 public:
  struct State;
  explicit Opening(std::unique_ptr<State> state);
  ~Opening();
  Opening(const Opening&) = delete;
  Opening& operator=(const Opening&) = delete;

  // Opens the next chunk into `plain` (at least kChunkLen bytes). Once a
  // chunk was final, damaged or read_failed nothing more may be opened.
  [[nodiscard]] OpenedChunk open(std::span<uint8_t> plain);
  // After the final chunk: ok when the file ends there, damaged when a byte
  // follows it, read_failed.
  [[nodiscard]] DecodeResult end_of_file();

  // Chunks opened ahead, several at once on other threads. Each chunk opens
  // with the stream's state the chunks before it leave, which their seals
  // give without opening them; libsodium's own opening of the chunk before
  // then tells (settle()) whether the state foretold was that one, so that
  // a chunk is opened exactly as it is opened in turn, whatever the
  // library does. keep_ahead() makes room for `slots` chunks at once
  // (their sealed bytes and states, in locked memory), before any other
  // call of these.
  void keep_ahead(unsigned slots);
  // On one thread, in order: reads the next sealed chunk into `slot` and
  // foretells the state it opens with: its length (0: the file has ended;
  // shorter than a whole sealed chunk: the file ends after it), or -1 when
  // reading failed.
  [[nodiscard]] long read_ahead(unsigned slot);
  // On any thread, each slot on one at a time: opens the chunk read into
  // `slot` with the state foretold for it, into `plain` (at least kChunkLen
  // bytes), as open() does.
  [[nodiscard]] OpenedChunk open_ahead(unsigned slot, std::span<uint8_t> plain);
  // On one thread, in order: the chunk in `slot`, `opened` into `plain`,
  // as the stream opens it after the chunk in `before` (none for the first
  // chunk): `opened` itself when the state it was opened with is the one
  // `before` left, else opened again with that one.
  [[nodiscard]] OpenedChunk settle(std::optional<unsigned> before, unsigned slot, OpenedChunk opened,
                                   std::span<uint8_t> plain);

 private:
  std::unique_ptr<State> state_;
};

// Where expand() takes the opened chunks from, in order: each chunk's plain
// bytes only once it authenticated.
class ChunkOpener {
 public:
  // The next chunk: its kind, and for an opened one its bytes, valid until
  // the next call. After final, damaged or read_failed, next() is not
  // called again.
  struct Given {
    OpenedChunk::Kind kind = OpenedChunk::Kind::damaged;
    std::span<const uint8_t> bytes;
  };
  // Starts opening with `opening`, which outlives every other call; called
  // once, before next(). False when it cannot (next() and end() are then
  // not called).
  [[nodiscard]] virtual bool begin(Opening& opening) = 0;
  [[nodiscard]] virtual Given next() = 0;
  // Stops opening for good (what was opened and not taken is dropped) and
  // returns, after a final chunk, opening.end_of_file()'s verdict (damaged
  // when no final chunk was opened). Called once, after begin().
  [[nodiscard]] virtual DecodeResult end() = 0;

 protected:
  ~ChunkOpener() = default;
};

// Reads one modern encrypted file of either version in two steps: the
// verdict on the header, then the plain bytes. Holds the header and the
// opened stream's state in locked memory, wiped when it goes; expand() holds
// two chunk buffers (about 128 KiB, the plain one locked), wiped when it
// returns.
class Decoder {
 public:
  // Reads from `encrypted`, which must stand at the file's first byte; it
  // and the bytes `keys` and `code` view must outlive the decoder (the
  // views themselves are copied).
  Decoder(compress::ByteSource& encrypted, const KeyMaterial& keys, Code code);
  // Reads a file written with `key`, which must outlive the decoder:
  // read_header() runs no Argon2id (it waits for a key still being drawn)
  // and takes the file for another key's (wrong_code) unless its salt and
  // limits are the key's own and the key was drawn.
  Decoder(compress::ByteSource& encrypted, const FileKey& key);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Reads the header and tests it; writes nothing anywhere. Returns ok (the
  // source then stands at the first chunk), not_encrypted (no modern
  // signature), damaged (the header is cut short, of another version, asks
  // for Argon2id limits below kInteractive (outside tests) or above its
  // version's most, names another key derivation, a flag other than the recovery flag, a
  // recovery layout that is not the flag's (none without it, one a reader
  // accepts with it), or fails its
  // check: for version 2, keyed with the copy, also a file of another
  // copy), wrong_code (the key check does not match: a wrong code, or a
  // version 1 file of another copy) or read_failed. Version 1 runs Argon2id
  // with the header's limits and salt; version 2 takes the run key of the
  // code, copy and limits, which Argon2id draws only the first time in the
  // process. Throws std::bad_alloc when Argon2id's memory cannot be had.
  [[nodiscard]] DecodeResult read_header();
  // The Argon2id limits and the version the header gave (after
  // read_header() said ok).
  [[nodiscard]] Params params() const;
  [[nodiscard]] uint8_t version() const;
  // The recovery layout the header gave (none without the recovery flag).
  [[nodiscard]] RecoveryLayout recovery() const;
  // After read_header() gave ok: opens the chunks one by one and expands
  // the container in them through `codec` into `plain`. ok only when the
  // container's end marker ends the final chunk and nothing follows it;
  // damaged when a chunk does not authenticate (a changed bit, a chunk
  // swapped or from another file), the chunks end before the final one, or
  // bytes follow; read_failed or write_failed when a stream fails. Only
  // bytes of chunks that authenticated are written, and on a failure the
  // records before the failing one have been. Called without a header that
  // gave ok, it returns damaged and writes nothing.
  [[nodiscard]] DecodeResult expand(compress::ByteSink& plain, compress::ExpandPipeline& codec);
  // The same with the chunks opened by `opener` (a stage that opens them on
  // a thread of its own while the codec expands), with the same verdicts;
  // where `opener` cannot begin (no thread could start), the chunks are
  // opened on the caller's thread.
  [[nodiscard]] DecodeResult expand(compress::ByteSink& plain, compress::ExpandPipeline& codec,
                                    ChunkOpener& opener);

 private:
  struct State;
  // What read_header() draws the file's key from, when no key is given.
  struct Derivation {
    KeyMaterial keys;
    Code code;
  };
  [[nodiscard]] DecodeResult draw_keys();

  compress::ByteSource& encrypted_;
  std::optional<Derivation> derivation_;
  const FileKey* given_ = nullptr;
  std::unique_ptr<plat::Locked<State>> state_;
};

// Both steps of a Decoder: the header's verdict (before any output), then
// the plain bytes.
[[nodiscard]] DecodeResult decode(compress::ByteSource& encrypted, compress::ByteSink& plain,
                                  const KeyMaterial& keys, Code code,
                                  compress::ExpandPipeline& codec);

}  // namespace modern
}  // namespace cipher
