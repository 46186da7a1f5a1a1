// The two roads on disk. Each builds the complete result in temporaries
// beside the chosen file, reads it back against a checksum of the data, and
// only then wipes the chosen file and moves the result onto its name.
#include "cipher/engine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cipher/checksum.h"
#include "cipher/disk.h"
#include "cipher/format.h"
#include "cipher/streams.h"
#include "cipher/tempname.h"
#include "cipher/wipe.h"
#include "compress/container.h"
#include "platform/dos.h"
#include "platform/process.h"

namespace cipher {

namespace {

// Bytes per read in the cipher pass and read-backs: a file stream's whole
// buffer, so that each read goes straight to the file without a second copy.
constexpr size_t kCopyBlock = kStreamBuffer;

// "<what> <name>: <reason>", the reason taken from errno as it is now.
std::string describe(std::string_view what, std::string_view name) {
  const int err = errno;
  std::string text(what);
  text += ' ';
  text += name;
  if (err != 0) {
    text += ": ";
    text += std::strerror(err);
  }
  return text;
}

Result failed(std::string what) { return {Outcome::failed, std::move(what)}; }

// A failure after the chosen file was wiped: the notice must not call it unchanged.
Result failed_after_wipe(std::string what) {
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
  ByteCounter counter() {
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

// A temporary of the road while it exists, with its open file if any.
struct Held {
  std::optional<Temporary> names;
  plat::File file;
};

class Road {
 public:
  Road(std::string_view fname, std::span<const uint8_t, kKeyTextSize> offptr, const KeyMaterial& keys,
       Progress& progress)
      : fname_(fname), offptr_(offptr), keys_(keys), progress_(progress), meter_(progress),
        buffer_(kCopyBlock) {}

  Result encrypt();
  Result decode();

 private:
  using Stop = std::optional<Result>;

  Stop open_chosen();
  Stop create(Held& held, std::string_view name);
  Stop open_for_reading(Held& held);
  Stop finish_result(Held& held);
  Stop close_file(plat::File& file, std::string_view name);
  Stop pass_through(compress::ByteSource& in, const FileSource& file, std::string_view in_name,
                    FileSink& sink, std::string_view out_name);
  Stop compress_chosen();
  Stop encipher_container();
  Stop verify_encrypted();
  Stop decipher_chosen(FileSource& source);
  Stop expand_container();
  Stop verify_decoded();
  Result commit(Held& result, Held& other, bool wipe_other);
  Result rollback(Result result);
  [[nodiscard]] std::string discard(Held& held, bool wipe);
  [[nodiscard]] Stop interrupted_now() const;

  std::string fname_;
  std::span<const uint8_t, kKeyTextSize> offptr_;
  const KeyMaterial& keys_;
  Progress& progress_;
  Meter meter_;
  std::vector<uint8_t> buffer_;
  std::string host_;        // the chosen file, resolved once
  struct stat original_ {};  // its permission bits, owner and size
  plat::File chosen_;       // open for reading while its data is read
  Held compfle_;
  Held cipher_temp_;
  Checksum plain_sum_;  // the plaintext, as first read
};

Road::Stop Road::interrupted_now() const {
  if (plat::termination_requested() != 0) return Result{Outcome::interrupted, {}};
  return std::nullopt;
}

// Resolves and opens the chosen file; refuses anything but a regular file
// with one link, since wiping a file with other names destroys their data.
Road::Stop Road::open_chosen() {
  errno = 0;
  std::optional<std::string> host = dos::host_path(fname_);
  if (!host) return failed(describe("cannot find", fname_));
  host_ = std::move(*host);
  std::optional<plat::File> file = disk::open(host_, plat::FileMode::read);
  if (!file) return failed(describe("cannot open", fname_));
  chosen_ = std::move(*file);
  if (::fstat(chosen_.fd(), &original_) != 0) return failed(describe("cannot read", fname_));
  if (original_.st_nlink > 1) {
    return failed(fname_ + " has more than one link; wiping it would destroy the other names' data");
  }
  return std::nullopt;
}

Road::Stop Road::create(Held& held, std::string_view name) {
  std::optional<CreatedTemporary> created = create_temporary(name);
  if (!created) return failed(describe("cannot create", name));
  held.names = std::move(created->names);
  held.file = std::move(created->file);
  return std::nullopt;
}

Road::Stop Road::open_for_reading(Held& held) {
  std::optional<plat::File> file = disk::open(held.names->host, plat::FileMode::read);
  if (!file) return failed(describe("cannot open", held.names->dos));
  held.file = std::move(*file);
  return std::nullopt;
}

Road::Stop Road::close_file(plat::File& file, std::string_view name) {
  if (!disk::close(file)) return failed(describe("cannot close", name));
  return std::nullopt;
}

// The cipher pass's copy: every byte of `in`, which reads `file` (named
// `in_name`), into `sink` (named `out_name`), flushed.
Road::Stop Road::pass_through(compress::ByteSource& in, const FileSource& file,
                              std::string_view in_name, FileSink& sink,
                              std::string_view out_name) {
  switch (copy_stream(in, sink, buffer_)) {
    case Copy::ok:
      break;
    case Copy::read_failed:
      if (file.interrupted()) return Result{Outcome::interrupted, {}};
      return failed(describe("cannot read", in_name));
    case Copy::write_failed:
      return failed(describe("cannot write", out_name));
  }
  if (!sink.flush()) return failed(describe("cannot write", out_name));
  return std::nullopt;
}

// Gives the finished result the chosen file's owner (when run as root) and
// permission bits, and syncs and closes it.
Road::Stop Road::finish_result(Held& held) {
  const int fd = held.file.fd();
  const std::string& name = held.names->dos;
  if (::geteuid() == 0 && ::fchown(fd, original_.st_uid, original_.st_gid) != 0) {
    return failed(describe("cannot set the owner of", name));
  }
  if (::fchmod(fd, original_.st_mode & 07777) != 0) {
    return failed(describe("cannot set the permissions of", name));
  }
  if (!disk::sync(held.file)) return failed(describe("cannot sync", name));
  return close_file(held.file, name);
}

// The chosen file into its container in `compfle`, taking the plaintext's
// checksum on the way.
Road::Stop Road::compress_chosen() {
  if (Stop stop = create(compfle_, compfle_name(fname_))) return stop;
  meter_.pass(static_cast<uint64_t>(original_.st_size));
  FileSource source(chosen_, &plain_sum_, meter_.counter());
  FileSink sink(compfle_.file);
  errno = 0;
  const compress::ContainerResult result = compress::do_compress(source, sink);
  if (source.interrupted()) return Result{Outcome::interrupted, {}};
  if (result != compress::ContainerResult::ok || !sink.flush()) {
    return Result{Outcome::container_failed, describe("compressing failed for", fname_)};
  }
  if (Stop stop = close_file(compfle_.file, compfle_.names->dos)) return stop;
  return close_file(chosen_, fname_);
}

// `compfle` into the cipher temporary: signature, check block, data.
Road::Stop Road::encipher_container() {
  if (Stop stop = open_for_reading(compfle_)) return stop;
  if (Stop stop = create(cipher_temp_, kCipherTemp)) return stop;
  const std::string& out_name = cipher_temp_.names->dos;
  meter_.pass(compfle_.file.size().value_or(0));
  FileSource source(compfle_.file, nullptr, meter_.counter());
  Transform transform(keys_.mutate, offptr_);
  TransformSource enciphered(source, transform);
  FileSink sink(cipher_temp_.file);
  errno = 0;
  if (!write_header(sink, keys_.check, offptr_)) return failed(describe("cannot write", out_name));
  if (Stop stop = pass_through(enciphered, source, compfle_.names->dos, sink, out_name)) return stop;
  if (Stop stop = close_file(compfle_.file, compfle_.names->dos)) return stop;
  return finish_result(cipher_temp_);
}

// Reads the encrypted result back from the disk, deciphers and expands it,
// and compares what comes out with the plaintext's length and checksum.
Road::Stop Road::verify_encrypted() {
  if (Stop stop = open_for_reading(cipher_temp_)) return stop;
  const std::string& name = cipher_temp_.names->dos;
  meter_.pass(cipher_temp_.file.size().value_or(0));
  FileSource source(cipher_temp_.file, nullptr, meter_.counter());
  errno = 0;
  const HeaderResult header = read_header(source, keys_.check, offptr_);
  if (source.interrupted()) return Result{Outcome::interrupted, {}};
  if (header == HeaderResult::read_failed) return failed(describe("cannot read back", name));
  if (header != HeaderResult::ok) return failed(name + " does not read back as written");
  Transform transform(keys_.mutate, offptr_);
  TransformSource deciphered(source, transform);
  Checksum back;
  ChecksumSink sink(back);
  const compress::ContainerResult result = compress::do_decompress(deciphered, sink);
  if (source.interrupted()) return Result{Outcome::interrupted, {}};
  if (result == compress::ContainerResult::read_failed) {
    return failed(describe("cannot read back", name));
  }
  if (result != compress::ContainerResult::ok || !(back == plain_sum_)) {
    return failed(name + " does not read back as written");
  }
  return close_file(cipher_temp_.file, name);
}

// The chosen file's data, deciphered, into the cipher temporary; `source`
// has read and tested the header already.
Road::Stop Road::decipher_chosen(FileSource& source) {
  if (Stop stop = create(cipher_temp_, kCipherTemp)) return stop;
  const std::string& out_name = cipher_temp_.names->dos;
  Transform transform(keys_.mutate, offptr_);
  TransformSource deciphered(source, transform);
  FileSink sink(cipher_temp_.file);
  errno = 0;
  if (Stop stop = pass_through(deciphered, source, fname_, sink, out_name)) return stop;
  if (Stop stop = close_file(cipher_temp_.file, out_name)) return stop;
  return close_file(chosen_, fname_);
}

// The container in the cipher temporary, expanded into `compfle`, taking the
// checksum of what the expansion produced.
Road::Stop Road::expand_container() {
  if (Stop stop = open_for_reading(cipher_temp_)) return stop;
  if (Stop stop = create(compfle_, compfle_name(fname_))) return stop;
  meter_.pass(cipher_temp_.file.size().value_or(0));
  FileSource source(cipher_temp_.file, nullptr, meter_.counter());
  FileSink sink(compfle_.file, &plain_sum_);
  errno = 0;
  const compress::ContainerResult result = compress::do_decompress(source, sink);
  if (source.interrupted()) return Result{Outcome::interrupted, {}};
  if (result != compress::ContainerResult::ok || !sink.flush()) {
    return Result{Outcome::container_failed, describe("expanding failed for", fname_)};
  }
  if (Stop stop = close_file(cipher_temp_.file, cipher_temp_.names->dos)) return stop;
  return finish_result(compfle_);
}

// Reads the expanded plaintext back from the disk against its checksum.
Road::Stop Road::verify_decoded() {
  if (Stop stop = open_for_reading(compfle_)) return stop;
  const std::string& name = compfle_.names->dos;
  meter_.pass(plain_sum_.length());
  FileSource source(compfle_.file, nullptr, meter_.counter());
  Checksum back;
  ChecksumSink sink(back);
  errno = 0;
  if (copy_stream(source, sink, buffer_) != Copy::ok) {
    if (source.interrupted()) return Result{Outcome::interrupted, {}};
    return failed(describe("cannot read back", name));
  }
  if (!(back == plain_sum_)) return failed(name + " does not read back as written");
  return close_file(compfle_.file, name);
}

// Wipes the chosen file and moves the verified result onto its name. Before
// the wipe a termination request still rolls back; from the wipe on the road
// goes forward, since the result is then the only complete copy.
Result Road::commit(Held& result, Held& other, bool wipe_other) {
  if (Stop stop = interrupted_now()) return rollback(*stop);
  meter_.pass(static_cast<uint64_t>(original_.st_size));
  errno = 0;
  const WipeResult wipe =
      wipefle(host_, [this](uint64_t written) { meter_.reach(written); });
  if (wipe == WipeResult::not_opened) {
    return rollback(failed(describe("cannot open for wiping", fname_)));
  }
  std::string problems;
  if (wipe == WipeResult::failed) problems = describe("wiping failed for", fname_);
  errno = 0;
  if (!disk::rename(result.names->host, host_)) {
    std::string text = describe("cannot move the result onto", fname_);
    text += "; it is kept as " + result.names->dos;
    const std::string left = discard(other, true);
    return failed_after_wipe(problems.empty() ? text + left : problems + "; " + text + left);
  }
  const std::string from_dir = parent_of(result.names->host);
  result.names.reset();
  const std::string to_dir = parent_of(host_);
  errno = 0;
  if (!disk::sync_dir(to_dir) || (from_dir != to_dir && !disk::sync_dir(from_dir))) {
    if (!problems.empty()) problems += "; ";
    problems += describe("the result is in place, but syncing failed for", fname_);
  }
  const std::string left = discard(other, wipe_other);
  if (!problems.empty() || !left.empty()) {
    return failed_after_wipe(problems.empty() ? fname_ + " holds the result" + left
                                              : problems + left);
  }
  if (Stop stop = interrupted_now()) return *stop;
  return {Outcome::done, {}};
}

// Closes the temporary and deletes it, wiping it first when asked. One that
// cannot be deleted is wiped in any case, so that it keeps no data. Returns
// "" or a note saying what is left behind.
std::string Road::discard(Held& held, bool wipe) {
  held.file = plat::File{};
  if (!held.names) return {};
  const std::string& name = held.names->dos;
  std::string left;
  bool wiped = wipe && wipefle(held.names->host) == WipeResult::wiped;
  if (wipe && !wiped) left = "; " + name + " could not be wiped";
  if (!disk::remove(held.names->host)) {
    if (!wipe) wiped = wipefle(held.names->host) == WipeResult::wiped;
    left += "; " + name + (wiped ? " could not be deleted (it is wiped)" : " could not be deleted");
  }
  held.names.reset();
  return left;
}

// Stops the road with the chosen file untouched: every temporary, all of
// them holding data derived from the plaintext, is wiped and deleted.
Result Road::rollback(Result result) {
  chosen_ = plat::File{};
  const std::string left = discard(compfle_, true) + discard(cipher_temp_, true);
  if (!left.empty()) result.what += left;
  return result;
}

Result Road::encrypt() {
  if (Stop stop = open_chosen()) return *stop;
  meter_.start(static_cast<uint64_t>(original_.st_size), 4);
  progress_.step(Step::compressing);
  if (Stop stop = compress_chosen()) return rollback(*stop);
  progress_.step(Step::encrypting);
  if (Stop stop = encipher_container()) return rollback(*stop);
  if (Stop stop = verify_encrypted()) return rollback(*stop);
  return commit(cipher_temp_, compfle_, true);
}

Result Road::decode() {
  if (Stop stop = open_chosen()) return *stop;
  meter_.start(static_cast<uint64_t>(original_.st_size), 4);
  progress_.step(Step::decoding);
  meter_.pass(static_cast<uint64_t>(original_.st_size));
  FileSource source(chosen_, nullptr, meter_.counter());
  errno = 0;
  switch (read_header(source, keys_.check, offptr_)) {
    case HeaderResult::ok:
      break;
    case HeaderResult::not_encrypted:
      return {Outcome::not_encrypted, {}};
    case HeaderResult::wrong_code:
      return {Outcome::wrong_code, {}};
    case HeaderResult::read_failed:
      if (source.interrupted()) return {Outcome::interrupted, {}};
      return failed(describe("cannot read", fname_));
  }
  if (Stop stop = decipher_chosen(source)) return rollback(*stop);
  progress_.step(Step::decompressing);
  if (Stop stop = expand_container()) return rollback(*stop);
  if (Stop stop = verify_decoded()) return rollback(*stop);
  return commit(compfle_, cipher_temp_, false);
}

}  // namespace

Result encrypt_file(std::string_view fname, std::span<const uint8_t, kKeyTextSize> offptr,
                    const KeyMaterial& keys, Progress& progress) {
  return Road(fname, offptr, keys, progress).encrypt();
}

Result decode_file(std::string_view fname, std::span<const uint8_t, kKeyTextSize> offptr,
                   const KeyMaterial& keys, Progress& progress) {
  return Road(fname, offptr, keys, progress).decode();
}

}  // namespace cipher
