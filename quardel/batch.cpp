// The subcommands over many files: the code, the recovery of operations cut
// short, each file through its road or the check, and a line for each.
#include "quardel/batch.h"

#include <string.h>  // explicit_bzero
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "replace/roads.h"
#include "cipher/format.h"
#include "replace/recovery.h"
#include "platform/process.h"
#include "quardel/check.h"
#include "quardel/code_input.h"
#include "quardel/entry.h"
#include "quardel/progress_bar.h"

namespace quardel {
namespace {

constexpr char kNotInitialized[] =
    "quardel.exe: This copy of Quardel has not been initialized. Until you run the\n"
    "initialization program, Quardel will only show this notice and exit.\n"
    "\n"
    "Before you initialize Quardel, read through the file README!.NOW.\n"
    "If you ignore the information in the README!.NOW file, you could\n"
    "make a costly mistake.\n";

// The batch's secrets: the typed code and its key text, registered so that
// every way out wipes them, and wiped when the batch ends.
struct BatchKey {
  std::array<unsigned char, 6> code{};
  std::array<uint8_t, cipher::kKeyTextSize> offptr{};
  plat::SecretScope code_scope{code};
  plat::SecretScope key_scope{offptr};
  BatchKey() = default;
  BatchKey(const BatchKey&) = delete;
  BatchKey& operator=(const BatchKey&) = delete;
  ~BatchKey() {
    explicit_bzero(code.data(), code.size());
    explicit_bzero(offptr.data(), offptr.size());
  }
  // The key text of the code, as the code entry derives it; the code and
  // the key number are wiped once the text holds it.
  void derive() {
    int32_t key = cipher::cnvert(code.data());
    cipher::make_key_text(key, offptr);
    explicit_bzero(&key, sizeof key);
    explicit_bzero(code.data(), code.size());
  }
};

// What became of one file: its line, whether it counts as done, and whether
// a termination signal cut the batch short there.
struct FileReport {
  std::string line;
  bool ok = false;
  bool interrupted = false;
};

void tell(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

std::string with_reason(std::string text, const plat::Status& status) {
  if (status.error != 0) {
    text += ": ";
    text += std::strerror(status.error);
  }
  return text;
}

std::optional<struct stat> entry_of(const std::string& host) {
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// An interrupted road left the name holding the original (the same file as
// before) or the complete result (the file the road renamed onto it).
FileReport interrupted(const std::string& shown, const std::string& host,
                       const std::optional<struct stat>& before, const char* done) {
  const std::optional<struct stat> after = entry_of(host);
  const bool same =
      before && after && before->st_dev == after->st_dev && before->st_ino == after->st_ino;
  if (same) return {shown + ": interrupted, unchanged", false, true};
  return {shown + ": " + done, true, true};
}

FileReport road_report(const replace::Result& result, bool encrypting, const std::string& shown,
                       const std::string& host, const std::optional<struct stat>& before) {
  const char* done = encrypting ? "encrypted" : "decoded";
  switch (result.outcome) {
    case replace::Outcome::done: return {shown + ": " + done, true, false};
    case replace::Outcome::not_encrypted:
      return {shown + ": not encrypted by Quardel, unchanged", false, false};
    case replace::Outcome::wrong_code: return {shown + ": wrong code, unchanged", false, false};
    case replace::Outcome::failed:
      return {shown + ": " + result.what + (result.file_changed ? "" : "; unchanged"), false, false};
    case replace::Outcome::container_failed:
      if (!encrypting) return {shown + ": the encrypted data is damaged, unchanged", false, false};
      return {shown + ": " + result.what + "; unchanged", false, false};
    case replace::Outcome::changed:
      return {shown + ": " + result.what + "; rolled back, left as the other program left it", false,
              false};
    case replace::Outcome::cancelled: return {shown + ": cancelled, unchanged", false, false};
    case replace::Outcome::interrupted: return interrupted(shown, host, before, done);
  }
  return {shown + ": failed", false, false};
}

FileReport check_report(const CheckResult& result, const std::string& shown) {
  switch (result.outcome) {
    case CheckOutcome::whole: return {shown + ": right code, whole", true, false};
    case CheckOutcome::not_encrypted: return {shown + ": not encrypted by Quardel", false, false};
    case CheckOutcome::wrong_code: return {shown + ": wrong code", false, false};
    case CheckOutcome::damaged: return {shown + ": damaged", false, false};
    case CheckOutcome::failed: return {shown + ": " + result.what, false, false};
    case CheckOutcome::interrupted: return {shown + ": interrupted", false, true};
  }
  return {shown + ": failed", false, false};
}

// Works on the file the argument `shown` names.
FileReport run_file(Command command, const std::string& shown, const BatchKey& key,
                    const cipher::KeyMaterial& keys, ProgressBar& bar) {
  const plat::Result<std::string> host = host_path_of_argument(shown);
  if (!host) {
    return {with_reason(shown + ": cannot find " + shown, host.status()) + "; unchanged", false, false};
  }
  if (command == Command::check) {
    return check_report(check_path(*host, shown, key.offptr, keys, bar), shown);
  }
  const bool encrypting = command == Command::encrypt;
  const std::optional<struct stat> before = entry_of(*host);
  const replace::Result result = encrypting ? replace::encrypt_path(*host, shown, key.offptr, keys, bar)
                                           : replace::decode_path(*host, shown, key.offptr, keys, bar);
  return road_report(result, encrypting, shown, *host, before);
}

// A line of what the recovery of one operation found and did, or of what it
// refused to trust.
std::string recovery_line(const replace::Recovery& r) {
  if (r.action == replace::Recovered::directory_refused || r.action == replace::Recovered::record_refused) {
    const char* what = r.action == replace::Recovered::directory_refused ? "the journal directory"
                                                                       : "a journal record";
    return "quardel.exe: " + r.file + ": " + what + " was refused (" + r.why + "); nothing was touched";
  }
  std::string line = "quardel.exe: " + r.file + ": ";
  line += r.encrypting ? "an encryption" : "a decoding";
  switch (r.action) {
    case replace::Recovered::finished: line += " was cut short; it is finished"; break;
    case replace::Recovered::rolled_back: line += " was cut short and rolled back"; break;
    case replace::Recovered::left_alone: line += " was cut short; the file changed since"; break;
    case replace::Recovered::directory_refused:
    case replace::Recovered::record_refused: break;  // worded above
  }
  auto list = [&line](const char* label, const std::vector<std::string>& names) {
    for (size_t k = 0; k < names.size(); ++k) line += (k == 0 ? label : ", ") + names[k];
  };
  list("; cleaned up: ", r.cleaned);
  list("; left untouched: ", r.left);
  return line;
}

// Finishes or rolls back what operations cut short left behind; what was
// left untouched is reported even when quiet.
void recover(bool quiet) {
  for (const replace::Recovery& r : replace::recover_interrupted()) {
    const bool done = r.action == replace::Recovered::finished || r.action == replace::Recovered::rolled_back;
    const bool trouble = !done || !r.left.empty();
    if (!quiet || trouble) tell(recovery_line(r));
  }
}

}  // namespace

plat::Result<std::string> host_path_of_argument(const std::string& argument) {
  if (argument.empty()) return plat::Status{plat::FileOp::stat, ENOENT};
  std::error_code error;
  const std::filesystem::path path = std::filesystem::absolute(argument, error);
  if (error) return plat::Status{plat::FileOp::stat, error.value()};
  const std::string name = path.filename().string();
  // "dir/", "." or "..": the whole path is resolved (and refused as a directory).
  const bool whole = name.empty() || name == "." || name == "..";
  char* resolved = ::realpath((whole ? path : path.parent_path()).c_str(), nullptr);
  if (resolved == nullptr) return plat::Status{plat::FileOp::stat, errno};
  std::string host = resolved;
  std::free(resolved);
  if (whole) return host;
  if (host != "/") host += '/';
  return host + name;
}

int run_batch(const Request& request, const cipher::KeyMaterial& keys) {
  if (distribution_copy(keys.mutate)) {
    std::fputs(kNotInitialized, stderr);
    return 1;
  }
  plat::install_termination_handlers();
  std::setlocale(LC_ALL, "");  // typed characters are read in the locale's character set
  BatchKey key;
  const std::string problem = read_code(request.code_fd, request.command == Command::encrypt, key.code);
  if (!problem.empty()) {
    tell("quardel.exe: " + problem + "; nothing was changed");
    return 1;
  }
  key.derive();
  recover(request.quiet);
  const bool bar_shown = !request.quiet && ProgressBar::stderr_is_terminal();
  bool all_ok = true;
  for (const std::string& file : request.files) {
    if (plat::termination_requested() != 0) plat::end_on_signal();  // the rest stay untouched
    ProgressBar bar(file, stderr, bar_shown, bar_shown ? ProgressBar::stderr_width() : 80);
    const FileReport report = run_file(request.command, file, key, keys, bar);
    bar.clear();
    if (!report.ok || !request.quiet) tell(report.line);
    all_ok = all_ok && report.ok;
    if (report.interrupted) plat::end_on_signal();
  }
  return all_ok ? 0 : 1;
}

}  // namespace quardel
