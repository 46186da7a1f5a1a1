// The roads: the pin, one pass (pass/pass.h) from the pinned file into a
// result temporary, and the commit (replace/commit.h), with the pass's
// verdict worded for the road's notices.
#include "replace/roads.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "cipher/either_file.h"
#include "pass/kit.h"
#include "pass/pass.h"
#include "platform/process.h"
#include "replace/commit.h"
#include "replace/meter.h"

namespace replace {

namespace {

using journal::Role;

Result halted(streams::Halt halt) {
  return {halt == streams::Halt::cancelled ? Outcome::cancelled : Outcome::interrupted, {}};
}

// Each road makes two passes of the chosen file's size for the meter: the
// one pass into the result, read back as it is written, and the wipe of the
// original, unless its commit's tail is left to the caller. The first step's
// text stands for the one pass, the second for the rest.
constexpr int kPasses = 2;

class Road {
 public:
  Road(bool encrypting, const plat::ChosenFile& chosen, const cipher::CodeKey& code, const cipher::KeyMaterial& keys,
       Progress& progress, const cipher::Writing& writing, pass::Kit& kit, const InBatch& batch)
      : fname_(chosen.shown), code_(code), keys_(keys), progress_(progress), writing_(writing), kit_(kit),
        tail_(batch.tail), keep_encrypted_(batch.keep_encrypted), compatible_refused_(batch.compatible_refused),
        meter_(progress), site_(chosen, encrypting, halt_check(), meter_, Syncs(batch.group)) {}

  Result encrypt();
  Result decode();
  Result recode(const cipher::CodeKey& old_code);
  Repaired repair();

 private:
  [[nodiscard]] streams::HaltCheck halt_check();
  [[nodiscard]] pass::Source chosen_source();
  Stop refuse_encrypted();
  Stop start_key(cipher::WriteFormat format);
  Stop refuse_code_reuse(cipher::FileFormat had, const cipher::CodeKey& old_code) const;
  [[nodiscard]] Result done(Result committed) const;
  [[nodiscard]] Result stop_of(const pass::End& end, const std::string& out_name) const;
  Stop check_written(Role role, pass::Sink& sink);
  void start_meter();
  Stop encode_chosen();
  Stop decode_chosen(bool& journaled);
  Stop recode_chosen(const cipher::CodeKey& old_code, bool& journaled);
  void note_recovery(const pass::Decode& decoding, const pass::End& end);
  Stop scan_chosen(cipher::recovery::Report& found);
  Stop repair_chosen(cipher::recovery::Report& found);
  [[nodiscard]] Result with_repaired(Result result) const;

  const std::string& fname_;     // the chosen file's name in texts
  const cipher::CodeKey& code_;  // the code the result is written with
  const cipher::KeyMaterial& keys_;
  Progress& progress_;
  cipher::Writing writing_;                    // how the result is written
  pass::Kit& kit_;                             // the threads, slots and buffers the pass takes
  std::optional<Tail>* tail_;                  // where the commit's tail is left, or null to run it here
  bool keep_encrypted_;                        // an encrypted file is left as it is (InBatch::keep_encrypted)
  bool compatible_refused_;                    // a compatible file is refused (InBatch::compatible_refused)
  std::optional<cipher::WriteFormat> format_;  // what the result is written in, or the file was read in
  std::optional<pass::WriteKey> key_;          // the result's, made once per road
  std::string repaired_;                       // what the chosen file's recovery data repaired, or where it lost
  Meter meter_;
  Replacement site_;
};

streams::HaltCheck Road::halt_check() {
  return [this] {
    if (plat::termination_requested() != 0) return streams::Halt::interrupted;
    if (progress_.stop_requested()) return streams::Halt::cancelled;
    return streams::Halt::none;
  };
}

// The pinned file as the pass's source, its stages chosen by its size, its
// bytes counted by the meter.
pass::Source Road::chosen_source() {
  meter_.pass(static_cast<uint64_t>(site_.original().st_size));
  return {site_.pinned(), pass::Stages::by_size, static_cast<uint64_t>(site_.original().st_size),
          false,          meter_.counter(),      halt_check()};
}

// The result's key in `format`, started before anything is created: a
// modern key's derivation runs on a thread of its own while the pass
// compresses the first blocks.
Stop Road::start_key(cipher::WriteFormat format) {
  format_ = format;
  key_.emplace(format, keys_, code_, kit_, writing_.limits, writing_.recovery);
  if (!key_->started()) return failed(pass::describe({pass::Verdict::no_thread, {}, streams::Halt::none}, fname_, {}));
  return std::nullopt;
}

// The road's end for a pass that did not go through whole; `out_name` is
// the temporary in texts.
Result Road::stop_of(const pass::End& end, const std::string& out_name) const {
  switch (end.verdict) {
    case pass::Verdict::not_encrypted: return {Outcome::not_encrypted, {}};
    case pass::Verdict::compatible_refused: return {Outcome::compatible_refused, {}};
    case pass::Verdict::wrong_code: return {Outcome::wrong_code, {}};
    case pass::Verdict::damaged: return {Outcome::damaged, {}};
    case pass::Verdict::halted: return halted(end.halt);
    case pass::Verdict::container_failed:
      return {Outcome::container_failed, plat::describe("expanding failed for", fname_, end.status)};
    case pass::Verdict::compress_failed:
      return {Outcome::container_failed, plat::describe("compressing failed for", fname_, {})};
    case pass::Verdict::whole:
    case pass::Verdict::no_memory:
    case pass::Verdict::no_thread:
    case pass::Verdict::read_failed:
    case pass::Verdict::write_failed:
    case pass::Verdict::not_as_written: break;
  }
  return failed(pass::describe(end, fname_, out_name));
}

// The finished temporary given the original's metadata and synced, and its
// read-back checked against the plain text's checksum.
Stop Road::check_written(Role role, pass::Sink& sink) {
  if (Stop stop = site_.finish(role)) return stop;
  if (const pass::End verified = sink.verify(); !verified.whole()) {
    return stop_of(verified, site_.temporary(role).names->shown);
  }
  return std::nullopt;
}

// The chosen file compressed and enciphered in one pass into the cipher
// temporary, read back as it is written. A failed read of the chosen file
// is the container layer's failure while compressing.
Stop Road::encode_chosen() {
  if (Stop stop = site_.create(Role::cipher_temp)) return stop;
  Held& out = site_.temporary(Role::cipher_temp);
  const std::unique_ptr<pass::Sink> sink = pass::Sink::checked(out.file);
  const pass::End end = pass::encrypt(chosen_source(), *sink, *key_, kit_);
  if (end.verdict == pass::Verdict::read_failed) {
    return Result{Outcome::container_failed, plat::describe("compressing failed for", fname_, end.status)};
  }
  if (!end.whole()) return stop_of(end, out.names->shown);
  return check_written(Role::cipher_temp, *sink);
}

// Tests the chosen file's header, then (journaled from here on) deciphers
// and expands it in one pass into `compfle`, read back as it is written.
// The file is not read any more once this returns.
Stop Road::decode_chosen(bool& journaled) {
  pass::Decode decoding(chosen_source(), keys_, code_, kit_, compatible_refused_);
  if (const pass::End header = decoding.header(); !header.whole()) {
    note_recovery(decoding, header);
    return stop_of(header, {});
  }
  format_ =
      decoding.format() == cipher::FileFormat::modern ? cipher::WriteFormat::modern : cipher::WriteFormat::compatible;
  if (Stop stop = site_.begin_journal()) return stop;
  journaled = true;
  if (Stop stop = site_.create(Role::compfle)) return stop;
  Held& out = site_.temporary(Role::compfle);
  const std::unique_ptr<pass::Sink> sink = pass::Sink::checked(out.file);
  const pass::End end = decoding.into(*sink);
  note_recovery(decoding, end);
  if (!end.whole()) return stop_of(end, out.names->shown);
  return check_written(Role::compfle, *sink);
}

// What the chosen file's recovery data did on the way, for the result:
// what it repaired, or where the loss is that stopped the pass.
void Road::note_recovery(const pass::Decode& decoding, const pass::End& end) {
  const cipher::recovery::Report* found = decoding.recovery();
  if (found == nullptr) return;
  const bool said = end.whole() ? found->state() == cipher::recovery::Report::State::repaired
                                : end.verdict == pass::Verdict::damaged && found->lost;
  if (said) repaired_ = found->words();
}

// The result with what the chosen file's recovery data did.
Result Road::with_repaired(Result result) const {
  if (result.outcome == Outcome::done || result.outcome == Outcome::damaged) result.repaired = repaired_;
  return result;
}

// Tests the chosen file's header against the old code, starts the key of
// the format the result is written in (known once the file's own is), then
// (journaled from here on) recodes it in one pass into the cipher
// temporary, read back and checked as encrypting checks it.
Stop Road::recode_chosen(const cipher::CodeKey& old_code, bool& journaled) {
  pass::Decode decoding(chosen_source(), keys_, old_code, kit_, compatible_refused_);
  if (const pass::End header = decoding.header(); !header.whole()) {
    note_recovery(decoding, header);
    return stop_of(header, {});
  }
  const cipher::WriteFormat had =
      decoding.format() == cipher::FileFormat::modern ? cipher::WriteFormat::modern : cipher::WriteFormat::compatible;
  if (Stop stop = refuse_code_reuse(decoding.format(), old_code)) return stop;
  if (Stop stop = start_key(writing_.for_file(had))) return stop;
  if (Stop stop = site_.begin_journal()) return stop;
  journaled = true;
  if (Stop stop = site_.create(Role::cipher_temp)) return stop;
  Held& out = site_.temporary(Role::cipher_temp);
  const std::unique_ptr<pass::Sink> sink = pass::Sink::checked(out.file);
  const pass::End end = decoding.recode_into(*sink, *key_);
  note_recovery(decoding, end);
  if (!end.whole()) return stop_of(end, out.names->shown);
  return check_written(Role::cipher_temp, *sink);
}

// The chosen file read through its recovery data, writing nothing: what it
// found, or the stop of a file without recovery data, beyond repair or
// unreadable.
Stop Road::scan_chosen(cipher::recovery::Report& found) {
  const pass::End end = pass::scan(chosen_source(), found);
  if (!end.whole()) return stop_of(end, {});
  if (found.state() == cipher::recovery::Report::State::beyond_repair) return Result{Outcome::damaged, {}};
  return std::nullopt;
}

// The chosen file's stream, read again from its start through its recovery
// data, rewritten (journaled from here on) into the cipher temporary and
// read back through the new recovery data.
Stop Road::repair_chosen(cipher::recovery::Report& found) {
  if (const plat::Status sought = site_.pinned().seek(0); !sought.ok()) {
    return failed(plat::describe("cannot read", fname_, sought));
  }
  if (Stop stop = site_.begin_journal()) return stop;
  if (Stop stop = site_.create(Role::cipher_temp)) return site_.rollback(*stop);
  Held& out = site_.temporary(Role::cipher_temp);
  const std::unique_ptr<pass::Sink> sink = pass::Sink::checked(out.file);
  const pass::End end = pass::repair(chosen_source(), *sink, kit_, found);
  if (!end.whole()) return site_.rollback(stop_of(end, out.names->shown));
  if (Stop stop = check_written(Role::cipher_temp, *sink)) return site_.rollback(*stop);
  return std::nullopt;
}

// The meter's passes: the wipe is the caller's where the tail is left to it.
void Road::start_meter() {
  meter_.start(static_cast<uint64_t>(site_.original().st_size), tail_ != nullptr ? kPasses - 1 : kPasses);
}

// With the batch's keep_encrypted, the refusal of a pinned file that begins
// with a signature of either format.
Stop Road::refuse_encrypted() {
  if (!keep_encrypted_) return std::nullopt;
  const plat::Result<cipher::FileFormat> format = cipher::format_of_file(site_.pinned());
  if (!format) return failed(plat::describe("cannot read", fname_, format.status()));
  if (*format == cipher::FileFormat::neither) return std::nullopt;
  return Result{Outcome::already_encrypted, {}};
}

// The refusal of a recode that moves a compatible file to the modern
// format under the code it had: the compatible header gives away the
// code's key number to whoever holds the copy, which narrows the search for
// the code of the modern result tens of thousands of times.
Stop Road::refuse_code_reuse(cipher::FileFormat had, const cipher::CodeKey& old_code) const {
  if (had != cipher::FileFormat::compatible ||
      writing_.for_file(cipher::WriteFormat::compatible) != cipher::WriteFormat::modern) {
    return std::nullopt;
  }
  if (!std::equal(old_code.code.begin(), old_code.code.end(), code_.code.begin())) return std::nullopt;
  return Result{Outcome::code_reused, {}};
}

// A result the commit made, with the format the road wrote or read.
Result Road::done(Result committed) const {
  committed.format = format_;
  return committed;
}

Result Road::encrypt() {
  if (Stop stop = site_.pin()) return *stop;
  if (Stop stop = refuse_encrypted()) return *stop;
  start_meter();
  progress_.step(Step::compressing);
  if (Stop stop = start_key(writing_.format)) return *stop;
  if (Stop stop = site_.begin_journal()) return *stop;
  if (Stop stop = encode_chosen()) return site_.rollback(*stop);
  progress_.step(Step::encrypting);
  return done(site_.commit(Role::cipher_temp, tail_));
}

Result Road::decode() {
  if (Stop stop = site_.pin()) return *stop;
  start_meter();
  progress_.step(Step::decoding);
  bool journaled = false;
  if (Stop stop = decode_chosen(journaled)) return with_repaired(journaled ? site_.rollback(*stop) : *stop);
  progress_.step(Step::decompressing);
  return with_repaired(done(site_.commit(Role::compfle, tail_)));
}

Result Road::recode(const cipher::CodeKey& old_code) {
  if (Stop stop = site_.pin()) return *stop;
  start_meter();
  progress_.step(Step::decoding);
  bool journaled = false;
  if (Stop stop = recode_chosen(old_code, journaled)) return with_repaired(journaled ? site_.rollback(*stop) : *stop);
  progress_.step(Step::encrypting);
  return with_repaired(done(site_.commit(Role::cipher_temp, tail_)));
}

// The scan, the rewrite and the commit: three passes of the file's size
// for the meter (the wipe the caller's where the tail is left to it); an
// intact file takes the first alone.
Repaired Road::repair() {
  Repaired repaired;
  if (Stop stop = site_.pin()) return {*stop, {}};
  meter_.start(static_cast<uint64_t>(site_.original().st_size), tail_ != nullptr ? kPasses : kPasses + 1);
  progress_.step(Step::decoding);
  if (Stop stop = scan_chosen(repaired.found)) return {*stop, repaired.found};
  if (repaired.found.state() == cipher::recovery::Report::State::intact) return repaired;
  progress_.step(Step::encrypting);
  cipher::recovery::Report rewritten;
  if (Stop stop = repair_chosen(rewritten)) return {*stop, rewritten.lost ? rewritten : repaired.found};
  format_ = cipher::WriteFormat::modern;
  repaired.road = done(site_.commit(Role::cipher_temp, tail_));
  return repaired;
}

// Runs `road` with `kit`, or with a kit of its own when none is given.
template <typename RunRoad>
auto with_kit(pass::Kit* kit, RunRoad road) {
  if (kit != nullptr) return road(*kit);
  pass::Kit own(false);
  return road(own);
}

}  // namespace

Result encrypt(const plat::ChosenFile& fname, const cipher::CodeKey& code, const cipher::KeyMaterial& keys,
               Progress& progress, cipher::Writing writing, InBatch batch) {
  return with_kit(batch.kit, [&](pass::Kit& kit) {
    return Road(true, fname, code, keys, progress, writing, kit, batch).encrypt();
  });
}

Result decode(const plat::ChosenFile& fname, const cipher::CodeKey& code, const cipher::KeyMaterial& keys,
              Progress& progress, InBatch batch) {
  return with_kit(batch.kit, [&](pass::Kit& kit) {
    return Road(false, fname, code, keys, progress, cipher::Writing{}, kit, batch).decode();
  });
}

Result recode(const plat::ChosenFile& fname, const cipher::CodeKey& old_code, const cipher::CodeKey& new_code,
              const cipher::KeyMaterial& keys, Progress& progress, cipher::Writing writing, InBatch batch) {
  return with_kit(batch.kit, [&](pass::Kit& kit) {
    return Road(true, fname, new_code, keys, progress, writing, kit, batch).recode(old_code);
  });
}

Repaired repair(const plat::ChosenFile& fname, Progress& progress, InBatch batch) {
  // A repair reads no key: the road's code and key material stay unread.
  static const std::array<uint8_t, cipher::kKeyTextSize> no_text{};
  static const std::array<uint8_t, cipher::kCodeLen> no_code{};
  static const std::array<uint8_t, cipher::kPhraseSize> no_phrase{};
  static const std::array<uint8_t, cipher::kMutateLen> no_table{};
  const cipher::KeyMaterial no_keys{no_phrase, no_table};
  const cipher::CodeKey none{no_text, no_code};
  return with_kit(batch.kit, [&](pass::Kit& kit) {
    return Road(true, fname, none, no_keys, progress, cipher::Writing{}, kit, batch).repair();
  });
}

}  // namespace replace
