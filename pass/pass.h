// The one pass of every destination: an open file (or a pipe) read, ahead
// where it pays, through the format and the codec into a sink (a temporary
// written and read back as it is written, a stream such as standard output,
// or a checksum alone), with the threads of its stages and the codec built
// here, from a batch's kit. The roads (replace/), the check and the pipes
// (quardel/) take it; what a pass ended with is one verdict
// (pass/verdict.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "cipher/either_file.h"
#include "cipher/encrypted_file.h"
#include "cipher/modern_file.h"
#include "cipher/recovery_data.h"
#include "cipher/write_format.h"
#include "pass/kit.h"
#include "pass/readback.h"
#include "pass/sink_thread.h"
#include "pass/verdict.h"
#include "platform/file.h"
#include "streams/checksum.h"
#include "streams/streams.h"

namespace pass {

class Pass;  // pass/pass.cpp: one pass's stages

// How a pass spreads its stages over threads.
enum class Stages {
  // A road's, by the file's size: from kThreadsFrom bytes on, a writing
  // thread, the read-back alongside the writes, codec workers for the size
  // and, for a file of 16 MiB or more, a read-ahead (where CPUs are to
  // spare); a smaller file runs on the caller's thread alone, read back
  // once its pass has ended.
  by_size,
  // A stream's (the check, the pipes): the codec's default workers, the
  // rest on the caller's thread.
  codec_only,
};

// A file below this size runs on the caller's thread alone (Stages::by_size):
// starting the threads costs more than they gain on so few blocks.
inline constexpr uint64_t kThreadsFrom = uint64_t{512} << 10;
// A road's file from this size on is read ahead on a thread of its own:
// below it the road's thread reads as fast itself, and the thread's start
// cost a 1 MiB file 7-12 % (measured on four and seven CPUs).
inline constexpr uint64_t kReadAheadFrom = uint64_t{16} << 20;

// What a pass reads: an open file from where it stands. `counted` is told
// every byte handed on and `halt` asked before each buffer (by default:
// whether a termination is requested), on the caller's thread.
struct Source {
  plat::File& file;
  Stages stages = Stages::codec_only;
  uint64_t size = 0;   // for Stages::by_size: the file's size
  bool waits = false;  // a pipe or terminal that may wait for its writer
                       // (streams/pipe_source.h): a termination stops the wait
  streams::ByteCounter counted = {};
  streams::HaltCheck halt = {};
};

// The key a pass encrypts with: the compatible format's key text, or a
// modern file's key, whose derivation (Argon2id, the first time the process
// meets the code, copy and limits) starts on a thread of its own (the
// kit's) when the key is made, so that the pass compresses the first blocks
// meanwhile; the read-back check takes the same key. Every file gets a key
// of its own (a modern file's salt). A modern file carries recovery data of
// `recovery` percent of its sealed stream (its header's recovery flag set;
// 0: none, the flag clear).
class WriteKey {
 public:
  // `keys` and the bytes `code` views must outlive the key; a modern key is
  // stretched with `limits`.
  WriteKey(cipher::WriteFormat format, const cipher::KeyMaterial& keys, const cipher::CodeKey& code, Kit& kit,
           const cipher::modern::Params& limits = cipher::modern::kModerate,
           unsigned recovery = cipher::recovery::kDefaultShare);
  WriteKey(const WriteKey&) = delete;
  WriteKey& operator=(const WriteKey&) = delete;
  // False when no thread could be started to draw a modern key: nothing can
  // be encrypted with it.
  [[nodiscard]] bool started() const { return started_; }

 private:
  friend class Pass;
  // Whether a modern key's Argon2id found no memory (waits for it).
  [[nodiscard]] bool memory_failed() const;

  const cipher::KeyMaterial& keys_;
  cipher::CodeKey code_;
  unsigned recovery_;
  std::optional<cipher::modern::FileKey> file_key_;
  bool started_ = true;
};

// Where a pass writes. Made by the caller, who keeps it until the pass has
// ended (and a checked file's verify() has run); one pass per sink.
class Sink {
 public:
  // The output taken into a checksum alone: nothing is written anywhere.
  [[nodiscard]] static std::unique_ptr<Sink> checksum();
  // The output written to the caller's stream `out` (standard output), and
  // flushed when the pass went through whole.
  [[nodiscard]] static std::unique_ptr<Sink> stream(streams::FileSink& out);
  // The output written from the start of `temporary`, a new file, each write
  // read back from it at once and checked against what the pass meant to
  // write: the plain text's checksum, taken where the plain text passes.
  [[nodiscard]] static std::unique_ptr<Sink> checked(plat::File& temporary);
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // For a checked file, after a pass that went through whole and whatever
  // the caller does before it trusts the file (giving it its metadata,
  // syncing it): waits for the read-back check. whole when every byte came
  // back as written; write_failed (a read back that failed, its status's
  // op read) or not_as_written otherwise.
  [[nodiscard]] End verify();

 private:
  friend class Pass;
  enum class Kind { checksum, stream, checked };
  Sink(Kind kind, streams::FileSink* stream, plat::File* file);

  Kind kind_;
  streams::FileSink* stream_;  // Kind::stream's
  plat::File* file_;           // Kind::checked's
  streams::Checksum plain_;    // the plain text's, where the pass takes it
  streams::Checksum back_;     // what the read-back check found
  std::optional<streams::ChecksumSink> sum_;
  std::optional<ReadBack> readback_;
  std::optional<streams::FileSink> file_sink_;
  std::optional<SinkThread> thread_;  // last: ends before the rest
};

// Compresses and enciphers every byte of `source` under `key` into `sink`
// (a checked file takes the plain text's checksum as it is read). Ends
// whole, halted, read_failed, write_failed, no_memory or no_thread; what
// was written on a failure stays for the caller to discard.
[[nodiscard]] End encrypt(const Source& source, Sink& sink, const WriteKey& key, Kit& kit);

// Reads the recovery data of `source` (a modern file of version 2) to its
// end, without the key, writing nothing: what it found goes into `found`.
// Ends whole (found says intact, repairable or beyond repair),
// not_encrypted (the file shows no recovery data: nothing was read past
// its first bytes), halted or read_failed.
[[nodiscard]] End scan(const Source& source, cipher::recovery::Report& found);

// The repair of a file with recovery data: the stream it protects, its
// damaged pieces rebuilt, written through new recovery data of the file's
// own layout into `sink`, without the key; a checked file's read-back reads
// what comes back through its recovery data, which must be intact and give
// the same stream. The file as it was before the damage, byte for byte
// (but for bytes after its end, which go). Ends whole, damaged (beyond
// repair after all: the file changed since it was scanned), not_encrypted
// (no recovery data), halted, read_failed or write_failed.
[[nodiscard]] End repair(const Source& source, Sink& sink, Kit& kit, cipher::recovery::Report& found);

// A decoding pass in its two steps, so that the caller may act between
// them (a road journals and creates its temporary): the verdict on the
// header, which writes nothing, then the plain text into a sink, or, for
// a recode, compressed and enciphered again.
class Decode {
 public:
  // Opens the source (its read-ahead starts now); `keys`, the bytes `code`
  // views and `kit` must outlive the pass. With `compatible_refused`, a
  // file of the compatible format is refused whatever its code.
  Decode(const Source& source, const cipher::KeyMaterial& keys, const cipher::CodeKey& code, Kit& kit,
         bool compatible_refused = false);
  ~Decode();
  Decode(const Decode&) = delete;
  Decode& operator=(const Decode&) = delete;

  // Reads the header of the format the first bytes show and tests the code:
  // whole, not_encrypted, compatible_refused, wrong_code, damaged (a modern
  // header), no_memory (Argon2id's), halted or read_failed. Nothing is
  // written anywhere.
  [[nodiscard]] End header();
  // For a file read through its recovery data, what it found: after a pass
  // that went through whole, the whole file's (what was repaired on the
  // way); after damage, the loss. None for a file without recovery data.
  [[nodiscard]] const cipher::recovery::Report* recovery() const { return decoder_->recovery(); }
  // The format header() found (neither before it).
  [[nodiscard]] cipher::FileFormat format() const { return decoder_->format(); }
  // After header() was whole: the plain text into `sink` (a checked file
  // takes its checksum as it is written). Ends whole, damaged (a modern file
  // that does not authenticate), container_failed (a compatible container
  // that does not expand), halted, read_failed or write_failed.
  [[nodiscard]] End into(Sink& sink);
  // After header() was whole: the plain text, which exists only in memory,
  // compressed and enciphered under `key` into `sink` on a feeding stage of
  // its own, its checksum taken between the two halves. Ends as into(), or
  // compress_failed when the compressing half failed, no_memory or
  // no_thread.
  [[nodiscard]] End recode_into(Sink& sink, const WriteKey& key);

 private:
  std::unique_ptr<Pass> pass_;
  std::unique_ptr<cipher::EitherDecoder> decoder_;
  bool compatible_refused_;
};

}  // namespace pass
