// The pass: its stages chosen for the source, the source opened (read ahead
// where CPUs are to spare), the codec built from the kit, the sink armed
// with its writing thread and read-back check, and the format's verdicts
// turned into the pass's one verdict.
#include "pass/pass.h"

#include <string.h>  // explicit_bzero
#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>

#include "compress/pipeline.h"
#include "compress/stream.h"
#include "pass/feed_thread.h"
#include "pass/open_stage.h"
#include "pass/seal_stage.h"
#include "pass/source_thread.h"
#include "platform/process.h"
#include "streams/pipe_source.h"

namespace pass {

namespace {

// A reading thread pays for itself only where the process has a CPU to spare
// for it: held to two, the road measured slower with one than without.
constexpr unsigned kReadAheadAboveCpus = 2;
// A modern file's chunks are opened on a thread of their own where the
// process has a second CPU for it.
constexpr unsigned kOpenApartFromCpus = 2;

// Expands `decoder`'s file into `plain`, a modern file's chunks opened on a
// stage of their own (the kit's thread) when `apart`.
cipher::DecodeResult expand_opened(cipher::EitherDecoder& decoder, compress::ByteSink& plain,
                                   compress::ExpandPipeline& codec, bool apart, plat::Crew* crew) {
  if (!apart) return decoder.expand(plain, codec);
  OpenStage opening(OpenStage::openers_for(compress::usable_cpus()), {crew, nullptr});
  return decoder.expand(plain, codec, opening);
}

End ended(Verdict verdict, const plat::Status& status = {}) { return {verdict, status, streams::Halt::none}; }

// The end of a pass whose source failed: its halt, or its failed read.
End source_failure(const streams::RoadSource& source) {
  if (source.interrupted()) return {Verdict::halted, {}, source.halted()};
  return ended(Verdict::read_failed, source.status());
}

// The verdict of the format on a header, or on a container after it.
Verdict verdict_of(cipher::DecodeResult result) {
  switch (result) {
    case cipher::DecodeResult::ok: return Verdict::whole;
    case cipher::DecodeResult::not_encrypted: return Verdict::not_encrypted;
    case cipher::DecodeResult::wrong_code: return Verdict::wrong_code;
    case cipher::DecodeResult::damaged: return Verdict::damaged;
    case cipher::DecodeResult::read_failed: return Verdict::read_failed;
    case cipher::DecodeResult::write_failed: return Verdict::write_failed;
  }
  return Verdict::damaged;
}

}  // namespace

// One pass's stages: the threads its source's size pays for, the source,
// and the codecs and sinks built from the kit.
class Pass {
 public:
  Pass(const Source& source, Kit& kit, streams::Checksum* sum) : kit_(kit) {
    const bool by_size = source.stages == Stages::by_size;
    threaded_ = by_size && source.size >= kThreadsFrom;
    workers_ = !by_size ? compress::default_workers() : threaded_ ? compress::workers_for(source.size) : 0;
    check_workers_ = by_size ? compress::check_workers(workers_) : workers_;
    source_ = open(source, sum);
  }

  [[nodiscard]] streams::RoadSource& source() { return *source_; }
  [[nodiscard]] Kit& kit() { return kit_; }
  [[nodiscard]] bool threaded() const { return threaded_; }
  // Whether a modern file's chunks are opened on a stage of their own.
  [[nodiscard]] bool opens_apart() const { return opens_apart(threaded_); }

  [[nodiscard]] compress::CompressPipeline compressor() {
    return compress::CompressPipeline(kit_.table_for_pass(), workers_, compress::kInlineBelowNs,
                                      compress::Merging::by_cpus, &kit_.compressing, kit_.crew());
  }
  [[nodiscard]] compress::ExpandPipeline expander(compress::ExpandPipeline::Slots& slots) {
    return expander(workers_, slots, kit_);
  }

  // Compresses and enciphers `plain` into `out` under `key`; a modern
  // file's chunks are sealed on a stage of their own (the kit's thread).
  [[nodiscard]] cipher::EncodeResult encode(compress::ByteSource& plain, compress::ByteSink& out, const WriteKey& key,
                                            compress::CompressPipeline& codec) {
    if (!key.file_key_) return cipher::encode(plain, out, key.keys_, key.code_.offptr, codec);
    if (key.recovery_ == 0) {
      SealStage sealing(out, *key.file_key_, kit_.crew());
      return cipher::modern::encode(plain, sealing, codec);
    }
    const cipher::recovery::Layout layout = cipher::recovery::layout_for_share(key.recovery_);
    cipher::recovery::RecoverySink recovered(out, layout);
    cipher::EncodeResult result = cipher::EncodeResult::ok;
    {
      SealStage sealing(recovered, *key.file_key_, kit_.crew(), cipher::recovery::header_layout(layout));
      result = cipher::modern::encode(plain, sealing, codec);
    }
    if (result == cipher::EncodeResult::ok && !recovered.finish()) return cipher::EncodeResult::write_failed;
    return result;
  }

  // Arms `sink` for the output of an encryption under `key`: a checked
  // file's read-back deciphers and expands what comes back. `thread` asks
  // for a writing thread and the check alongside whatever the size.
  void arm_encrypted(Sink& sink, const WriteKey& key, bool thread) {
    if (sink.kind_ != Sink::Kind::checked) return arm_unchecked(sink);
    sink.readback_.emplace(*sink.file_, decodes_to(key, sink.back_), when(thread), kit_.crew());
    sink.file_sink_.emplace(*sink.file_, nullptr, &*sink.readback_);
    if (thread || threaded_) sink.thread_.emplace(*sink.file_sink_, nullptr, kit_.lend(kit_.writing));
  }
  // Arms `sink` for plain text: a checked file takes its checksum as it is
  // written, and its read-back takes the checksum of what comes back.
  void arm_plain(Sink& sink) {
    if (sink.kind_ != Sink::Kind::checked) return arm_unchecked(sink);
    streams::Checksum& back = sink.back_;
    sink.readback_.emplace(
        *sink.file_,
        [&back](compress::ByteSource& written) {
          streams::ChecksumSink into(back);
          std::array<uint8_t, ReadBack::kChunk> buf;
          const bool whole = streams::copy_all(written, into, buf) == streams::Copied::whole;
          explicit_bzero(buf.data(), buf.size());
          return whole;
        },
        when(false), kit_.crew());
    sink.file_sink_.emplace(*sink.file_, threaded_ ? nullptr : &sink.plain_, &*sink.readback_);
    if (threaded_) sink.thread_.emplace(*sink.file_sink_, &sink.plain_, kit_.lend(kit_.writing));
  }

  // Arms `sink` for a repaired file: a checked file's read-back reads what
  // comes back through its recovery data, intact, into the checksum of
  // the stream it protects.
  void arm_repaired(Sink& sink) {
    if (sink.kind_ != Sink::Kind::checked) return arm_unchecked(sink);
    streams::Checksum& back = sink.back_;
    sink.readback_.emplace(
        *sink.file_,
        [&back](compress::ByteSource& written) {
          cipher::recovery::RecoverySource recovered(written);
          streams::ChecksumSink into(back);
          std::array<uint8_t, ReadBack::kChunk> buf;
          return streams::copy_all(recovered, into, buf) == streams::Copied::whole &&
                 recovered.report().state() == cipher::recovery::Report::State::intact;
        },
        when(false), kit_.crew());
    sink.file_sink_.emplace(*sink.file_, nullptr, &*sink.readback_);
    if (threaded_) sink.thread_.emplace(*sink.file_sink_, nullptr, kit_.lend(kit_.writing));
  }

  // Where a checked file's plain text checksum is taken; none for the rest.
  [[nodiscard]] static streams::Checksum* plain_sum(Sink& sink) {
    return sink.kind_ == Sink::Kind::checked ? &sink.plain_ : nullptr;
  }
  // Where the armed sink takes the output.
  [[nodiscard]] static compress::ByteSink& output(Sink& sink) {
    if (sink.thread_) return *sink.thread_;
    if (sink.file_sink_) return *sink.file_sink_;
    if (sink.stream_ != nullptr) return *sink.stream_;
    return *sink.sum_;
  }
  // Hands every byte on and flushes it: true when all were written.
  [[nodiscard]] static bool finish(Sink& sink) {
    if (sink.thread_) return sink.thread_->finish();
    if (sink.file_sink_) return sink.file_sink_->flush();
    if (sink.stream_ != nullptr) return sink.stream_->flush();
    return true;
  }
  // The end of a pass whose sink failed.
  [[nodiscard]] static End sink_failure(Sink& sink) {
    const streams::FileSink* file = sink.file_sink_ ? &*sink.file_sink_ : sink.stream_;
    return ended(Verdict::write_failed, file != nullptr ? file->status() : plat::Status{});
  }
  // The end of an encryption whose sink refused a write: a key that could
  // not be drawn, or the sink's failure.
  [[nodiscard]] static End encode_failure(Sink& sink, const WriteKey& key) {
    (void)finish(sink);
    if (key.memory_failed()) return ended(Verdict::no_memory);
    return sink_failure(sink);
  }

 private:
  std::unique_ptr<streams::RoadSource> open(const Source& source, streams::Checksum* sum) {
    if (source.waits) return std::make_unique<streams::PipeSource>(source.file);
    if (threaded_ && source.size >= kReadAheadFrom && compress::usable_cpus() > kReadAheadAboveCpus) {
      return std::make_unique<SourceThread>(source.file, sum, source.counted, source.halt, kit_.lend(kit_.reading));
    }
    return std::make_unique<streams::FileSource>(source.file, sum, source.counted, source.halt);
  }
  [[nodiscard]] ReadBack::When when(bool thread) const {
    return thread || threaded_ ? ReadBack::When::alongside : ReadBack::When::at_finish;
  }
  static compress::ExpandPipeline expander(unsigned workers, compress::ExpandPipeline::Slots& slots, Kit& kit) {
    return compress::ExpandPipeline(workers, compress::kExpandInlineBelowNs, &slots, kit.crew());
  }
  static bool opens_apart(bool threaded) { return threaded && compress::usable_cpus() >= kOpenApartFromCpus; }
  static void arm_unchecked(Sink& sink) {
    if (sink.kind_ == Sink::Kind::checksum) sink.sum_.emplace(sink.plain_);
  }
  // The read-back check of an encrypted result: what comes back deciphers
  // and expands, with the key it was written with, into bytes whose
  // checksum goes into `back`; recovery data must come back intact, every
  // piece as it was written.
  // It runs until the sink's verify(), after the pass has ended: it takes
  // nothing of the pass but the kit and the workers.
  [[nodiscard]] ReadBack::Check decodes_to(const WriteKey& key, streams::Checksum& back) {
    return [&kit = kit_, workers = check_workers_, apart = opens_apart(), &key, &back](compress::ByteSource& written) {
      streams::ChecksumSink into(back);
      compress::ExpandPipeline codec = expander(workers, kit.checking, kit);
      if (!key.file_key_) {
        return cipher::decode(written, into, key.keys_, key.code_.offptr, codec) == cipher::DecodeResult::ok;
      }
      if (key.recovery_ == 0) return decodes_whole(written, key, into, codec, kit.crew(), apart);
      cipher::recovery::RecoverySource recovered(written);
      return decodes_whole(recovered, key, into, codec, kit.crew(), apart) &&
             recovered.report().state() == cipher::recovery::Report::State::intact;
    };
  }
  // A modern file's chunks opened on a stage of their own when `apart`.
  static bool decodes_whole(compress::ByteSource& written, const WriteKey& key, compress::ByteSink& into,
                            compress::ExpandPipeline& codec, plat::Crew* crew, bool apart) {
    cipher::modern::Decoder decoder(written, *key.file_key_);
    if (decoder.read_header() != cipher::DecodeResult::ok) return false;
    if (!apart) return decoder.expand(into, codec) == cipher::DecodeResult::ok;
    OpenStage opening(OpenStage::openers_for(compress::usable_cpus()), {crew, nullptr});
    return decoder.expand(into, codec, opening) == cipher::DecodeResult::ok;
  }

  Kit& kit_;
  bool threaded_ = false;
  unsigned workers_ = 0;        // the codec's, compressing or expanding
  unsigned check_workers_ = 0;  // the read-back check's, beside a road's compressing
  std::unique_ptr<streams::RoadSource> source_;
};

WriteKey::WriteKey(cipher::WriteFormat format, const cipher::KeyMaterial& keys, const cipher::CodeKey& code, Kit& kit,
                   const cipher::modern::Params& limits, unsigned recovery)
    : keys_(keys), code_(code), recovery_(recovery) {
  if (format != cipher::WriteFormat::modern) return;
  try {
    file_key_.emplace(cipher::modern::FileKey::InBackground{kit.crew()}, keys, code.code, limits);
  } catch (const std::system_error&) {
    started_ = false;
  }
}

bool WriteKey::memory_failed() const { return file_key_ && !file_key_->wait(); }

Sink::Sink(Kind kind, streams::FileSink* stream, plat::File* file) : kind_(kind), stream_(stream), file_(file) {}
Sink::~Sink() = default;

std::unique_ptr<Sink> Sink::checksum() { return std::unique_ptr<Sink>(new Sink(Kind::checksum, nullptr, nullptr)); }
std::unique_ptr<Sink> Sink::stream(streams::FileSink& out) {
  return std::unique_ptr<Sink>(new Sink(Kind::stream, &out, nullptr));
}
std::unique_ptr<Sink> Sink::checked(plat::File& temporary) {
  return std::unique_ptr<Sink>(new Sink(Kind::checked, nullptr, &temporary));
}

End Sink::verify() {
  if (!readback_) return {};
  if (!readback_->finish()) {
    if (!readback_->status().ok()) return ended(Verdict::write_failed, readback_->status());
    return ended(Verdict::not_as_written);
  }
  return back_ == plain_ ? End{} : ended(Verdict::not_as_written);
}

End encrypt(const Source& source, Sink& sink, const WriteKey& key, Kit& kit) {
  if (!key.started()) return ended(Verdict::no_thread);
  Pass pass(source, kit, Pass::plain_sum(sink));
  pass.arm_encrypted(sink, key, false);
  compress::CompressPipeline codec = pass.compressor();
  switch (pass.encode(pass.source(), Pass::output(sink), key, codec)) {
    case cipher::EncodeResult::ok: break;
    case cipher::EncodeResult::read_failed: return source_failure(pass.source());
    case cipher::EncodeResult::write_failed: return Pass::encode_failure(sink, key);
  }
  if (!Pass::finish(sink)) return Pass::sink_failure(sink);
  return {};
}

namespace {

// Takes every byte into a checksum on its way to `out`.
class Summed final : public compress::ByteSink {
 public:
  Summed(compress::ByteSink& out, streams::Checksum* sum) : out_(out), sum_(sum) {}
  [[nodiscard]] bool write(std::span<const uint8_t> bytes) override {
    if (sum_ != nullptr) sum_->update(bytes);
    return out_.write(bytes);
  }

 private:
  compress::ByteSink& out_;
  streams::Checksum* sum_;
};

// Whether the first bytes of `source` show recovery data (a modern header
// with the recovery flag, or its first group's table where the lead is
// lost), read
// into `first`: -1 when the read failed.
int shows_recovery_data(streams::RoadSource& source, std::span<uint8_t> first, size_t& got) {
  const long n = compress::read_full(source, first);
  if (n < 0) return -1;
  got = static_cast<size_t>(n);
  const std::span<const uint8_t> seen = first.first(got);
  return cipher::modern::flags_recovery_data(seen) || cipher::recovery::shows_recovery_data(seen) ? 1 : 0;
}

// The probed first bytes again, then the rest of the source.
class Probed final : public compress::ByteSource {
 public:
  Probed(std::span<const uint8_t> first, compress::ByteSource& rest) : first_(first), rest_(rest) {}
  [[nodiscard]] long read(std::span<uint8_t> buf) override {
    const size_t n = std::min(buf.size(), first_.size());
    std::memcpy(buf.data(), first_.data(), n);
    first_ = first_.subspan(n);
    if (n == buf.size()) return static_cast<long>(n);
    const long more = rest_.read(buf.subspan(n));
    return more < 0 ? -1 : static_cast<long>(n) + more;
  }

 private:
  std::span<const uint8_t> first_;
  compress::ByteSource& rest_;
};

// Reads the recovery data of the pass's source through `use`, which gets the
// recovery source: whole when `use` did, not_encrypted for a file without
// recovery data, halted or read_failed.
template <typename Use>
End through_recovery_data(streams::RoadSource& source, Use use) {
  std::array<uint8_t, cipher::recovery::kProbeLen> first{};
  size_t got = 0;
  const int shows = shows_recovery_data(source, first, got);
  if (shows < 0) return source_failure(source);
  if (shows == 0) return ended(Verdict::not_encrypted);
  Probed probed{std::span<const uint8_t>(first).first(got), source};
  cipher::recovery::RecoverySource recovered(probed);
  return use(recovered);
}

}  // namespace

End scan(const Source& source, cipher::recovery::Report& found) {
  Kit kit(false);
  Pass pass(source, kit, nullptr);
  return through_recovery_data(pass.source(), [&](cipher::recovery::RecoverySource& recovered) {
    const bool drained = recovered.drain();
    found = recovered.report();
    return drained ? End{} : source_failure(pass.source());
  });
}

End repair(const Source& source, Sink& sink, Kit& kit, cipher::recovery::Report& found) {
  Pass pass(source, kit, nullptr);
  pass.arm_repaired(sink);
  return through_recovery_data(pass.source(), [&](cipher::recovery::RecoverySource& recovered) {
    std::array<uint8_t, streams::kStreamBuffer> buf;
    // The layout is known once the first bytes are read.
    long n = recovered.read(buf);
    const std::optional<cipher::recovery::Layout> layout = recovered.layout();
    if (n >= 0 && !layout) n = 0;
    std::optional<cipher::recovery::RecoverySink> rewritten;
    if (layout) rewritten.emplace(Pass::output(sink), *layout);
    Summed out(rewritten ? static_cast<compress::ByteSink&>(*rewritten) : Pass::output(sink), Pass::plain_sum(sink));
    while (n > 0) {
      if (!out.write(std::span(buf).first(static_cast<size_t>(n)))) {
        (void)Pass::finish(sink);
        return Pass::sink_failure(sink);
      }
      n = recovered.read(buf);
    }
    if (n < 0) return source_failure(pass.source());
    found = recovered.report();
    if (found.lost || !rewritten) return ended(Verdict::damaged);
    if (!rewritten->finish() || !Pass::finish(sink)) {
      (void)Pass::finish(sink);
      return Pass::sink_failure(sink);
    }
    return End{};
  });
}

Decode::Decode(const Source& source, const cipher::KeyMaterial& keys, const cipher::CodeKey& code, Kit& kit,
               bool compatible_refused)
    : pass_(std::make_unique<Pass>(source, kit, nullptr)),
      decoder_(std::make_unique<cipher::EitherDecoder>(pass_->source(), keys, code)),
      compatible_refused_(compatible_refused) {}

Decode::~Decode() = default;

End Decode::header() {
  cipher::DecodeResult result = cipher::DecodeResult::read_failed;
  try {
    result = decoder_->read_header();
  } catch (const std::bad_alloc&) {
    return ended(Verdict::no_memory);
  }
  // Refused by its signature alone, whatever the code says.
  if (compatible_refused_ && decoder_->format() == cipher::FileFormat::compatible) {
    return ended(Verdict::compatible_refused);
  }
  const Verdict verdict = verdict_of(result);
  if (verdict == Verdict::read_failed || verdict == Verdict::write_failed) return source_failure(pass_->source());
  return ended(verdict);
}

namespace {

// How an expansion that did not reach its end, when no write failed, ends
// the pass: a halt or a failed read, a modern file's damage, or a
// compatible container's failure.
End expand_failure(cipher::DecodeResult result, const cipher::EitherDecoder& decoder,
                   const streams::RoadSource& source) {
  if (result == cipher::DecodeResult::read_failed) return source_failure(source);
  if (decoder.format() == cipher::FileFormat::modern) return ended(Verdict::damaged);
  return ended(Verdict::container_failed, source.status());
}

}  // namespace

End Decode::into(Sink& sink) {
  pass_->arm_plain(sink);
  compress::ExpandPipeline codec = pass_->expander(pass_->kit().expanding);
  const cipher::DecodeResult expanded =
      expand_opened(*decoder_, Pass::output(sink), codec, pass_->opens_apart(), pass_->kit().crew());
  if (expanded == cipher::DecodeResult::write_failed) {
    (void)Pass::finish(sink);
    return Pass::sink_failure(sink);
  }
  if (expanded != cipher::DecodeResult::ok) return expand_failure(expanded, *decoder_, pass_->source());
  if (!Pass::finish(sink)) return Pass::sink_failure(sink);
  return {};
}

End Decode::recode_into(Sink& sink, const WriteKey& key) {
  if (!key.started()) return ended(Verdict::no_thread);
  Kit& kit = pass_->kit();
  pass_->arm_encrypted(sink, key, true);
  compress::CompressPipeline compressor = pass_->compressor();
  cipher::EncodeResult encoded = cipher::EncodeResult::ok;
  FeedThread plain(
      [&](compress::ByteSource& fed) {
        encoded = pass_->encode(fed, Pass::output(sink), key, compressor);
        return encoded == cipher::EncodeResult::ok;
      },
      Pass::plain_sum(sink), kit.lend(kit.feeding));
  compress::ExpandPipeline expander = pass_->expander(kit.expanding);
  const cipher::DecodeResult expanded = expand_opened(*decoder_, plain, expander, pass_->opens_apart(), kit.crew());
  const bool fed = expanded == cipher::DecodeResult::ok && plain.finish();
  plain.abandon();  // the feeding thread has ended once this returns
  if (encoded == cipher::EncodeResult::write_failed) return Pass::encode_failure(sink, key);
  if (expanded != cipher::DecodeResult::ok && expanded != cipher::DecodeResult::write_failed) {
    return expand_failure(expanded, *decoder_, pass_->source());
  }
  if (!fed) return ended(Verdict::compress_failed);
  if (!Pass::finish(sink)) return Pass::sink_failure(sink);
  return {};
}

}  // namespace pass
