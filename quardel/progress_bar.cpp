// The subcommands' progress line on stderr.
#include "quardel/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace quardel {
namespace {

using namespace std::chrono_literals;

// Keeps one status line current on a stream by returning to its start with a carriage return and
// writing over it. step() only stores a word, while advance() decides whether a redraw is due and
// passes the counts to draw(). They share drawn_: draw() records how much it wrote, and clear()
// blanks that much and sets it back to zero, which the destructor relies on.
constexpr int kBarCells = 20;

// The unit the batch's byte counts are shown in, chosen by its total so that
// both counts read as whole numbers of some size.
struct Unit {
  uint64_t bytes;
  const char* name;
};

Unit unit_for(uint64_t total) {
  constexpr uint64_t kKiB = 1024;
  if (total < 10 * kKiB) return {1, "B"};
  if (total < 10 * kKiB * kKiB) return {kKiB, "KiB"};
  if (total < 10 * kKiB * kKiB * kKiB) return {kKiB * kKiB, "MiB"};
  return {kKiB * kKiB * kKiB, "GiB"};
}

// "0:42" or "1:02:03".
std::string duration_text(std::chrono::seconds time) {
  const long long s = time.count();
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

// `name` cut from the left to `keep` bytes behind "...", whole characters
// only: a UTF-8 continuation byte cannot begin the cut.
std::string left_cut(const std::string& name, size_t keep) {
  size_t from = name.size() - std::min(keep, name.size());
  while (from < name.size() && (static_cast<uint8_t>(name[from]) & 0xC0) == 0x80) ++from;
  return "..." + name.substr(from);
}

}  // namespace

ProgressBar::ProgressBar(std::string name, std::string label, std::FILE* out, bool shown, int width,
                         std::optional<BatchPlace> batch, Now now)
    : name_(std::move(name)), label_(std::move(label)), out_(out), shown_(shown), width_(width),
      batch_(batch), now_(now), start_(batch ? batch->start : now()) {}

ProgressBar::~ProgressBar() { end_line(); }

void ProgressBar::advance(uint64_t done, uint64_t total) {
  if (!shown_ || total == 0) return;
  const Clock::time_point now = now_();
  if (now - start_ <= 500ms || (drawn_ > 0 && now - last_draw_ < 100ms)) return;
  last_draw_ = now;
  draw(done, total, now);
}

// "  2/6 files  12/40 MiB  0:42 left": the files begun, the bytes done over
// the batch and, once some are done, the time left at the pace so far.
std::string ProgressBar::batch_text(uint64_t done, uint64_t total, Clock::time_point now) const {
  const BatchPlace& b = *batch_;
  const double part = static_cast<double>(std::min(done, total)) / static_cast<double>(total);
  const auto bytes_done = b.bytes_before + static_cast<uint64_t>(part * static_cast<double>(b.file_bytes));
  const Unit unit = unit_for(b.bytes_total);
  char text[96];
  std::snprintf(text, sizeof text, "  %zu/%zu files  %llu/%llu %s", b.file, b.files,
                static_cast<unsigned long long>(bytes_done / unit.bytes),
                static_cast<unsigned long long>(b.bytes_total / unit.bytes), unit.name);
  std::string line = text;
  if (bytes_done == 0 || b.bytes_total < bytes_done) return line;
  const auto elapsed = std::chrono::duration<double>(now - b.start).count();
  const double left = elapsed * static_cast<double>(b.bytes_total - bytes_done) / static_cast<double>(bytes_done);
  line += "  " + duration_text(std::chrono::seconds(static_cast<long long>(left + 0.5))) + " left";
  return line;
}

// "name  label  [#########-----------]  45%" and the batch's total, the name
// cut from the left to fit the width.
void ProgressBar::draw(uint64_t done, uint64_t total, Clock::time_point now) {
  const double part = static_cast<double>(std::min(done, total)) / static_cast<double>(total);
  const int filled = static_cast<int>(part * kBarCells);
  std::string tail = "  " + label_ + "  [";
  tail.append(static_cast<size_t>(filled), '#');
  tail.append(static_cast<size_t>(kBarCells - filled), '-');
  char percent[8];
  std::snprintf(percent, sizeof percent, "] %3d%%", static_cast<int>(part * 100.0));
  tail += percent;
  if (batch_) tail += batch_text(done, total, now);
  const size_t room = static_cast<size_t>(std::max(width_ - 1, 0));  // the last column would wrap
  std::string line = name_;
  if (line.size() + tail.size() > room) {
    line = left_cut(line, room > tail.size() + 3 ? room - tail.size() - 3 : 0);
  }
  line += tail;
  if (line.size() > room) line.resize(room);
  std::string padding(drawn_ > line.size() ? drawn_ - line.size() : 0, ' ');
  std::fprintf(out_, "\r%s%s", line.c_str(), padding.c_str());
  std::fflush(out_);
  drawn_ = line.size() + padding.size();
}

void ProgressBar::end_line(bool interrupted) {
  if (interrupted && shown_) {
    std::fputc('\n', out_);
  } else if (drawn_ > 0) {
    std::fprintf(out_, "\r%s\r", std::string(drawn_, ' ').c_str());
  } else {
    return;
  }
  std::fflush(out_);
  drawn_ = 0;
  shown_ = shown_ && !interrupted;
}

bool ProgressBar::stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

int ProgressBar::stderr_width() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

}  // namespace quardel
