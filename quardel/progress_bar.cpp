// The subcommands' progress line on stderr.
#include "quardel/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace quardel {
namespace {

using namespace std::chrono_literals;

constexpr int kBarCells = 20;

const char* step_word(replace::Step step) {
  switch (step) {
    case replace::Step::compressing: return "compressing";
    case replace::Step::encrypting: return "encrypting";
    case replace::Step::decoding: return "decoding";
    case replace::Step::decompressing: return "decompressing";
  }
  return "";
}

}  // namespace

ProgressBar::ProgressBar(std::string name, std::FILE* out, bool shown, int width, Now now)
    : name_(std::move(name)), out_(out), shown_(shown), width_(width), now_(now), start_(now()) {}

ProgressBar::~ProgressBar() { clear(); }

void ProgressBar::step(replace::Step step) { step_ = step_word(step); }

void ProgressBar::advance(uint64_t done, uint64_t total) {
  if (!shown_ || total == 0) return;
  const Clock::time_point now = now_();
  if (now - start_ <= 500ms || (drawn_ > 0 && now - last_draw_ < 100ms)) return;
  last_draw_ = now;
  draw(done, total);
}

// "name  step  [#########-----------]  45%", the name cut from the left to
// fit the width.
void ProgressBar::draw(uint64_t done, uint64_t total) {
  const double part = static_cast<double>(std::min(done, total)) / static_cast<double>(total);
  const int filled = static_cast<int>(part * kBarCells);
  std::string tail = "  ";
  tail += step_;
  tail += "  [";
  tail.append(static_cast<size_t>(filled), '#');
  tail.append(static_cast<size_t>(kBarCells - filled), '-');
  char percent[8];
  std::snprintf(percent, sizeof percent, "] %3d%%", static_cast<int>(part * 100.0));
  tail += percent;
  const size_t room = static_cast<size_t>(std::max(width_ - 1, 0));  // the last column would wrap
  std::string line = name_;
  if (line.size() + tail.size() > room) {
    const size_t keep = room > tail.size() + 3 ? room - tail.size() - 3 : 0;
    size_t from = line.size() - std::min(keep, line.size());
    // Whole characters only: a UTF-8 continuation byte cannot begin the cut.
    while (from < line.size() && (static_cast<uint8_t>(line[from]) & 0xC0) == 0x80) ++from;
    line = "..." + line.substr(from);
  }
  line += tail;
  if (line.size() > room) line.resize(room);
  std::string padding(drawn_ > line.size() ? drawn_ - line.size() : 0, ' ');
  std::fprintf(out_, "\r%s%s", line.c_str(), padding.c_str());
  std::fflush(out_);
  drawn_ = line.size() + padding.size();
}

void ProgressBar::clear() {
  if (drawn_ == 0) return;
  std::fprintf(out_, "\r%s\r", std::string(drawn_, ' ').c_str());
  std::fflush(out_);
  drawn_ = 0;
}

bool ProgressBar::stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

int ProgressBar::stderr_width() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

}  // namespace quardel
