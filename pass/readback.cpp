// The read-back on the checking thread: the writing thread moves the end of
// what is written on; the checking thread reads the file up to it, in
// order, and hands the bytes to the check.
#include "pass/readback.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string.h>  // explicit_bzero

namespace pass {

// The checking thread's stream over the file: a request of a chunk or more
// is read straight into the caller's buffer, a smaller one through a chunk
// of its own.
class ReadBack::Stream final : public compress::ByteSource {
 public:
  explicit Stream(ReadBack& owner) : owner_(owner) {}
  ~Stream() override {
    if (buffer_) explicit_bzero(buffer_.get(), kChunk);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  [[nodiscard]] long read(std::span<uint8_t> buf) override {
    size_t given = 0;
    while (given < buf.size()) {
      if (begin_ == end_) {
        const uint64_t ready = wait_for_bytes();
        if (failed_) return -1;
        if (ready == 0) break;  // the stream has ended
        const std::span<uint8_t> want = buf.subspan(given);
        if (want.size() >= kChunk) {
          const size_t n = static_cast<size_t>(std::min<uint64_t>(ready, want.size()));
          if (!read_file(want.first(n))) return -1;
          given += n;
          continue;
        }
        if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kChunk);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(ready, kChunk));
        if (!read_file({buffer_.get(), n})) return -1;
        begin_ = 0;
        end_ = n;
      }
      const size_t n = std::min(end_ - begin_, buf.size() - given);
      std::memcpy(buf.data() + given, buffer_.get() + begin_, n);
      begin_ += n;
      given += n;
    }
    return static_cast<long>(given);
  }

 private:
  // Waits until bytes past those read are written, or the stream ends;
  // returns how many there are (0 at the end). Sets failed_ when abandoned.
  uint64_t wait_for_bytes() {
    std::unique_lock lock(owner_.mutex_);
    owner_.changed_.wait(lock, [this] {
      return owner_.written_ > offset_ || owner_.ended_ || owner_.abandoned_;
    });
    if (owner_.abandoned_) failed_ = true;
    return owner_.written_ - offset_;
  }

  // Reads the next bytes of the file into `into`, and lets the writer know.
  bool read_file(std::span<uint8_t> into) {
    const plat::Result<size_t> got = owner_.file_.read_full_at(offset_, into);
    if (!got || *got != into.size()) {
      owner_.failure_ = got ? plat::Status{plat::FileOp::read, EIO} : got.status();
      failed_ = true;
      return false;
    }
    offset_ += into.size();
    const std::lock_guard lock(owner_.mutex_);
    owner_.checked_ = offset_;
    owner_.changed_.notify_all();
    return true;
  }

  ReadBack& owner_;
  std::unique_ptr<uint8_t[]> buffer_;  // allocated by the first small request
  size_t begin_ = 0;                   // buffer_[begin_, end_) is read but not handed out
  size_t end_ = 0;
  uint64_t offset_ = 0;  // the file's bytes read so far
  bool failed_ = false;
};

ReadBack::ReadBack(plat::File& file, Check check, When when, plat::Crew* crew) : file_(file) {
  if (when == When::at_finish) {
    deferred_ = std::move(check);
    return;
  }
  thread_ = plat::Crew::start(crew, [this, check = std::move(check)] { run_check(check); });
}

void ReadBack::run_check(const Check& check) {
  bool verdict = false;
  {
    Stream stream(*this);
    verdict = check(stream);
  }
  const std::lock_guard lock(mutex_);
  verdict_ = verdict && failure_.ok();
  abandoned_ = true;  // the writer waits for the check no more
  changed_.notify_all();
}

ReadBack::~ReadBack() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
    changed_.notify_all();
  }
  thread_.join();
}

void ReadBack::take_back(uint64_t offset, size_t length) {
  std::unique_lock lock(mutex_);
  written_ = offset + length;
  if (deferred_) return;  // nothing reads before finish()
  changed_.notify_all();
  changed_.wait(lock, [this] { return written_ - checked_ <= kMostAhead || abandoned_; });
}

bool ReadBack::finish() {
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  if (deferred_) {
    run_check(deferred_);
    deferred_ = nullptr;
  } else if (thread_.joinable()) {
    thread_.join();
  }
  return verdict_;
}

}  // namespace pass
