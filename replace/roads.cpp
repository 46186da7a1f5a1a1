// The two roads' passes and their threads: the chosen file read (ahead, where
// CPUs are to spare) into the codec and the cipher, the result written on a
// thread of its own into a temporary and read back as it is written against
// a checksum of the plain text; the pin, the temporaries and the commit are
// the replacement's (replace/commit.h).
#include "replace/roads.h"

#include <array>
#include <memory>
#include <optional>
#include <string.h>  // explicit_bzero

#include "cipher/checksum.h"
#include "cipher/format.h"
#include "compress/container.h"
#include "compress/pipeline.h"
#include "platform/process.h"
#include "replace/commit.h"
#include "replace/meter.h"
#include "streams/readback.h"
#include "streams/sink_thread.h"
#include "streams/source_thread.h"
#include "streams/streams.h"

namespace replace {

namespace {

using journal::Role;

// A failed write of the result, or a failed read back of what was written.
Result sink_failure(const streams::FileSink& sink, std::string_view name) {
  const bool reading = sink.status().op == plat::FileOp::read;
  return failed(plat::describe(reading ? "cannot read back" : "cannot write", name, sink.status()));
}

// A result whose check failed: a read back of it that failed, or bytes
// that are not what the road wrote.
Result readback_failure(const streams::ReadBack& readback, const std::string& name) {
  if (!readback.status().ok()) return failed(plat::describe("cannot read back", name, readback.status()));
  return failed(name + " does not read back as written");
}

Result halted(streams::Halt halt) {
  return {halt == streams::Halt::cancelled ? Outcome::cancelled : Outcome::interrupted, {}};
}

// A reading thread pays for itself only where the process has a CPU to spare
// for it: held to two, the road measured slower with one than without.
constexpr unsigned kReadAheadAboveCpus = 2;

// A file below this size runs on the road's own thread alone: no read-ahead,
// no writing thread, no codec workers, the read-back after the pass. Starting the threads
// costs more than they gain on so few blocks.
constexpr uint64_t kThreadsFrom = uint64_t{512} << 10;

// The writing end of a pass: on a thread of its own, or (for a small file)
// the file sink itself on the road's thread.
class ResultSink {
 public:
  ResultSink(streams::FileSink& file, bool threaded, cipher::Checksum* sum = nullptr) : file_(file) {
    if (threaded) thread_.emplace(file, sum);
  }
  [[nodiscard]] compress::ByteSink& sink() { return thread_ ? static_cast<compress::ByteSink&>(*thread_) : file_; }
  [[nodiscard]] bool finish() { return thread_ ? thread_->finish() : file_.flush(); }

 private:
  streams::FileSink& file_;
  std::optional<streams::SinkThread> thread_;
};

// Each road makes two passes of the chosen file's size for the meter: the
// one pass into the result, read back as it is written, and the wipe of the
// original. The first step's text stands for the one pass, the second for
// the rest.
constexpr int kPasses = 2;

class Road {
 public:
  Road(bool encrypting, const plat::ChosenFile& chosen, std::span<const uint8_t, cipher::kKeyTextSize> offptr,
       const cipher::KeyMaterial& keys, Progress& progress)
      : fname_(chosen.shown), offptr_(offptr), keys_(keys), progress_(progress), meter_(progress),
        site_(chosen, encrypting, halt_check(), meter_) {}

  Result encrypt();
  Result decode();

 private:
  [[nodiscard]] streams::HaltCheck halt_check();
  [[nodiscard]] std::unique_ptr<streams::RoadSource> chosen_source(cipher::Checksum* sum);
  [[nodiscard]] bool threaded() const { return static_cast<uint64_t>(site_.original().st_size) >= kThreadsFrom; }
  [[nodiscard]] unsigned codec_workers() const {
    return threaded() ? compress::workers_for(static_cast<uint64_t>(site_.original().st_size)) : 0;
  }
  [[nodiscard]] streams::ReadBack::When readback_when() const {
    return threaded() ? streams::ReadBack::When::alongside : streams::ReadBack::When::at_finish;
  }
  Stop encode_chosen();
  Stop decode_chosen(bool& journaled);
  Stop expand_chosen(cipher::Decoder& decoder, const streams::RoadSource& source);

  const std::string& fname_;  // the chosen file's name in texts
  std::span<const uint8_t, cipher::kKeyTextSize> offptr_;
  const cipher::KeyMaterial& keys_;
  Progress& progress_;
  Meter meter_;
  Replacement site_;
  cipher::Checksum plain_sum_;  // the plaintext, as first read
};

streams::HaltCheck Road::halt_check() {
  return [this] {
    if (plat::termination_requested() != 0) return streams::Halt::interrupted;
    if (progress_.stop_requested()) return streams::Halt::cancelled;
    return streams::Halt::none;
  };
}

// The chosen file as the road's source, taking the plain text's checksum
// into `sum` when given: read ahead on a thread of its own where the process
// has CPUs to spare, else on the road's own thread.
std::unique_ptr<streams::RoadSource> Road::chosen_source(cipher::Checksum* sum) {
  if (threaded() && compress::usable_cpus() > kReadAheadAboveCpus) {
    return std::make_unique<streams::SourceThread>(site_.pinned(), sum, meter_.counter(), halt_check());
  }
  return std::make_unique<streams::FileSource>(site_.pinned(), sum, meter_.counter(), halt_check());
}

// The chosen file compressed and enciphered in one pass into the cipher
// temporary, taking the plain text's checksum on the way; the blocks are
// compressed by workers ahead of the road, exactly as with hash_tbl alone.
// Each write is read back at once, and a checking thread deciphers and
// expands what comes back, to be compared with the plain text's length and
// checksum.
Stop Road::encode_chosen() {
  if (Stop stop = site_.create(Role::cipher_temp)) return stop;
  Held& out = site_.temporary(Role::cipher_temp);
  const std::string& out_name = out.names->shown;
  meter_.pass(static_cast<uint64_t>(site_.original().st_size));
  const std::unique_ptr<streams::RoadSource> chosen = chosen_source(&plain_sum_);
  streams::RoadSource& source = *chosen;
  cipher::Checksum back;
  const unsigned workers = codec_workers();
  streams::ReadBack readback(out.file, [this, &back, workers](compress::ByteSource& written) {
    streams::ChecksumSink sink(back);
    compress::ExpandPipeline codec(workers);
    return cipher::decode(written, sink, keys_, offptr_, codec) == cipher::DecodeResult::ok;
  }, readback_when());
  streams::FileSink file(out.file, nullptr, &readback);
  ResultSink sink(file, threaded());
  compress::CompressPipeline codec(compress::hash_tbl, workers);
  switch (cipher::encode(source, sink.sink(), keys_, offptr_, codec)) {
    case cipher::EncodeResult::ok:
      break;
    case cipher::EncodeResult::read_failed:
      if (source.interrupted()) return halted(source.halted());
      return Result{Outcome::container_failed, plat::describe("compressing failed for", fname_, source.status())};
    case cipher::EncodeResult::write_failed:
      (void)sink.finish();
      return sink_failure(file, out_name);
  }
  if (!sink.finish()) return sink_failure(file, out_name);
  if (Stop stop = site_.finish(Role::cipher_temp)) return stop;
  if (!readback.finish() || !(back == plain_sum_)) return readback_failure(readback, out_name);
  return std::nullopt;
}

// Tests the chosen file's header, then (journaled from here on) deciphers
// and expands it into `compfle`. The file is not read any more once this
// returns.
Stop Road::decode_chosen(bool& journaled) {
  meter_.pass(static_cast<uint64_t>(site_.original().st_size));
  const std::unique_ptr<streams::RoadSource> chosen = chosen_source(nullptr);
  streams::RoadSource& source = *chosen;
  cipher::Decoder decoder(source, keys_, offptr_);
  switch (decoder.read_header()) {
    case cipher::DecodeResult::ok:
      break;
    case cipher::DecodeResult::not_encrypted:
      return Result{Outcome::not_encrypted, {}};
    case cipher::DecodeResult::wrong_code:
      return Result{Outcome::wrong_code, {}};
    case cipher::DecodeResult::read_failed:
    case cipher::DecodeResult::write_failed:
    case cipher::DecodeResult::damaged:
      if (source.interrupted()) return halted(source.halted());
      return failed(plat::describe("cannot read", fname_, source.status()));
  }
  if (Stop stop = site_.begin_journal()) return stop;
  journaled = true;
  return expand_chosen(decoder, source);
}

// The chosen file's data, whose header `decoder` has passed, deciphered and
// expanded in one pass into `compfle`, taking the checksum of what the
// expansion produced. Each write is read back at once, and a checking
// thread takes the checksum of what comes back.
Stop Road::expand_chosen(cipher::Decoder& decoder, const streams::RoadSource& source) {
  if (Stop stop = site_.create(Role::compfle)) return stop;
  Held& out = site_.temporary(Role::compfle);
  const std::string& out_name = out.names->shown;
  cipher::Checksum back;
  streams::ReadBack readback(out.file, [&back](compress::ByteSource& written) {
    streams::ChecksumSink sink(back);
    std::array<uint8_t, streams::ReadBack::kChunk> buf;
    const bool whole = streams::copy_all(written, sink, buf) == streams::Copied::whole;
    explicit_bzero(buf.data(), buf.size());
    return whole;
  }, readback_when());
  streams::FileSink file(out.file, threaded() ? nullptr : &plain_sum_, &readback);
  ResultSink sink(file, threaded(), &plain_sum_);
  compress::ExpandPipeline codec(codec_workers());
  switch (decoder.expand(sink.sink(), codec)) {
    case cipher::DecodeResult::ok:
      break;
    case cipher::DecodeResult::read_failed:
      if (source.interrupted()) return halted(source.halted());
      return failed(plat::describe("cannot read", fname_, source.status()));
    case cipher::DecodeResult::write_failed:
      (void)sink.finish();
      return sink_failure(file, out_name);
    case cipher::DecodeResult::damaged:
    case cipher::DecodeResult::not_encrypted:
    case cipher::DecodeResult::wrong_code:
      return Result{Outcome::container_failed, plat::describe("expanding failed for", fname_, source.status())};
  }
  if (!sink.finish()) return sink_failure(file, out_name);
  if (Stop stop = site_.finish(Role::compfle)) return stop;
  if (!readback.finish() || !(back == plain_sum_)) return readback_failure(readback, out_name);
  return std::nullopt;
}

Result Road::encrypt() {
  if (Stop stop = site_.pin()) return *stop;
  meter_.start(static_cast<uint64_t>(site_.original().st_size), kPasses);
  progress_.step(Step::compressing);
  if (Stop stop = site_.begin_journal()) return *stop;
  if (Stop stop = encode_chosen()) return site_.rollback(*stop);
  progress_.step(Step::encrypting);
  return site_.commit(Role::cipher_temp);
}

Result Road::decode() {
  if (Stop stop = site_.pin()) return *stop;
  meter_.start(static_cast<uint64_t>(site_.original().st_size), kPasses);
  progress_.step(Step::decoding);
  bool journaled = false;
  if (Stop stop = decode_chosen(journaled)) return journaled ? site_.rollback(*stop) : *stop;
  progress_.step(Step::decompressing);
  return site_.commit(Role::compfle);
}

}  // namespace

Result encrypt(const plat::ChosenFile& fname, std::span<const uint8_t, cipher::kKeyTextSize> offptr,
               const cipher::KeyMaterial& keys, Progress& progress) {
  return Road(true, fname, offptr, keys, progress).encrypt();
}

Result decode(const plat::ChosenFile& fname, std::span<const uint8_t, cipher::kKeyTextSize> offptr,
              const cipher::KeyMaterial& keys, Progress& progress) {
  return Road(false, fname, offptr, keys, progress).decode();
}

}  // namespace replace
