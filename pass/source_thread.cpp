// The reading thread over a slot ring: it fills the free slots in order
// until the file ends or a read fails; the caller gives out the oldest and
// frees it once given in full.
#include "pass/source_thread.h"

#include "platform/process.h"

namespace pass {

SourceThread::SourceThread(plat::File& file, streams::Checksum* sum, streams::ByteCounter counted, streams::HaltCheck halt,
                           streams::Lent lent)
    : file_(file), sum_(sum), counted_(std::move(counted)), halt_(std::move(halt)),
      ring_(kSlots, streams::kStreamBuffer, lent.buffers) {
  thread_ = plat::Crew::start(lent.crew, [this] { run(); });
}

SourceThread::~SourceThread() { stop(); }

void SourceThread::stop() {
  stopped_ = true;
  ring_.abandon();
  if (thread_.joinable()) thread_.join();
}

void SourceThread::run() {
  for (;;) {
    const std::span<uint8_t> slot = ring_.free_slot();
    if (slot.empty()) return;  // stopped
    const plat::Result<size_t> got = file_.read_full(slot);
    if (!got) {
      failure_ = got.status();
      ring_.end();
      return;
    }
    if (sum_ != nullptr) sum_->update(slot.first(*got));
    ring_.publish(*got);
    if (*got < slot.size()) {
      ring_.end();
      return;
    }
  }
}

long SourceThread::read(std::span<uint8_t> buf) {
  size_t given = 0;
  while (given < buf.size()) {
    if (ring_.between_slots()) {
      halted_ = halt_ ? halt_() : (plat::termination_requested() != 0 ? streams::Halt::interrupted : streams::Halt::none);
      if (halted_ != streams::Halt::none) return -1;
    }
    const std::optional<size_t> got = ring_.read(buf.subspan(given));
    if (!got || *got == 0) {
      status_ = failure_;
      if (!status_.ok() || stopped_) return -1;
      break;
    }
    given += *got;
  }
  if (counted_) counted_(given);
  return static_cast<long>(given);
}

}  // namespace pass
