// The roads' passes and their threads: the chosen file read (ahead, where
// CPUs are to spare) into the codec and the cipher (for a recode, through
// one cipher and codec into the other), the result written on a
// thread of its own into a temporary and read back as it is written against
// a checksum of the plain text; the pin, the temporaries and the commit are
// the replacement's (replace/commit.h).
#include "replace/roads.h"

#include <array>
#include <memory>
#include <new>
#include <optional>
#include <string.h>  // explicit_bzero
#include <system_error>

#include "streams/checksum.h"
#include "cipher/format.h"
#include "compress/container.h"
#include "compress/pipeline.h"
#include "platform/process.h"
#include "replace/commit.h"
#include "replace/meter.h"
#include "replace/road_kit.h"
#include "streams/feed_thread.h"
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
  ResultSink(streams::FileSink& file, bool threaded, streams::Checksum* sum, streams::Lent lent) : file_(file) {
    if (threaded) thread_.emplace(file, sum, lent);
  }
  [[nodiscard]] compress::ByteSink& sink() { return thread_ ? static_cast<compress::ByteSink&>(*thread_) : file_; }
  [[nodiscard]] bool finish() { return thread_ ? thread_->finish() : file_.flush(); }

 private:
  streams::FileSink& file_;
  std::optional<streams::SinkThread> thread_;
};

// Each road makes two passes of the chosen file's size for the meter: the
// one pass into the result, read back as it is written, and the wipe of the
// original, unless its commit's tail is left to the caller. The first step's
// text stands for the one pass, the second for the rest.
constexpr int kPasses = 2;

class Road {
 public:
  Road(bool encrypting, const plat::ChosenFile& chosen, const cipher::CodeKey& code,
       const cipher::KeyMaterial& keys, Progress& progress, cipher::WriteFormat format, RoadKit& kit,
       std::optional<Tail>* tail)
      : fname_(chosen.shown), code_(code), keys_(keys), progress_(progress), format_(format), kit_(kit), tail_(tail),
        meter_(progress), site_(chosen, encrypting, halt_check(), meter_) {}

  Result encrypt();
  Result decode();
  Result recode(const cipher::CodeKey& old_code);

 private:
  [[nodiscard]] streams::HaltCheck halt_check();
  [[nodiscard]] std::unique_ptr<streams::RoadSource> chosen_source(streams::Checksum* sum);
  Stop make_file_key();
  Result write_failure(const streams::FileSink& file, std::string_view out_name);
  cipher::EncodeResult write_encrypted(compress::ByteSource& plain, compress::ByteSink& out,
                                       compress::CompressPipeline& codec);
  [[nodiscard]] streams::ReadBack::Check decodes_to(streams::Checksum& back);
  Stop check_written(Role role, Held& out, streams::ReadBack& readback, const streams::Checksum& back);
  [[nodiscard]] bool threaded() const { return static_cast<uint64_t>(site_.original().st_size) >= kThreadsFrom; }
  [[nodiscard]] unsigned codec_workers() const {
    return threaded() ? compress::workers_for(static_cast<uint64_t>(site_.original().st_size)) : 0;
  }
  [[nodiscard]] streams::ReadBack::When readback_when() const {
    return threaded() ? streams::ReadBack::When::alongside : streams::ReadBack::When::at_finish;
  }
  void start_meter();
  Stop encode_chosen();
  Stop read_chosen_header(cipher::EitherDecoder& decoder, const streams::RoadSource& source);
  Stop decode_chosen(bool& journaled);
  Stop expand_chosen(cipher::EitherDecoder& decoder, const streams::RoadSource& source);
  Stop recode_chosen(const cipher::CodeKey& old_code, bool& journaled);
  Stop expand_failure(cipher::DecodeResult result, const cipher::EitherDecoder& decoder,
                      const streams::RoadSource& source);

  const std::string& fname_;  // the chosen file's name in texts
  const cipher::CodeKey& code_;  // the code the result is written with
  const cipher::KeyMaterial& keys_;
  Progress& progress_;
  cipher::WriteFormat format_;  // the format the result is written in
  RoadKit& kit_;                // the threads, slots and buffers the passes take
  std::optional<Tail>* tail_;   // where the commit's tail is left, or null to run it here
  std::optional<cipher::modern::FileKey> file_key_;  // a modern result's, made once per road
  Meter meter_;
  Replacement site_;
  streams::Checksum plain_sum_;  // the plaintext, as first read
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
std::unique_ptr<streams::RoadSource> Road::chosen_source(streams::Checksum* sum) {
  if (threaded() && compress::usable_cpus() > kReadAheadAboveCpus) {
    return std::make_unique<streams::SourceThread>(site_.pinned(), sum, meter_.counter(), halt_check(),
                                                   kit_.lend(kit_.reading));
  }
  return std::make_unique<streams::FileSource>(site_.pinned(), sum, meter_.counter(), halt_check());
}

// A modern result's key, started before anything is created: Argon2id runs
// once, on a thread of its own, while the road compresses the first blocks;
// the read-back check takes the same key.
Stop Road::make_file_key() {
  if (format_ != cipher::WriteFormat::modern) return std::nullopt;
  try {
    file_key_.emplace(cipher::modern::FileKey::InBackground{kit_.crew()}, keys_, code_.code);
  } catch (const std::system_error&) {
    return failed("cannot start drawing the key for " + fname_);
  }
  return std::nullopt;
}

// Why writing the result failed: the key that could not be drawn, or the
// file.
Result Road::write_failure(const streams::FileSink& file, std::string_view out_name) {
  if (file_key_ && !file_key_->wait()) return failed("not enough memory to draw the key for " + fname_);
  return sink_failure(file, out_name);
}

// Compresses and enciphers `plain` into `out` in the road's format.
cipher::EncodeResult Road::write_encrypted(compress::ByteSource& plain, compress::ByteSink& out,
                                           compress::CompressPipeline& codec) {
  if (file_key_) return cipher::modern::encode(plain, out, *file_key_, codec);
  return cipher::encode(plain, out, keys_, code_.offptr, codec);
}

// The read-back check of an encrypted result: what comes back deciphers and
// expands, with the key it was written with, into bytes whose checksum goes
// into `back`.
streams::ReadBack::Check Road::decodes_to(streams::Checksum& back) {
  return [this, &back](compress::ByteSource& written) {
    streams::ChecksumSink sink(back);
    compress::ExpandPipeline codec(codec_workers(), compress::kExpandInlineBelowNs, &kit_.checking, kit_.crew());
    if (!file_key_) return cipher::decode(written, sink, keys_, code_.offptr, codec) == cipher::DecodeResult::ok;
    cipher::modern::Decoder decoder(written, *file_key_);
    return decoder.read_header() == cipher::DecodeResult::ok &&
           decoder.expand(sink, codec) == cipher::DecodeResult::ok;
  };
}

// The finished temporary `out` given the original's metadata and synced,
// and its read-back compared with the plain text's checksum.
Stop Road::check_written(Role role, Held& out, streams::ReadBack& readback, const streams::Checksum& back) {
  const std::string& out_name = out.names->shown;
  if (Stop stop = site_.finish(role)) return stop;
  if (!readback.finish() || !(back == plain_sum_)) return readback_failure(readback, out_name);
  return std::nullopt;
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
  streams::Checksum back;
  streams::ReadBack readback(out.file, decodes_to(back), readback_when(), kit_.crew());
  streams::FileSink file(out.file, nullptr, &readback);
  ResultSink sink(file, threaded(), nullptr, kit_.lend(kit_.writing));
  compress::CompressPipeline codec(compress::hash_tbl, codec_workers(), compress::kInlineBelowNs,
                                   compress::Merging::by_cpus, &kit_.compressing, kit_.crew());
  switch (write_encrypted(source, sink.sink(), codec)) {
    case cipher::EncodeResult::ok:
      break;
    case cipher::EncodeResult::read_failed:
      if (source.interrupted()) return halted(source.halted());
      return Result{Outcome::container_failed, plat::describe("compressing failed for", fname_, source.status())};
    case cipher::EncodeResult::write_failed:
      (void)sink.finish();
      return write_failure(file, out_name);
  }
  if (!sink.finish()) return sink_failure(file, out_name);
  return check_written(Role::cipher_temp, out, readback, back);
}

// The verdict on the chosen file's header, before anything is created.
Stop Road::read_chosen_header(cipher::EitherDecoder& decoder, const streams::RoadSource& source) {
  cipher::DecodeResult verdict = cipher::DecodeResult::read_failed;
  try {
    verdict = decoder.read_header();
  } catch (const std::bad_alloc&) {
    return failed("not enough memory to draw the key for " + fname_);
  }
  switch (verdict) {
    case cipher::DecodeResult::ok:
      return std::nullopt;
    case cipher::DecodeResult::not_encrypted:
      return Result{Outcome::not_encrypted, {}};
    case cipher::DecodeResult::wrong_code:
      return Result{Outcome::wrong_code, {}};
    case cipher::DecodeResult::damaged:
      return Result{Outcome::damaged, {}};
    case cipher::DecodeResult::read_failed:
    case cipher::DecodeResult::write_failed:
      break;
  }
  if (source.interrupted()) return halted(source.halted());
  return failed(plat::describe("cannot read", fname_, source.status()));
}

// Tests the chosen file's header, then (journaled from here on) deciphers
// and expands it into `compfle`. The file is not read any more once this
// returns.
Stop Road::decode_chosen(bool& journaled) {
  meter_.pass(static_cast<uint64_t>(site_.original().st_size));
  const std::unique_ptr<streams::RoadSource> chosen = chosen_source(nullptr);
  streams::RoadSource& source = *chosen;
  cipher::EitherDecoder decoder(source, keys_, code_);
  if (Stop stop = read_chosen_header(decoder, source)) return stop;
  if (Stop stop = site_.begin_journal()) return stop;
  journaled = true;
  return expand_chosen(decoder, source);
}

// How an expansion that did not reach its end stops the road, when no
// write failed: a halt, a failed read, or damage (a modern file's refused,
// a compatible one's the container layer's failure).
Stop Road::expand_failure(cipher::DecodeResult result, const cipher::EitherDecoder& decoder,
                          const streams::RoadSource& source) {
  if (result == cipher::DecodeResult::read_failed) {
    if (source.interrupted()) return halted(source.halted());
    return failed(plat::describe("cannot read", fname_, source.status()));
  }
  if (decoder.format() == cipher::FileFormat::modern) return Result{Outcome::damaged, {}};
  return Result{Outcome::container_failed, plat::describe("expanding failed for", fname_, source.status())};
}

// The chosen file's data, whose header `decoder` has passed, deciphered and
// expanded in one pass into `compfle`, taking the checksum of what the
// expansion produced. Each write is read back at once, and a checking
// thread takes the checksum of what comes back.
Stop Road::expand_chosen(cipher::EitherDecoder& decoder, const streams::RoadSource& source) {
  if (Stop stop = site_.create(Role::compfle)) return stop;
  Held& out = site_.temporary(Role::compfle);
  const std::string& out_name = out.names->shown;
  streams::Checksum back;
  streams::ReadBack readback(out.file, [&back](compress::ByteSource& written) {
    streams::ChecksumSink sink(back);
    std::array<uint8_t, streams::ReadBack::kChunk> buf;
    const bool whole = streams::copy_all(written, sink, buf) == streams::Copied::whole;
    explicit_bzero(buf.data(), buf.size());
    return whole;
  }, readback_when(), kit_.crew());
  streams::FileSink file(out.file, threaded() ? nullptr : &plain_sum_, &readback);
  ResultSink sink(file, threaded(), &plain_sum_, kit_.lend(kit_.writing));
  compress::ExpandPipeline codec(codec_workers(), compress::kExpandInlineBelowNs, &kit_.expanding,
                                 kit_.crew());
  const cipher::DecodeResult expanded = decoder.expand(sink.sink(), codec);
  if (expanded == cipher::DecodeResult::write_failed) {
    (void)sink.finish();
    return sink_failure(file, out_name);
  }
  if (expanded != cipher::DecodeResult::ok) return expand_failure(expanded, decoder, source);
  if (!sink.finish()) return sink_failure(file, out_name);
  return check_written(Role::compfle, out, readback, back);
}

// Tests the chosen file's header against the old code, then (journaled
// from here on) deciphers and expands it on the road's thread while a
// feeding thread compresses and enciphers what comes out into the cipher
// temporary, taking the plain text's checksum between the two. Each write
// is read back and checked as encrypting checks it.
Stop Road::recode_chosen(const cipher::CodeKey& old_code, bool& journaled) {
  meter_.pass(static_cast<uint64_t>(site_.original().st_size));
  const std::unique_ptr<streams::RoadSource> chosen = chosen_source(nullptr);
  streams::RoadSource& source = *chosen;
  cipher::EitherDecoder decoder(source, keys_, old_code);
  if (Stop stop = read_chosen_header(decoder, source)) return stop;
  if (Stop stop = site_.begin_journal()) return stop;
  journaled = true;
  if (Stop stop = site_.create(Role::cipher_temp)) return stop;
  Held& out = site_.temporary(Role::cipher_temp);
  const std::string& out_name = out.names->shown;
  streams::Checksum back;
  streams::ReadBack readback(out.file, decodes_to(back), streams::ReadBack::When::alongside, kit_.crew());
  streams::FileSink file(out.file, nullptr, &readback);
  streams::SinkThread sink(file, nullptr, kit_.lend(kit_.writing));
  compress::CompressPipeline compressor(compress::hash_tbl, codec_workers(), compress::kInlineBelowNs,
                                        compress::Merging::by_cpus, &kit_.compressing, kit_.crew());
  cipher::EncodeResult encoded = cipher::EncodeResult::ok;
  streams::FeedThread plain([&](compress::ByteSource& fed) {
    encoded = write_encrypted(fed, sink, compressor);
    return encoded == cipher::EncodeResult::ok;
  }, &plain_sum_, kit_.lend(kit_.feeding));
  compress::ExpandPipeline expander(codec_workers(), compress::kExpandInlineBelowNs, &kit_.expanding,
                                    kit_.crew());
  const cipher::DecodeResult expanded = decoder.expand(plain, expander);
  const bool fed = expanded == cipher::DecodeResult::ok && plain.finish();
  plain.abandon();  // the feeding thread has ended once this returns
  if (encoded == cipher::EncodeResult::write_failed) {
    (void)sink.finish();
    return write_failure(file, out_name);
  }
  if (expanded != cipher::DecodeResult::ok && expanded != cipher::DecodeResult::write_failed) {
    return expand_failure(expanded, decoder, source);
  }
  if (!fed) return Result{Outcome::container_failed, "compressing failed for " + fname_};
  if (!sink.finish()) return sink_failure(file, out_name);
  return check_written(Role::cipher_temp, out, readback, back);
}

// The meter's passes: the wipe is the caller's where the tail is left to it.
void Road::start_meter() {
  meter_.start(static_cast<uint64_t>(site_.original().st_size), tail_ != nullptr ? kPasses - 1 : kPasses);
}

Result Road::encrypt() {
  if (Stop stop = site_.pin()) return *stop;
  start_meter();
  progress_.step(Step::compressing);
  if (Stop stop = make_file_key()) return *stop;
  if (Stop stop = site_.begin_journal()) return *stop;
  if (Stop stop = encode_chosen()) return site_.rollback(*stop);
  progress_.step(Step::encrypting);
  return site_.commit(Role::cipher_temp, tail_);
}

Result Road::decode() {
  if (Stop stop = site_.pin()) return *stop;
  start_meter();
  progress_.step(Step::decoding);
  bool journaled = false;
  if (Stop stop = decode_chosen(journaled)) return journaled ? site_.rollback(*stop) : *stop;
  progress_.step(Step::decompressing);
  return site_.commit(Role::compfle, tail_);
}

Result Road::recode(const cipher::CodeKey& old_code) {
  if (Stop stop = site_.pin()) return *stop;
  start_meter();
  progress_.step(Step::decoding);
  if (Stop stop = make_file_key()) return *stop;
  bool journaled = false;
  if (Stop stop = recode_chosen(old_code, journaled)) return journaled ? site_.rollback(*stop) : *stop;
  progress_.step(Step::encrypting);
  return site_.commit(Role::cipher_temp, tail_);
}

// Runs `road` with `kit`, or with a kit of its own when none is given.
template <typename RunRoad>
Result with_kit(RoadKit* kit, RunRoad road) {
  if (kit != nullptr) return road(*kit);
  RoadKit own(false);
  return road(own);
}

}  // namespace

Result encrypt(const plat::ChosenFile& fname, const cipher::CodeKey& code, const cipher::KeyMaterial& keys,
               Progress& progress, cipher::WriteFormat format, InBatch batch) {
  return with_kit(batch.kit, [&](RoadKit& kit) {
    return Road(true, fname, code, keys, progress, format, kit, batch.tail).encrypt();
  });
}

Result decode(const plat::ChosenFile& fname, const cipher::CodeKey& code, const cipher::KeyMaterial& keys,
              Progress& progress, InBatch batch) {
  return with_kit(batch.kit, [&](RoadKit& kit) {
    return Road(false, fname, code, keys, progress, cipher::WriteFormat::compatible, kit, batch.tail).decode();
  });
}

Result recode(const plat::ChosenFile& fname, const cipher::CodeKey& old_code, const cipher::CodeKey& new_code,
              const cipher::KeyMaterial& keys, Progress& progress, cipher::WriteFormat format, InBatch batch) {
  return with_kit(batch.kit, [&](RoadKit& kit) {
    return Road(true, fname, new_code, keys, progress, format, kit, batch.tail).recode(old_code);
  });
}

}  // namespace replace
