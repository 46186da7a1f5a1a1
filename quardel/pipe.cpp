// The subcommands in a pipe: standard input or the named files, each looked
// at first, each in one pass (pass/pass.h) into standard output or the file
// -o names, a line on stderr for each failure, and nothing on disk changed
// in place.
#include "quardel/pipe.h"

#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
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
#include "quardel/exit_status.h"
#include "quardel/stream_output.h"
#include "streams/streams.h"

namespace quardel {
namespace {

constexpr char kIncomplete[] = "the output is incomplete";
constexpr char kNothingWritten[] = "nothing written";
constexpr char kShownStandardInput[] = "standard input";
// A wrong code and a file of another copy look the same to the format.
constexpr char kWrongCode[] = "wrong code, or encrypted by another copy of Quardel";

void tell(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// How one stream through the pipe ended: the line for stderr (none when it
// went through whole), whether the run must stop there, and the kind of
// failure (none when whole). A failed write of the output is worded by the
// run, which knows the output's name.
struct StreamEnd {
  std::string line;
  bool stop = false;  // the output failed or its reader went away
  bool interrupted = false;
  Failure failure = Failure::none;
  std::optional<plat::Status> output_failed;  // a failed write of the output, to be told
};

StreamEnd whole() { return {}; }
StreamEnd failure(std::string line, Failure kind) { return {std::move(line), false, false, kind, std::nullopt}; }

// The failure of a write to the output: none told when its reader went
// away (as `head` does), since it asked for no more.
StreamEnd output_failure(const plat::Status& status) {
  if (status.error == EPIPE) return {{}, true, false, Failure::io, std::nullopt};
  return {{}, true, false, Failure::io, status};
}

// How one stream's pass ended, worded for `shown`; `begun` when output of it
// may have been written.
StreamEnd stream_end(const pass::End& end, const std::string& shown, bool begun) {
  const char* after = begun ? kIncomplete : kNothingWritten;
  switch (end.verdict) {
    case pass::Verdict::whole: return whole();
    case pass::Verdict::not_encrypted:
      return failure(file_line(shown, "not encrypted by Quardel", after), Failure::file);
    case pass::Verdict::compatible_refused:
      return failure(file_line(shown, "in the compatible format, refused while the modern one is chosen", after),
                     Failure::file);
    case pass::Verdict::wrong_code: return failure(file_line(shown, kWrongCode, after), Failure::key);
    case pass::Verdict::damaged:
    case pass::Verdict::container_failed: return failure(file_line(shown, "damaged", after), Failure::damaged);
    case pass::Verdict::halted: return {file_line(shown, "interrupted", after), false, true, Failure::io, std::nullopt};
    case pass::Verdict::write_failed: return output_failure(end.status);
    case pass::Verdict::compress_failed:
    case pass::Verdict::no_memory:
    case pass::Verdict::no_thread:
    case pass::Verdict::read_failed:
    case pass::Verdict::not_as_written: break;
  }
  return failure(file_line(shown, pass::describe(end, "it", "the output"), after), Failure::io);
}

// What a stream's recovery data did, told with how the stream ended: a
// line of its own for a stream repaired on the way (the output is whole),
// the loss in the damaged line of one beyond repair.
StreamEnd with_recovery(StreamEnd end, const cipher::recovery::Report* found, const pass::End& how,
                        const std::string& shown) {
  if (found == nullptr) return end;
  if (how.whole() && found->state() == cipher::recovery::Report::State::repaired) {
    end.line = file_line(shown, found->words(), "");
  } else if (how.verdict == pass::Verdict::damaged && found->lost) {
    const char* after = end.line.ends_with(kIncomplete) ? kIncomplete : kNothingWritten;
    std::string reason = "damaged (";
    reason += found->words();
    reason += ")";
    end.line = file_line(shown, reason, after);
  }
  return end;
}

// Decodes one stream into `out`. A file found by walking a directory that
// is in neither format is passed by without a word.
StreamEnd decode_stream(const pass::Source& in, streams::FileSink& out, const std::string& shown, bool walked,
                        const TypedCode& code, const cipher::KeyMaterial& keys, bool compatible_refused) {
  const cipher::CodeKey key = code.code_key();
  pass::Kit kit(false);
  pass::Decode decoding(in, keys, key, kit, compatible_refused);
  const pass::End header = decoding.header();
  if (walked && header.verdict == pass::Verdict::not_encrypted) return whole();
  if (!header.whole()) return with_recovery(stream_end(header, shown, false), decoding.recovery(), header, shown);
  const std::unique_ptr<pass::Sink> sink = pass::Sink::stream(out);
  const pass::End end = decoding.into(*sink);
  return with_recovery(stream_end(end, shown, true), decoding.recovery(), end, shown);
}

// Encrypts one stream into `out` as `writing` says (a modern one with
// `writing.recovery` percent of recovery data). A termination request while
// it ran makes the output incomplete even when the input ended: it may have
// ended for the same signal.
StreamEnd encrypt_stream(const pass::Source& in, streams::FileSink& out, const std::string& shown,
                         const cipher::Writing& writing, const TypedCode& code, const cipher::KeyMaterial& keys) {
  const cipher::CodeKey key = code.code_key();
  pass::Kit kit(false);
  const pass::WriteKey write_key(writing.format, keys, key, kit, writing.limits, writing.recovery);
  const std::unique_ptr<pass::Sink> sink = pass::Sink::stream(out);
  const pass::End end = pass::encrypt(in, *sink, write_key, kit);
  // Nothing is written before the key is drawn.
  const bool begun = end.verdict != pass::Verdict::no_memory && end.verdict != pass::Verdict::no_thread;
  if (!end.whole()) return stream_end(end, shown, begun);
  if (plat::termination_requested() != 0) {
    return {file_line(shown, "interrupted", kIncomplete), false, true, Failure::io, std::nullopt};
  }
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
  input.problem = file_line(shown, plat::describe("cannot open", "it", file.status()), kNothingWritten);
  return input;
}

Input open_standard_input() {
  Input input{kShownStandardInput, std::nullopt, {}};
  plat::Result<plat::File> file = plat::File::duplicate(STDIN_FILENO);
  if (file) {
    input.file = std::move(*file);
  } else {
    input.problem = file_line(kShownStandardInput, plat::describe("cannot read", "it", file.status()), "");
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

// Works one input through the pipe; a settled file was told before the code
// was asked.
StreamEnd work_input(const Request& request, const Listed& listed, streams::FileSink& out, const TypedCode& code,
                     const cipher::KeyMaterial& keys) {
  if (!listed.from_stdin && listed.file.settled) return whole();
  Input input = listed.from_stdin ? open_standard_input() : open_input(listed.file);
  if (!input.file) return failure(input.problem, listed.from_stdin ? Failure::io : Failure::file);
  // Standard input may wait for its writer: a termination request must
  // stop the wait.
  const pass::Source in{*input.file, pass::Stages::codec_only, 0, listed.from_stdin};
  if (request.command == Command::encrypt) {
    cipher::Writing writing{request.format, request.kdf};
    writing.recovery = request.recovery;
    return encrypt_stream(in, out, input.shown, writing, code, keys);
  }
  return decode_stream(in, out, input.shown, listed.file.walked, code, keys, request.compatible_refused());
}

// The refusal of encrypted bytes for a terminal on standard output, unless
// forced (a file -o names is never a terminal: it must be a regular file).
bool refused_for_terminal(const Request& request) {
  if (request.command != Command::encrypt || request.force || request.output || ::isatty(STDOUT_FILENO) == 0) {
    return false;
  }
  tell(file_line("standard output", "a terminal", kNothingWritten));
  tell(message_name() + ": encrypted bytes go to a terminal only with --force");
  return true;
}

// Tells the inputs settled before the code is asked that failed; the worst
// failure among them, and whether any input is left to work.
Failure tell_settled(const std::vector<Listed>& inputs, bool& left) {
  Failure worst = Failure::none;
  left = false;
  for (const Listed& listed : inputs) {
    if (listed.from_stdin || !listed.file.settled) {
      left = true;
    } else if (listed.file.settled->tally == Tally::failed) {
      tell(listed.file.settled->line);
      worst = worse(worst, listed.file.settled->failure);
    }
  }
  return worst;
}

}  // namespace

int run_pipe(const Request& request, const cipher::KeyMaterial& keys) {
  if (refused_for_terminal(request)) return kGeneralStatus;
  plat::install_termination_handlers();
  std::signal(SIGPIPE, SIG_IGN);  // a reader that went away is a failed write, not the end
  std::setlocale(LC_ALL, "");     // typed characters are read in the locale's character set
  const std::vector<Listed> inputs = inputs_of(request);
  std::vector<BatchFile> files;
  for (const Listed& listed : inputs) files.push_back(listed.file);
  if (const std::string refusal = output_refusal(request, files); !refusal.empty()) {
    tell(refusal);
    return kUsageStatus;
  }
  bool left = false;
  Failure worst = tell_settled(inputs, left);
  if (!left) return exit_status_of(worst);
  TypedCode code;
  const std::string problem = read_code(request.code_fd, request.command == Command::encrypt, code.typed());
  if (!problem.empty()) {
    tell(message_name() + ": " + problem + "; nothing was written");
    return exit_status_of(worse(worst, Failure::key));
  }
  code.derive_key();
  std::string out_shown;
  plat::Result<plat::File> out_file = open_output(request, out_shown);
  if (!out_file) {
    tell(file_line(out_shown, plat::describe("cannot open", "it", out_file.status()), kNothingWritten));
    return exit_status_of(worse(worst, Failure::file));
  }
  streams::FileSink out(*out_file);
  for (const Listed& listed : inputs) {
    if (plat::termination_requested() != 0) plat::end_on_signal();  // the rest stay unread
    const StreamEnd end = work_input(request, listed, out, code, keys);
    if (!end.line.empty()) tell(end.line);
    if (end.output_failed) {
      tell(file_line(out_shown, plat::describe("cannot write", "it", *end.output_failed), kIncomplete));
    }
    worst = worse(worst, end.failure);
    if (end.interrupted) plat::end_on_signal();
    if (end.stop) break;
  }
  // A signal while the output would not take more ends as it asks.
  if (plat::termination_requested() != 0) plat::end_on_signal();
  return exit_status_of(worst);
}

}  // namespace quardel
