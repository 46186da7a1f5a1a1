// The roads' byte streams over files, a checksum-only sink, and the copy of a stream.
#include "streams/streams.h"

#include <algorithm>
#include <cstring>
#include <string.h>  // explicit_bzero

#include "platform/process.h"

namespace streams {

// Moves bytes between files and callers through 64 KiB buffers, wiped at the end with
// explicit_bzero, which the compiler may not optimise away. The source's read() drains its buffer
// and refills it through read_file(), where a halt or a file error becomes -1. The sink's write()
// gathers bytes until flush(), and write_file() alone writes them and advances offset_.
FileSource::~FileSource() { explicit_bzero(buffer_.data(), buffer_.size()); }

ssize_t FileSource::read_file(std::span<uint8_t> into) {
  // A given halt_ replaces the termination check rather than adding to it.
  halted_ = halt_ ? halt_() : (plat::termination_requested() != 0 ? Halt::interrupted : Halt::none);
  if (halted_ != Halt::none) return -1;
  const plat::Result<size_t> got = file_.read_full(into);
  if (!got) {
    status_ = got.status();
    return -1;
  }
  if (*got < into.size()) at_end_ = true;
  return static_cast<ssize_t>(*got);
}

long FileSource::read(std::span<uint8_t> buf) {
  size_t given = 0;
  while (given < buf.size()) {
    if (begin_ == end_) {
      if (at_end_) break;
      const size_t wanted = buf.size() - given;
      // With 5000 bytes buffered, a read of 70000 hands those out first; the remaining 65000 are
      // under 65536, so they go through the buffer.
      if (wanted >= buffer_.size()) {  // a large read goes straight to the caller
        const ssize_t got = read_file(buf.subspan(given));
        if (got < 0) return -1;
        given += static_cast<size_t>(got);
        continue;
      }
      const ssize_t got = read_file(buffer_);
      if (got < 0) return -1;
      begin_ = 0;
      end_ = static_cast<size_t>(got);
      continue;
    }
    const size_t n = std::min(end_ - begin_, buf.size() - given);
    std::memcpy(buf.data() + given, buffer_.data() + begin_, n);
    begin_ += n;
    given += n;
  }
  const auto bytes = buf.first(given);
  // A failure returns before this point, so sum and counter take only the bytes of successful
  // calls.
  if (sum_ != nullptr) sum_->update(bytes);
  if (counted_) counted_(given);
  return static_cast<long>(given);
}

// Clears without flushing: bytes still buffered here never reach the file.
FileSink::~FileSink() { explicit_bzero(buffer_.data(), buffer_.size()); }

bool FileSink::write(std::span<const uint8_t> bytes) {
  if (sum_ != nullptr) sum_->update(bytes);
  if (used_ + bytes.size() > buffer_.size() && !flush()) return false;
  // The buffer is empty whenever this is taken, so a direct write cannot overtake earlier bytes.
  if (bytes.size() >= buffer_.size()) return write_file(bytes);
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return true;
}

bool FileSink::flush() {
  if (used_ == 0) return true;
  const bool written = write_file(std::span(buffer_.data(), used_));
  used_ = 0;
  return written;
}

bool FileSink::start_writeback() {
  if (!flush()) return false;
  if (const plat::Status started = file_.start_writeback(written_back_, offset_ - written_back_); !started) {
    status_ = started;
    return false;
  }
  // Advances only on success, so a failed range is asked for again next time.
  written_back_ = offset_;
  return true;
}

bool FileSink::write_file(std::span<const uint8_t> bytes) {
  if (const plat::Status written = file_.write(bytes); !written) {
    status_ = written;
    return false;
  }
  // Called before offset_ advances, so it gets the start of the range.
  if (readback_ != nullptr) readback_->take_back(offset_, bytes.size());
  offset_ += bytes.size();
  return true;
}

bool ChecksumSink::write(std::span<const uint8_t> bytes) {
  sum_.update(bytes);
  return true;
}

// `buf` must not be empty: a FileSource then gives 0, which counts as the end. `out` is not
// flushed here, so after `whole` a FileSink may still hold the last bytes.
Copied copy_all(compress::ByteSource& in, compress::ByteSink& out, std::span<uint8_t> buf) {
  for (;;) {
    const long got = in.read(buf);
    if (got < 0) return Copied::read_failed;
    if (got == 0) return Copied::whole;
    if (!out.write(buf.first(static_cast<size_t>(got)))) return Copied::write_failed;
  }
}

}  // namespace streams
