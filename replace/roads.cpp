// The two roads on disk. Each builds the complete result in one pass into a
// temporary beside the chosen file, written on a thread of its own and read
// back as it is written against a checksum of the plain text, and then
// commits: the original keeps a private second name (where the file system
// has hard links), the result is renamed onto the chosen name, and only
// then is the original wiped through the descriptor the road opened it with,
// and its second name removed.
#include "replace/roads.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string.h>  // explicit_bzero
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cipher/checksum.h"
#include "cipher/format.h"
#include "replace/journal.h"
#include "streams/readback.h"
#include "streams/sink_thread.h"
#include "streams/source_thread.h"
#include "streams/streams.h"
#include "replace/tempname.h"
#include "replace/wipe.h"
#include "compress/container.h"
#include "compress/pipeline.h"
#include "platform/dos.h"
#include "platform/process.h"

namespace replace {

namespace {

// Bytes per read in the copy of an original kept after a race: a file
// stream's whole buffer, so that each read goes straight to the file without
// a second copy.
constexpr size_t kCopyBlock = streams::kStreamBuffer;

// "<what> <name>: <reason>", the reason the error number `err` (none for 0).
std::string describe(std::string_view what, std::string_view name, int err) {
  std::string text(what);
  text += ' ';
  text += name;
  if (err != 0) {
    text += ": ";
    text += std::strerror(err);
  }
  return text;
}

// describe() with the reason a failed status gives.
std::string describe(std::string_view what, std::string_view name, const plat::Status& status) {
  return describe(what, name, status.error);
}

Result failed(std::string what) { return {Outcome::failed, std::move(what)}; }

// The errors of a file system that has no hard links at all, as opposed to
// one that refuses this link.
bool links_unsupported(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS || error == EXDEV;
}

// A failed write of the result, or a failed read back of what was written.
Result sink_failure(const streams::FileSink& sink, std::string_view name) {
  const bool reading = sink.status().op == plat::FileOp::read;
  return failed(describe(reading ? "cannot read back" : "cannot write", name, sink.status()));
}

Result halted(streams::Halt halt) {
  return {halt == streams::Halt::cancelled ? Outcome::cancelled : Outcome::interrupted, {}};
}

// A failure once the result is in place: the notice must not call it unchanged.
Result failed_after_commit(std::string what) {
  Result result = failed(std::move(what));
  result.file_changed = true;
  return result;
}

std::string parent_of(const std::string& host_path) {
  return std::filesystem::path(host_path).parent_path().string();
}

// Reports advance() in units of the chosen file's size: each pass of a road
// counts as one such unit, its own bytes scaled to it, so the total is known
// from the start and `done` only grows.
class Meter {
 public:
  explicit Meter(Progress& progress) : progress_(progress) {}

  void start(uint64_t unit, int passes) {
    unit_ = unit;
    total_ = unit * static_cast<uint64_t>(passes);
  }
  // A new pass of `bytes` bytes begins.
  void pass(uint64_t bytes) {
    base_ = unit_ * passes_begun_++;
    pass_bytes_ = bytes;
    pass_done_ = 0;
    report();
  }
  void count(uint64_t bytes) {
    pass_done_ += bytes;
    report();
  }
  void reach(uint64_t bytes) {
    pass_done_ = bytes;
    report();
  }
  streams::ByteCounter counter() {
    return [this](uint64_t bytes) { count(bytes); };
  }

 private:
  void report() {
    const uint64_t within =
        pass_bytes_ == 0 ? unit_
                         : static_cast<uint64_t>(static_cast<double>(unit_) *
                                                 static_cast<double>(pass_done_) /
                                                 static_cast<double>(pass_bytes_));
    progress_.advance(std::min(base_ + std::min(within, unit_), total_), total_);
  }

  Progress& progress_;
  uint64_t unit_ = 0;
  uint64_t total_ = 0;
  uint64_t passes_begun_ = 0;
  uint64_t base_ = 0;
  uint64_t pass_bytes_ = 0;
  uint64_t pass_done_ = 0;
};

enum class Copy { ok, read_failed, write_failed };

// Passes every byte of `in` to `out` through `buf`.
Copy copy_stream(compress::ByteSource& in, compress::ByteSink& out, std::span<uint8_t> buf) {
  for (;;) {
    const long got = in.read(buf);
    if (got < 0) return Copy::read_failed;
    if (got == 0) return Copy::ok;
    if (!out.write(buf.first(static_cast<size_t>(got)))) return Copy::write_failed;
  }
}

// A temporary of the road while it exists: its names, its open file (read
// back and wiped through it, never reopened by name) and what it is on disk.
struct Held {
  std::optional<Temporary> names;
  plat::File file;
  struct stat id {};
};

using journal::Role;

class Road {
 public:
  // `fname` names the chosen file in texts and the journal. Without `host`
  // it is a DOS path, resolved when the road starts, and so are the
  // temporaries' names; with it, `host` is the file's host path, resolved
  // already, and the temporaries are named beside it directly.
  Road(bool encrypting, std::string_view fname, std::optional<std::string> host,
       std::span<const uint8_t, cipher::kKeyTextSize> offptr, const cipher::KeyMaterial& keys, Progress& progress)
      : encrypting_(encrypting), fname_(fname), host_named_(host.has_value()),
        offptr_(offptr), keys_(keys), progress_(progress), meter_(progress), buffer_(kCopyBlock),
        host_(std::move(host).value_or(std::string{})) {}
  ~Road();
  Road(const Road&) = delete;
  Road& operator=(const Road&) = delete;

  Result encrypt();
  Result decode();

 private:
  using Stop = std::optional<Result>;

  Stop open_chosen();
  Stop begin_journal();
  [[nodiscard]] BeforeCreate planner(Role role);
  [[nodiscard]] plat::Result<CreatedTemporary> new_temporary(Role role);
  [[nodiscard]] plat::Result<Temporary> new_link(Role role);
  [[nodiscard]] Result journal_failure(const plat::Status& status) const;
  [[nodiscard]] std::string temp_text(Role role) const;
  Stop create(Held& held, Role role);
  Stop finish_result(Held& held);
  Stop keep_group(Held& held, mode_t& mode);
  Stop encode_chosen();
  Stop decode_chosen(bool& journaled);
  Stop expand_chosen(cipher::Decoder& decoder, const streams::RoadSource& source);
  [[nodiscard]] std::unique_ptr<streams::RoadSource> chosen_source(cipher::Checksum* sum);
  Stop check_pinned() const;
  Stop link_original();
  Stop check_result_name(const Held& result) const;
  [[nodiscard]] bool sticky_forbids() const;
  Result commit(Held& result, Held& other);
  Result put_original_back(Held& result, bool swapped_result);
  Stop go_without_second_name();
  Result keep_original_copy(Held& result, Held& other, bool swapped_result);
  Stop copy_original_into(Held& into);
  [[nodiscard]] bool original_as_found(nlink_t links) const;
  Result rollback(Result result);
  [[nodiscard]] std::string wipe_original();
  [[nodiscard]] std::string discard(Held& held, bool wipe);
  [[nodiscard]] std::string remove_name(Held& held);
  [[nodiscard]] std::string close_journal();
  [[nodiscard]] streams::HaltCheck halt_check();
  [[nodiscard]] Result changed(const std::string& what) const;

  bool encrypting_;
  std::string fname_;
  bool host_named_;  // fname_ is a name for texts, host_ given from the start
  std::span<const uint8_t, cipher::kKeyTextSize> offptr_;
  const cipher::KeyMaterial& keys_;
  Progress& progress_;
  Meter meter_;
  std::vector<uint8_t> buffer_;
  std::string host_;         // the chosen file, resolved once
  std::string host_dir_;     // its directory
  struct stat original_ {};  // the chosen file as the road found it
  plat::File chosen_;        // open for reading and writing from start to end
  std::optional<journal::Writer> journal_;
  bool journal_failed_ = false;
  bool keep_journal_ = false;  // a file of the road is left for the next start
  Held compfle_;
  Held cipher_temp_;
  Held link_;           // the original's private second name during the commit
  bool second_name_ = true;  // false where the file system gives it none
  cipher::Checksum plain_sum_;  // the plaintext, as first read
};

// Clears the copy buffer, which held plain text; the streams, the
// read-back and the pipelines clear their own.
Road::~Road() { explicit_bzero(buffer_.data(), buffer_.size()); }

streams::HaltCheck Road::halt_check() {
  return [this] {
    if (plat::termination_requested() != 0) return streams::Halt::interrupted;
    if (progress_.stop_requested()) return streams::Halt::cancelled;
    return streams::Halt::none;
  };
}

Result Road::changed(const std::string& what) const {
  return {Outcome::changed, what + " while it was being " + (encrypting_ ? "encrypted" : "decoded")};
}

// Resolves (a DOS path) and opens the chosen file for reading and writing;
// refuses anything but a regular file with one link, since wiping a file
// with other names destroys their data.
Road::Stop Road::open_chosen() {
  if (!host_named_) {
    dos::Result<std::string> host = dos::host_path_of(fname_);
    if (!host) return failed(describe("cannot find", fname_, host.status().error));
    host_ = std::move(*host);
  }
  host_dir_ = parent_of(host_);
  plat::Result<plat::File> file = plat::File::open(host_, plat::FileMode::update);
  const int error = file.status().error;
  if (error == ELOOP) return failed(fname_ + " is a symbolic link, not a regular file");
  if (error == EINVAL) return failed(fname_ + " is a special file, not a regular file");
  if (!file) return failed(describe("cannot open", fname_, file.status()));
  chosen_ = std::move(*file);
  const plat::Result<struct stat> st = chosen_.status();
  if (!st) return failed(describe("cannot read", fname_, st.status()));
  original_ = *st;
  if (original_.st_nlink > 1) {
    return failed(fname_ + " has more than one link; wiping it would destroy the other names' data");
  }
  return std::nullopt;
}

Road::Stop Road::begin_journal() {
  plat::Result<journal::Writer> writer =
      journal::Writer::begin(encrypting_, fname_, host_, journal::identity_of(original_));
  if (!writer) return journal_failure(writer.status());
  journal_.emplace(std::move(*writer));
  return std::nullopt;
}

// The road's failure to write its journal record, with the reason.
Result Road::journal_failure(const plat::Status& status) const {
  return failed(describe("cannot write the journal in", journal::directory(), status));
}

// Records each candidate name of a temporary before it is tried.
BeforeCreate Road::planner(Role role) {
  return [this, role](const Temporary& candidate) {
    const plat::Status recorded = journal_->planned(role, candidate.host);
    journal_failed_ = !recorded;
    return recorded;
  };
}

// The temporary of `role` under the first free name beside the chosen file:
// compfle's name for the ".$$$" temporary and for the original's second
// name, "e$n$c$r$.tmp" for the cipher pass's; the DOS rules for a DOS path,
// the same rules on the file's own name for a host path.
plat::Result<CreatedTemporary> Road::new_temporary(Role role) {
  const bool cipher = role == Role::cipher_temp;
  if (!host_named_) {
    return create_temporary(cipher ? cipher_temp_beside(fname_) : compfle_beside(fname_), planner(role));
  }
  const Temporary chosen{fname_, host_};
  return create_temporary(cipher ? cipher_temp_beside(chosen) : compfle_beside(chosen), planner(role));
}

plat::Result<Temporary> Road::new_link(Role role) {
  if (!host_named_) return create_link(compfle_beside(fname_), chosen_, host_, planner(role));
  return create_link(compfle_beside(Temporary{fname_, host_}), chosen_, host_, planner(role));
}

// The first name tried for a temporary of `role`, for a failure's text.
std::string Road::temp_text(Role role) const {
  const bool cipher = role == Role::cipher_temp;
  if (!host_named_) return cipher ? cipher_temp_beside(fname_) : compfle_beside(fname_);
  const Temporary chosen{fname_, host_};
  return (cipher ? cipher_temp_beside(chosen) : compfle_beside(chosen)).dos;
}

// Creates a temporary under a free name, each candidate recorded before it is
// tried and the file's identity recorded before it receives any data.
Road::Stop Road::create(Held& held, Role role) {
  plat::Result<CreatedTemporary> created = new_temporary(role);
  if (!created) {
    if (journal_failed_) return journal_failure(created.status());
    return failed(describe("cannot create", temp_text(role), created.status()));
  }
  held.names = std::move(created->names);
  held.file = std::move(created->file);
  const plat::Result<struct stat> st = held.file.status();
  if (!st) return failed(describe("cannot read", held.names->dos, st.status()));
  held.id = *st;
  const plat::Status recorded = journal_->created(role, held.names->host, journal::identity_of(held.id));
  if (!recorded) return journal_failure(recorded);
  return std::nullopt;
}

// Gives the result the chosen file's group where the user may set it; where
// not, the result's own group gets no permission bits, so that no other group
// can read it.
Road::Stop Road::keep_group(Held& held, mode_t& mode) {
  if (held.id.st_gid == original_.st_gid) return std::nullopt;
  const plat::Status set = held.file.set_owner(static_cast<uid_t>(-1), original_.st_gid);
  if (set) return std::nullopt;
  if (set.error != EPERM) return failed(describe("cannot set the group of", held.names->dos, set));
  mode &= ~static_cast<mode_t>(070);
  return std::nullopt;
}

// Gives the finished result the chosen file's owner (when run as root) or
// group, extended attributes (ACLs among them) and permission bits, and
// syncs it.
Road::Stop Road::finish_result(Held& held) {
  const std::string& name = held.names->dos;
  mode_t mode = original_.st_mode & 07777;
  if (::geteuid() == 0) {
    if (const plat::Status set = held.file.set_owner(original_.st_uid, original_.st_gid); !set) {
      return failed(describe("cannot set the owner of", name, set));
    }
  } else if (Stop stop = keep_group(held, mode)) {
    return stop;
  }
  std::string attribute;
  if (const plat::Status copied = plat::copy_xattrs(chosen_, held.file, attribute); !copied) {
    return failed(describe("cannot copy the attribute " + attribute + " to", name, copied));
  }
  if (const plat::Status set = held.file.set_mode(mode); !set) {
    return failed(describe("cannot set the permissions of", name, set));
  }
  if (const plat::Status synced = held.file.sync(); !synced) {
    return failed(describe("cannot sync", name, synced));
  }
  return std::nullopt;
}

// A reading thread pays for itself only where the process has a CPU to spare
// for it: held to two, the road measured slower with one than without.
constexpr unsigned kReadAheadAboveCpus = 2;

// The chosen file as the road's source, taking the plain text's checksum
// into `sum` when given: read ahead on a thread of its own where the process
// has CPUs to spare, else on the road's own thread.
std::unique_ptr<streams::RoadSource> Road::chosen_source(cipher::Checksum* sum) {
  if (compress::usable_cpus() > kReadAheadAboveCpus) {
    return std::make_unique<streams::SourceThread>(chosen_, sum, meter_.counter(), halt_check());
  }
  return std::make_unique<streams::FileSource>(chosen_, sum, meter_.counter(), halt_check());
}

// The chosen file compressed and enciphered in one pass into the cipher
// temporary, taking the plain text's checksum on the way; the blocks are
// compressed by workers ahead of the road, exactly as with hash_tbl alone.
// Each write is read back at once, and a checking thread deciphers and
// expands what comes back, to be compared with the plain text's length and
// checksum.
Road::Stop Road::encode_chosen() {
  if (Stop stop = create(cipher_temp_, Role::cipher_temp)) return stop;
  const std::string& out_name = cipher_temp_.names->dos;
  meter_.pass(static_cast<uint64_t>(original_.st_size));
  const std::unique_ptr<streams::RoadSource> chosen = chosen_source(&plain_sum_);
  streams::RoadSource& source = *chosen;
  cipher::Checksum back;
  const unsigned workers = compress::workers_for(static_cast<uint64_t>(original_.st_size));
  streams::ReadBack readback(cipher_temp_.file, [this, &back, workers](compress::ByteSource& written) {
    streams::ChecksumSink sink(back);
    compress::ExpandPipeline codec(workers);
    return cipher::decode(written, sink, keys_, offptr_, codec) == cipher::DecodeResult::ok;
  });
  streams::FileSink file(cipher_temp_.file, nullptr, &readback);
  streams::SinkThread sink(file);
  compress::CompressPipeline codec(compress::hash_tbl, workers);
  switch (cipher::encode(source, sink, keys_, offptr_, codec)) {
    case cipher::EncodeResult::ok:
      break;
    case cipher::EncodeResult::read_failed:
      if (source.interrupted()) return halted(source.halted());
      return Result{Outcome::container_failed, describe("compressing failed for", fname_, source.status())};
    case cipher::EncodeResult::write_failed:
      (void)sink.finish();
      return sink_failure(file, out_name);
  }
  if (!sink.finish()) return sink_failure(file, out_name);
  if (Stop stop = finish_result(cipher_temp_)) return stop;
  if (!readback.finish() || !(back == plain_sum_)) return failed(out_name + " does not read back as written");
  return std::nullopt;
}

// The chosen file's data, whose header `decoder` has passed, deciphered and
// expanded in one pass into `compfle`, taking the checksum of what the
// expansion produced. Each write is read back at once, and a checking
// thread takes the checksum of what comes back.
Road::Stop Road::expand_chosen(cipher::Decoder& decoder, const streams::RoadSource& source) {
  if (Stop stop = create(compfle_, Role::compfle)) return stop;
  const std::string& out_name = compfle_.names->dos;
  cipher::Checksum back;
  streams::ReadBack readback(compfle_.file, [&back](compress::ByteSource& written) {
    streams::ChecksumSink sink(back);
    std::array<uint8_t, streams::ReadBack::kChunk> buf;
    const bool whole = copy_stream(written, sink, buf) == Copy::ok;
    explicit_bzero(buf.data(), buf.size());
    return whole;
  });
  streams::FileSink file(compfle_.file, nullptr, &readback);
  streams::SinkThread sink(file, &plain_sum_);
  compress::ExpandPipeline codec(compress::workers_for(static_cast<uint64_t>(original_.st_size)));
  switch (decoder.expand(sink, codec)) {
    case cipher::DecodeResult::ok:
      break;
    case cipher::DecodeResult::read_failed:
      if (source.interrupted()) return halted(source.halted());
      return failed(describe("cannot read", fname_, source.status()));
    case cipher::DecodeResult::write_failed:
      (void)sink.finish();
      return sink_failure(file, out_name);
    case cipher::DecodeResult::damaged:
    case cipher::DecodeResult::not_encrypted:
    case cipher::DecodeResult::wrong_code:
      return Result{Outcome::container_failed, describe("expanding failed for", fname_, source.status())};
  }
  if (!sink.finish()) return sink_failure(file, out_name);
  if (Stop stop = finish_result(compfle_)) return stop;
  if (!readback.finish() || !(back == plain_sum_)) return failed(out_name + " does not read back as written");
  return std::nullopt;
}

// The chosen name still holds the file the road opened, as it was: not
// replaced (a save by rename), written to, grown or given another link.
Road::Stop Road::check_pinned() const {
  const std::optional<struct stat> entry = plat::entry_status(host_);
  const plat::Result<struct stat> now = chosen_.status();
  if (!entry || !plat::same_file(*entry, original_) || !now || !plat::same_state(*now, original_)) {
    return changed(fname_ + " changed");
  }
  return std::nullopt;
}

// A sticky directory lets only the owner of a file or of the directory remove
// or replace its name: the rename onto it would fail, and a second name made
// here could not be removed again.
bool Road::sticky_forbids() const {
  const std::optional<struct stat> dir = plat::entry_status(host_dir_);
  if (!dir || (dir->st_mode & S_ISVTX) == 0 || ::geteuid() == 0) return false;
  return original_.st_uid != ::geteuid() && dir->st_uid != ::geteuid();
}

// Gives the original its private second name, then checks that the chosen
// name still holds it, unchanged, and that no other name has appeared since
// (the link itself changes only the change time).
Road::Stop Road::link_original() {
  plat::Result<Temporary> names = new_link(Role::original);
  if (!names) {
    if (journal_failed_) return journal_failure(names.status());
    if (links_unsupported(names.status().error)) return go_without_second_name();
    if (Stop stop = check_pinned()) return stop;  // the file lost its name meanwhile
    return failed(describe("cannot make a second name for", fname_, names.status()));
  }
  link_.names = std::move(*names);
  link_.id = original_;
  const plat::Status recorded =
      journal_->created(Role::original, link_.names->host, journal::identity_of(original_));
  if (!recorded) return journal_failure(recorded);
  const std::optional<struct stat> entry = plat::entry_status(host_);
  if (!entry || !plat::same_file(*entry, original_) || !original_as_found(2)) {
    return changed(fname_ + " changed");
  }
  return std::nullopt;
}

// The file system has no hard links (vfat, some FUSE file systems): the
// commit goes on with the original reachable through its descriptor alone
// from the rename until it is wiped, as the journal records first.
Road::Stop Road::go_without_second_name() {
  if (const plat::Status recorded = journal_->no_second_name(); !recorded) return journal_failure(recorded);
  second_name_ = false;
  return check_pinned();
}

// Whether the original has its size and modification time as found, and
// `links` names.
bool Road::original_as_found(nlink_t links) const {
  const plat::Result<struct stat> now = chosen_.status();
  return now && now->st_size == original_.st_size && now->st_nlink == links &&
         now->st_mtim.tv_sec == original_.st_mtim.tv_sec &&
         now->st_mtim.tv_nsec == original_.st_mtim.tv_nsec;
}

Road::Stop Road::check_result_name(const Held& result) const {
  const std::optional<struct stat> entry = plat::entry_status(result.names->host);
  if (!entry || !plat::same_file(*entry, result.id)) return changed(result.names->dos + " was replaced");
  return std::nullopt;
}

// Moves the verified result onto the chosen name. Until that rename a stop,
// a change of the chosen file or a failure rolls back; from it on the road
// goes forward: the original is wiped through its descriptor, its second
// name and the other temporary are removed, and the journal is cleared.
Result Road::commit(Held& result, Held& other) {
  if (streams::Halt halt = halt_check()(); halt != streams::Halt::none) return rollback(halted(halt));
  if (Stop stop = check_pinned()) return rollback(*stop);
  if (sticky_forbids()) return rollback(failed(describe("cannot move the result onto", fname_, EPERM)));
  if (Stop stop = link_original()) return rollback(*stop);
  if (Stop stop = check_result_name(result)) return rollback(*stop);
  if (const plat::Status renamed = plat::rename_file(result.names->host, host_); !renamed) {
    return rollback(failed(describe("cannot move the result onto", fname_, renamed)));
  }
  // Another program may have moved a file onto the result's name, or written
  // to the original, in the last instant before the rename.
  const std::optional<struct stat> entry = plat::entry_status(host_);
  const bool swapped = !entry || !plat::same_file(*entry, result.id);
  if (swapped || !original_as_found(second_name_ ? 1 : 0)) {
    return second_name_ ? put_original_back(result, swapped) : keep_original_copy(result, other, swapped);
  }
  result.names.reset();
  std::string problems;
  if (const plat::Status synced = plat::sync_dir(host_dir_); !synced) {
    problems = describe("; syncing failed for the directory of", fname_, synced);
  }
  problems += wipe_original();
  problems += discard(result, false);
  problems += discard(other, true);
  problems += close_journal();
  if (!problems.empty()) return failed_after_commit(fname_ + " holds the result" + problems);
  if (plat::termination_requested() != 0) return {Outcome::interrupted, {}};
  return {Outcome::done, {}};
}

// The rename moved another file than the result (its name was swapped just
// before), or the original changed meanwhile: the original goes back onto
// the chosen name from its second name.
Result Road::put_original_back(Held& result, bool swapped_result) {
  const std::string what = swapped_result ? result.names->dos + " was replaced" : fname_ + " changed";
  result.names.reset();
  if (const plat::Status renamed = plat::rename_file(link_.names->host, host_); !renamed) {
    Result kept = failed_after_commit(describe("cannot put the original back onto", fname_, renamed) +
                                      "; it is kept as " + link_.names->dos);
    link_.names.reset();
    keep_journal_ = true;
    return rollback(kept);
  }
  link_.names.reset();
  return rollback(changed(what));
}

// As put_original_back where the original has no second name: its bytes, as
// they are now, go from its descriptor into `other`, which is left as the
// user's copy, and the notice names it. A swapped result is wiped through its
// descriptor; one in place stays.
Result Road::keep_original_copy(Held& result, Held& other, bool swapped_result) {
  std::string what = swapped_result ? result.names->dos + " was replaced" : fname_ + " changed";
  what += " while it was being ";
  what += encrypting_ ? "encrypted" : "decoded";
  what += swapped_result ? "" : "; it holds the result";
  result.names.reset();
  if (!swapped_result) result.file = plat::File{};
  const Role role = encrypting_ ? Role::compfle : Role::cipher_temp;
  Stop stop = create(other, role);
  if (!stop) stop = copy_original_into(other);
  chosen_ = plat::File{};
  if (stop) return rollback(failed_after_commit(what + "; " + stop->what));
  const std::string kept = other.names->dos;
  other = Held{};
  return rollback(failed_after_commit(what + "; the original is kept as " + kept));
}

// Copies the original, from its descriptor, into the new temporary `into`
// with the original's metadata, synced. No stop request ends it.
Road::Stop Road::copy_original_into(Held& into) {
  if (const plat::Status sought = chosen_.seek(0); !sought) {
    return failed(describe("cannot read", fname_, sought));
  }
  streams::FileSource source(chosen_, nullptr, {}, [] { return streams::Halt::none; });
  streams::FileSink sink(into.file);
  switch (copy_stream(source, sink, buffer_)) {
    case Copy::ok:
      break;
    case Copy::read_failed:
      return failed(describe("cannot read", fname_, source.status()));
    case Copy::write_failed:
      return failed(describe("cannot write", into.names->dos, sink.status()));
  }
  if (!sink.flush()) return failed(describe("cannot write", into.names->dos, sink.status()));
  if (Stop stop = finish_result(into)) return stop;
  if (const plat::Status synced = plat::sync_dir(host_dir_); !synced) {
    return failed(describe("cannot sync the directory of", into.names->dos, synced));
  }
  return std::nullopt;
}

// Wipes the original's data through the descriptor it was opened with, then
// removes its second name (as a temporary that cannot be wiped is still
// removed). Returns "" or a note of what failed or is left.
std::string Road::wipe_original() {
  meter_.pass(static_cast<uint64_t>(original_.st_size));
  const Wiped wiped = wipe_file(chosen_, [this](uint64_t written) { meter_.reach(written); });
  chosen_ = plat::File{};
  std::string left;
  if (wiped != WipeResult::wiped) left = describe("; wiping failed for the original of", fname_, wiped.status);
  return left + remove_name(link_);
}

// Removes the temporary's name if it still holds the road's file. Returns ""
// or a note of what is left.
std::string Road::remove_name(Held& held) {
  if (!held.names) return {};
  const std::string name = held.names->dos;
  const std::string host = held.names->host;
  held.names.reset();
  const std::optional<struct stat> entry = plat::entry_status(host);
  if (!entry) return {};
  if (!plat::same_file(*entry, held.id)) {  // another file now: not ours to remove
    return "; " + name + " was replaced by another file and left alone";
  }
  if (const plat::Status removed = plat::remove_file(host); !removed) {
    held.names = Temporary{name, host};
    return describe("; could not delete", name, removed);
  }
  return {};
}

// Wipes the temporary through its own descriptor when asked, then removes
// its name and closes it. Returns "" or a note saying what is left behind.
std::string Road::discard(Held& held, bool wipe) {
  std::string left;
  if (wipe && held.file.is_open() && wipe_file(held.file) != WipeResult::wiped) {
    left = held.names ? "; " + held.names->dos + " could not be wiped" : "; a temporary could not be wiped";
  }
  held.file = plat::File{};
  return left + remove_name(held);
}

// Clears the journal once no temporary is left; otherwise keeps it for the
// next start.
std::string Road::close_journal() {
  if (!journal_ || keep_journal_) return {};
  if (compfle_.names || cipher_temp_.names || link_.names) return {};
  if (const plat::Status cleared = journal_->clear(); !cleared) {
    return describe("; cannot clear the journal record", journal_->path(), cleared);
  }
  journal_.reset();
  return {};
}

// Stops the road with the chosen file untouched: the original's second name
// is removed (it is the original itself, so it is not wiped), and every
// temporary, all of them holding data derived from the plaintext, is wiped
// and deleted.
Result Road::rollback(Result result) {
  std::string left = remove_name(link_);
  chosen_ = plat::File{};
  left += discard(compfle_, true);
  left += discard(cipher_temp_, true);
  left += close_journal();
  if (!left.empty()) result.what += left;
  return result;
}

// Each road makes two passes of the chosen file's size for the meter: the
// one pass into the result, read back as it is written, and the wipe of the
// original. The first step's text stands for the one pass, the second for
// the rest.
constexpr int kPasses = 2;

Result Road::encrypt() {
  if (Stop stop = open_chosen()) return *stop;
  meter_.start(static_cast<uint64_t>(original_.st_size), kPasses);
  progress_.step(Step::compressing);
  if (Stop stop = begin_journal()) return *stop;
  if (Stop stop = encode_chosen()) return rollback(*stop);
  progress_.step(Step::encrypting);
  return commit(cipher_temp_, compfle_);
}

// Tests the chosen file's header, then (journaled from here on) deciphers
// and expands it into `compfle`. The file is not read any more once this
// returns.
Road::Stop Road::decode_chosen(bool& journaled) {
  meter_.pass(static_cast<uint64_t>(original_.st_size));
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
      return failed(describe("cannot read", fname_, source.status()));
  }
  if (Stop stop = begin_journal()) return stop;
  journaled = true;
  return expand_chosen(decoder, source);
}

Result Road::decode() {
  if (Stop stop = open_chosen()) return *stop;
  meter_.start(static_cast<uint64_t>(original_.st_size), kPasses);
  progress_.step(Step::decoding);
  bool journaled = false;
  if (Stop stop = decode_chosen(journaled)) return journaled ? rollback(*stop) : *stop;
  progress_.step(Step::decompressing);
  return commit(compfle_, cipher_temp_);
}

}  // namespace

Result encrypt_file(std::string_view fname, std::span<const uint8_t, cipher::kKeyTextSize> offptr,
                    const cipher::KeyMaterial& keys, Progress& progress) {
  return Road(true, fname, std::nullopt, offptr, keys, progress).encrypt();
}

Result decode_file(std::string_view fname, std::span<const uint8_t, cipher::kKeyTextSize> offptr,
                   const cipher::KeyMaterial& keys, Progress& progress) {
  return Road(false, fname, std::nullopt, offptr, keys, progress).decode();
}

Result encrypt_path(const std::string& host, std::string_view shown,
                    std::span<const uint8_t, cipher::kKeyTextSize> offptr, const cipher::KeyMaterial& keys,
                    Progress& progress) {
  return Road(true, shown, host, offptr, keys, progress).encrypt();
}

Result decode_path(const std::string& host, std::string_view shown,
                   std::span<const uint8_t, cipher::kKeyTextSize> offptr, const cipher::KeyMaterial& keys,
                   Progress& progress) {
  return Road(false, shown, host, offptr, keys, progress).decode();
}

}  // namespace replace
