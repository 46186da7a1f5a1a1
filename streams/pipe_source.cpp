// A source over a descriptor that may wait: poll() on it and on the
// termination wake-up before each read.
#include "streams/pipe_source.h"

#include <poll.h>
#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/process.h"

namespace streams {

PipeSource::~PipeSource() { explicit_bzero(buffer_.data(), buffer_.size()); }

bool PipeSource::refill() {
  for (;;) {
    if (plat::termination_requested() != 0) {
      halted_ = Halt::interrupted;
      return false;
    }
    pollfd waits[2] = {{file_.fd(), POLLIN, 0}, {plat::wake_fd(), POLLIN, 0}};
    const int ready = ::poll(waits, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      status_ = {plat::FileOp::read, errno};
      return false;
    }
    if (waits[0].revents == 0) continue;  // the wake-up: the next turn sees the request
    const plat::Result<size_t> got = file_.read(buffer_);
    if (!got) {
      status_ = got.status();
      return false;
    }
    begin_ = 0;
    end_ = *got;
    at_end_ = *got == 0;
    return true;
  }
}

long PipeSource::read(std::span<uint8_t> buf) {
  size_t given = 0;
  while (given < buf.size()) {
    if (begin_ == end_) {
      if (at_end_) break;
      if (!refill()) return -1;
      continue;
    }
    const size_t n = std::min(end_ - begin_, buf.size() - given);
    std::memcpy(buf.data() + given, buffer_.data() + begin_, n);
    begin_ += n;
    given += n;
  }
  return static_cast<long>(given);
}

}  // namespace streams
