// The subcommands in a pipe: standard input or the named files, each in one
// pass (pass/pass.h) into standard output, a line on stderr for each
// failure, and nothing on disk touched.
#include "quardel/pipe.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <clocale>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "pass/kit.h"
#include "pass/pass.h"
#include "platform/file.h"
#include "platform/process.h"
#include "quardel/batch_files.h"
#include "quardel/code.h"
#include "quardel/code_input.h"
#include "streams/streams.h"

namespace quardel {
namespace {

constexpr char kIncomplete[] = "; the output is incomplete";
constexpr char kNothingWritten[] = "; nothing written";
constexpr char kShownStandardInput[] = "standard input";
constexpr char kShownStandardOutput[] = "standard output";
// A wrong code and a file of another copy look the same to the format.
constexpr char kWrongCode[] = "wrong code, or encrypted by another copy of Quardel";

void tell(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// How one stream through the pipe ended: the line for stderr (none when it
// went through whole), and whether the run must stop there.
struct StreamEnd {
  std::string line;
  bool failed = false;
  bool stop = false;       // standard output failed or went away
  bool interrupted = false;
};

StreamEnd whole() { return {}; }
StreamEnd failure(std::string line) { return {std::move(line), true, false, false}; }

// The failure of a write to standard output: none told when its reader went
// away (as `head` does), since it asked for no more.
StreamEnd output_failure(const plat::Status& status) {
  if (status.error == EPIPE) return {{}, true, true, false};
  return {message_name() + ": " + plat::describe("cannot write", kShownStandardOutput, status) + kIncomplete, true,
          true, false};
}

// How one stream's pass ended, worded for `shown`; `begun` when output of it
// may have been written.
StreamEnd stream_end(const pass::End& end, const std::string& shown, bool begun) {
  const char* after = begun ? kIncomplete : kNothingWritten;
  switch (end.verdict) {
    case pass::Verdict::whole: return whole();
    case pass::Verdict::not_encrypted: return failure(shown + ": not encrypted by Quardel" + after);
    case pass::Verdict::wrong_code: return failure(shown + ": " + kWrongCode + after);
    case pass::Verdict::damaged:
    case pass::Verdict::container_failed: return failure(shown + ": damaged" + after);
    case pass::Verdict::halted: return {shown + ": interrupted" + after, true, false, true};
    case pass::Verdict::write_failed: return output_failure(end.status);
    case pass::Verdict::compress_failed:
    case pass::Verdict::no_memory:
    case pass::Verdict::no_thread:
    case pass::Verdict::read_failed:
    case pass::Verdict::not_as_written: break;
  }
  return failure(shown + ": " + pass::describe(end, shown, kShownStandardOutput) + after);
}

// What a stream's recovery data did, told with how the stream ended: a
// line of its own for a stream repaired on the way (the output is whole),
// the loss in the damaged line of one beyond repair.
StreamEnd with_recovery(StreamEnd end, const cipher::recovery::Report* found, const pass::End& how,
                        const std::string& shown) {
  if (found == nullptr) return end;
  if (how.whole() && found->state() == cipher::recovery::Report::State::repaired) {
    end.line = shown + ": " + found->words();
  } else if (how.verdict == pass::Verdict::damaged && found->lost) {
    const char* after = end.line.ends_with(kIncomplete) ? kIncomplete : kNothingWritten;
    end.line = shown + ": damaged (" + found->words() + ")" + after;
  }
  return end;
}

// Decodes one stream into `out`. A file found by walking a directory that
// is in neither format is passed by without a word.
StreamEnd decode_stream(const pass::Source& in, streams::FileSink& out, const std::string& shown, bool walked,
                        const TypedCode& code, const cipher::KeyMaterial& keys) {
  const cipher::CodeKey key = code.code_key();
  pass::Kit kit(false);
  pass::Decode decoding(in, keys, key, kit);
  const pass::End header = decoding.header();
  if (walked && header.verdict == pass::Verdict::not_encrypted) return whole();
  if (!header.whole()) return with_recovery(stream_end(header, shown, false), decoding.recovery(), header, shown);
  const std::unique_ptr<pass::Sink> sink = pass::Sink::stream(out);
  const pass::End end = decoding.into(*sink);
  return with_recovery(stream_end(end, shown, true), decoding.recovery(), end, shown);
}

// Encrypts one stream into `out` in `format` (a modern one with `recovery`
// percent of recovery data). A termination request while
// it ran makes the output incomplete even when the input ended: it may have
// ended for the same signal.
StreamEnd encrypt_stream(const pass::Source& in, streams::FileSink& out, const std::string& shown,
                         cipher::WriteFormat format, unsigned recovery, const TypedCode& code,
                         const cipher::KeyMaterial& keys) {
  const cipher::CodeKey key = code.code_key();
  pass::Kit kit(false);
  const pass::WriteKey write_key(format, keys, key, kit, recovery);
  const std::unique_ptr<pass::Sink> sink = pass::Sink::stream(out);
  const pass::End end = pass::encrypt(in, *sink, write_key, kit);
  // Nothing is written before the key is drawn.
  const bool begun = end.verdict != pass::Verdict::no_memory && end.verdict != pass::Verdict::no_thread;
  if (!end.whole()) return stream_end(end, shown, begun);
  if (plat::termination_requested() != 0) return {shown + ": interrupted" + kIncomplete, true, false, true};
  return whole();
}

// One input of the run: standard input, or a listed file opened for
// reading (refused as the roads refuse links and special files).
struct Input {
  std::string shown;
  std::optional<plat::File> file;
  std::string problem;  // when it could not be opened
};

Input open_input(const BatchFile& listed) {
  const std::string& shown = listed.chosen.shown;
  Input input{shown, std::nullopt, {}};
  plat::Result<plat::File> file = plat::File::open(listed.chosen.host_path, plat::FileMode::read);
  if (file) {
    input.file = std::move(*file);
    return input;
  }
  input.problem = shown + ": " + plat::describe("cannot open", shown, file.status()) + kNothingWritten;
  return input;
}

Input open_standard_input() {
  Input input{kShownStandardInput, std::nullopt, {}};
  plat::Result<plat::File> file = plat::File::duplicate(STDIN_FILENO);
  if (file) {
    input.file = std::move(*file);
  } else {
    input.problem = plat::describe("cannot read", kShownStandardInput, file.status());
  }
  return input;
}

// One input of `request`: standard input, or a file batch_files() listed
// (quardel/batch_files.h), perhaps settled with its line.
struct Listed {
  BatchFile file;
  bool from_stdin = false;
};

// The inputs of `request`, in order.
std::vector<Listed> inputs_of(const Request& request) {
  if (reads_standard_input(request)) return {Listed{{}, true}};
  std::vector<Listed> listed;
  for (BatchFile& file : batch_files(request)) listed.push_back({std::move(file), false});
  return listed;
}

// Works one input through the pipe; a settled file's line is told only
// when it failed.
StreamEnd work_input(const Request& request, const Listed& listed, streams::FileSink& out,
                     const TypedCode& code, const cipher::KeyMaterial& keys) {
  if (!listed.from_stdin && listed.file.settled) {
    if (listed.file.settled->tally != Tally::failed) return whole();
    return failure(listed.file.settled->line);
  }
  Input input = listed.from_stdin ? open_standard_input() : open_input(listed.file);
  if (!input.file) return failure(input.problem);
  // Standard input may wait for its writer: a termination request must
  // stop the wait.
  const pass::Source in{*input.file, pass::Stages::codec_only, 0, listed.from_stdin};
  if (request.command == Command::encrypt) {
    return encrypt_stream(in, out, input.shown, request.format, request.recovery, code, keys);
  }
  return decode_stream(in, out, input.shown, listed.file.walked, code, keys);
}

// The refusal of encrypted bytes for a terminal, unless forced.
bool refused_for_terminal(const Request& request) {
  if (request.command != Command::encrypt || request.force || ::isatty(STDOUT_FILENO) == 0) return false;
  tell(message_name() + ": standard output is a terminal; encrypted bytes are not written to one "
       "(--force writes them); nothing was written");
  return true;
}

}  // namespace

int run_pipe(const Request& request, const cipher::KeyMaterial& keys) {
  if (refused_for_terminal(request)) return 1;
  plat::install_termination_handlers();
  std::signal(SIGPIPE, SIG_IGN);  // a reader that went away is a failed write, not the end
  std::setlocale(LC_ALL, "");     // typed characters are read in the locale's character set
  TypedCode code;
  const std::string problem = read_code(request.code_fd, request.command == Command::encrypt, code.typed());
  if (!problem.empty()) {
    tell(message_name() + ": " + problem + "; nothing was written");
    return 1;
  }
  code.derive_key();
  plat::Result<plat::File> stdout_file = plat::File::duplicate(STDOUT_FILENO);
  if (!stdout_file) {
    tell(message_name() + ": " + plat::describe("cannot write", kShownStandardOutput, stdout_file.status()));
    return 1;
  }
  streams::FileSink out(*stdout_file);
  bool failed = false;
  for (const Listed& listed : inputs_of(request)) {
    if (plat::termination_requested() != 0) plat::end_on_signal();  // the rest stay unread
    const StreamEnd end = work_input(request, listed, out, code, keys);
    if (!end.line.empty()) tell(end.line);
    failed = failed || end.failed;
    if (end.interrupted) plat::end_on_signal();
    if (end.stop) break;
  }
  // A signal while standard output would not take more ends as it asks.
  if (plat::termination_requested() != 0) plat::end_on_signal();
  return failed ? 1 : 0;
}

}  // namespace quardel
