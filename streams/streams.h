// Byte streams of the roads: files read and written through the
// checked operations, with a checksum, a progress count and a stop on a
// termination request; a checksum-only sink; and the copy of one stream
// into another.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "streams/checksum.h"
#include "compress/stream.h"
#include "platform/file.h"

namespace streams {

// Told of every range a FileSink writes, once it is written: the read-back
// check (pass/readback.h) reads them again from the file.
class WriteWatch {
 public:
  // The `length` bytes at `offset`, where the last range ended (0 at
  // first), are written.
  virtual void take_back(uint64_t offset, size_t length) = 0;

 protected:
  ~WriteWatch() = default;
};

// Called with the number of bytes a stream has just passed on.
using ByteCounter = std::function<void(uint64_t bytes)>;

// Why a road should stop at the next block: a termination signal, or its
// caller asking to stop.
enum class Halt { none, interrupted, cancelled };
using HaltCheck = std::function<Halt()>;

// Bytes per read or write of the file streams: small records (the
// container's 2-byte length fields) are gathered into reads and writes of
// this size.
inline constexpr size_t kStreamBuffer = size_t{1} << 16;

// A file source of a road: besides the bytes, whether it stopped for a halt
// (a halt is a failed read, and halted() says why, so that a road stops at a
// block boundary) and the status of its failed read of the file.
class RoadSource : public compress::ByteSource {
 public:
  [[nodiscard]] bool interrupted() const { return halted_ != Halt::none; }
  [[nodiscard]] Halt halted() const { return halted_; }
  // The failed read of the file; ok while none failed.
  [[nodiscard]] const plat::Status& status() const { return status_; }

 protected:
  Halt halted_ = Halt::none;
  plat::Status status_;
};

// Reads an open file from where it stands, through a buffer of its own that
// is cleared when the source ends. Takes the bytes handed out into `sum` and
// `counted` when given. Before each read of the file it asks `halt` (by
// default: whether a termination is requested); a halt is a failed read, and
// halted() says why, so that a road stops at a block boundary; a failed read
// of the file leaves its status in status().
class FileSource final : public RoadSource {
 public:
  explicit FileSource(plat::File& file, streams::Checksum* sum = nullptr, ByteCounter counted = {},
                      HaltCheck halt = {})
      : file_(file), sum_(sum), counted_(std::move(counted)), halt_(std::move(halt)),
        buffer_(kStreamBuffer) {}
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  [[nodiscard]] long read(std::span<uint8_t> buf) override;

 private:
  // Reads the next bytes of the file into `into`; returns the count or -1.
  [[nodiscard]] ssize_t read_file(std::span<uint8_t> into);

  plat::File& file_;
  streams::Checksum* sum_;
  ByteCounter counted_;
  HaltCheck halt_;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;  // buffer_[begin_, end_) is read but not handed out
  size_t end_ = 0;
  bool at_end_ = false;
};

// Writes an open file, from its start, through a buffer of its own; takes
// the bytes into `sum` when given, and tells `readback` of each write once
// it is made, for it to read the bytes back. Bytes reach the file when the buffer fills and on
// flush(), which must succeed before the file is synced or closed. The
// buffer is cleared when the sink ends; a failed write of the file, or a
// failed read back, leaves its status in status().
class FileSink final : public compress::ByteSink {
 public:
  explicit FileSink(plat::File& file, streams::Checksum* sum = nullptr, WriteWatch* readback = nullptr)
      : file_(file), sum_(sum), readback_(readback), buffer_(kStreamBuffer) {}
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  [[nodiscard]] bool write(std::span<const uint8_t> bytes) override;
  [[nodiscard]] bool flush();
  // Starts the file's write-back of the bytes it was given since the last
  // call (those in the buffer first reach the file); false when that write
  // or the start fails.
  [[nodiscard]] bool start_writeback();
  // The failed write of the file; ok while none failed.
  [[nodiscard]] const plat::Status& status() const { return status_; }

 private:
  // Writes `bytes` to the file, keeping the status of a failure.
  [[nodiscard]] bool write_file(std::span<const uint8_t> bytes);

  plat::File& file_;
  streams::Checksum* sum_;
  WriteWatch* readback_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
  uint64_t offset_ = 0;  // bytes written to the file so far
  uint64_t written_back_ = 0;  // bytes whose write-back has started
  plat::Status status_;
};

// Takes bytes into a checksum only.
class ChecksumSink final : public compress::ByteSink {
 public:
  explicit ChecksumSink(streams::Checksum& sum) : sum_(sum) {}
  [[nodiscard]] bool write(std::span<const uint8_t> bytes) override;

 private:
  streams::Checksum& sum_;
};

// How a copy from a source into a sink ended.
enum class Copied { whole, read_failed, write_failed };

// Passes every byte of `in` to `out` through `buf`.
[[nodiscard]] Copied copy_all(compress::ByteSource& in, compress::ByteSink& out, std::span<uint8_t> buf);

}  // namespace streams
