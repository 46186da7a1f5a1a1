// The opening stage: the reading thread takes a free slot of the ring,
// reads the next sealed chunk into its place, marks it read and hands the
// slot over at once; an opening thread takes the oldest chunk read, opens it
// into its slot and marks it opened. The caller takes the slots in order,
// waits for each to be opened and settles it against the chunk before. The
// reading thread stops after a chunk that is the file's last (shorter than
// a whole sealed chunk), after the file's end or a failed read; a chunk read
// after a whole final one says whether the file ends there.
#include "pass/open_stage.h"

#include <algorithm>
#include <system_error>

namespace pass {

namespace {

using Kind = cipher::modern::OpenedChunk::Kind;
constexpr long kWholeSealedChunk = static_cast<long>(cipher::modern::kChunkLen + cipher::modern::kSealLen);

}  // namespace

unsigned OpenStage::openers_for(unsigned cpus) { return std::clamp(cpus / 3, 1u, 3u); }

OpenStage::OpenStage(unsigned openers, streams::Lent lent)
    : openers_(std::max(openers, 1u)), lent_(lent), ring_(kSlots, cipher::modern::kChunkLen, lent.buffers) {}

OpenStage::~OpenStage() { stop(); }

void OpenStage::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  ring_.abandon();
  for (plat::Crew::Job& thread : threads_) thread.join();
  threads_.clear();
}

bool OpenStage::begin(cipher::modern::Opening& opening) {
  opening_ = &opening;
  opening.keep_ahead(kPlaces);
  try {
    threads_.push_back(plat::Crew::start(lent_.crew, [this] { read(); }));
    for (unsigned i = 0; i < openers_; ++i) threads_.push_back(plat::Crew::start(lent_.crew, [this] { open(); }));
  } catch (const std::system_error&) {
    stop();
    return false;
  }
  return true;
}

void OpenStage::read() {
  for (uint64_t chunk = 0;; ++chunk) {
    const std::span<uint8_t> slot = ring_.free_slot();
    if (slot.empty()) return;  // abandoned
    const unsigned place = static_cast<unsigned>(chunk % kPlaces);
    const long length = opening_->read_ahead(place);
    {
      const std::lock_guard lock(mutex_);
      jobs_[place] = {Job::State::read, length, slot, {}};
      read_count_ = chunk + 1;
    }
    changed_.notify_all();
    ring_.publish(slot.size());
    if (length < kWholeSealedChunk) {  // the file's last chunk, its end, or a failed read
      ring_.end();
      return;
    }
  }
}

void OpenStage::open() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || next_to_open_ < read_count_; });
    if (stopping_) return;
    const unsigned place = static_cast<unsigned>(next_to_open_++ % kPlaces);
    Job& job = jobs_[place];
    job.state = Job::State::opening;
    const long length = job.length;
    const std::span<uint8_t> plain = job.plain;
    lock.unlock();
    // A failed read, or the file's end, is no chunk to open.
    const cipher::modern::OpenedChunk opened =
        length < 0 ? cipher::modern::OpenedChunk{Kind::read_failed, 0} : opening_->open_ahead(place, plain);
    lock.lock();
    job.opened = opened;
    job.state = Job::State::opened;
    changed_.notify_all();
  }
}

cipher::modern::ChunkOpener::Given OpenStage::next() {
  if (holding_) ring_.release();
  holding_ = false;
  const std::optional<std::span<const uint8_t>> slot = ring_.filled_slot();
  if (!slot) return {Kind::damaged, {}};  // the reading thread ends the ring only after a chunk that ends it
  holding_ = true;
  const unsigned place = static_cast<unsigned>(taken_ % kPlaces);
  cipher::modern::OpenedChunk opened;
  long length = 0;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return jobs_[place].state == Job::State::opened; });
    opened = jobs_[place].opened;
    length = jobs_[place].length;
    jobs_[place].state = Job::State::free;
  }
  const std::span<uint8_t> plain = jobs_[place].plain;
  if (length >= 0) {
    const std::optional<unsigned> before =
        taken_ == 0 ? std::nullopt : std::optional<unsigned>(static_cast<unsigned>((taken_ - 1) % kPlaces));
    opened = opening_->settle(before, place, opened, plain);
  }
  ++taken_;
  final_ = opened.kind == Kind::final;
  return {opened.kind, std::span<const uint8_t>(plain.data(), opened.length)};
}

// After a final chunk: the file ends there when that chunk was the file's
// last one read, or when the read after it found nothing.
cipher::DecodeResult OpenStage::end() {
  cipher::DecodeResult verdict = cipher::DecodeResult::damaged;
  if (final_) {
    const unsigned place = static_cast<unsigned>((taken_ - 1) % kPlaces);
    std::unique_lock lock(mutex_);
    if (jobs_[place].length < kWholeSealedChunk) {
      verdict = cipher::DecodeResult::ok;
    } else {
      const unsigned after = static_cast<unsigned>(taken_ % kPlaces);
      changed_.wait(lock, [&] { return read_count_ > taken_; });
      const long more = jobs_[after].length;
      verdict = more < 0 ? cipher::DecodeResult::read_failed : more == 0 ? cipher::DecodeResult::ok : cipher::DecodeResult::damaged;
    }
  }
  stop();
  return verdict;
}

}  // namespace pass
