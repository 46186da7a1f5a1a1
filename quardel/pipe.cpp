// The subcommands in a pipe: standard input or the named files through the
// format's encoder or decoders into standard output, a line on stderr for
// each failure, and nothing on disk touched.
#include "quardel/pipe.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "cipher/either_file.h"
#include "cipher/encrypted_file.h"
#include "cipher/modern_file.h"
#include "compress/pipeline.h"
#include "compress/container.h"
#include "platform/file.h"
#include "platform/process.h"
#include "quardel/batch_files.h"
#include "quardel/code.h"
#include "quardel/code_input.h"
#include "quardel/exit_status.h"
#include "quardel/stream_output.h"
#include "streams/pipe_source.h"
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
// failure (none when whole). A failed write of the output is worded by the run, which knows
// the output's name.
struct StreamEnd {
  std::string line;
  bool stop = false;       // the output failed or its reader went away
  bool interrupted = false;
  Failure failure = Failure::none;
  int output_error = 0;    // the error of a failed write of the output
};

StreamEnd whole() { return {}; }
StreamEnd failure(std::string line, Failure kind) { return {std::move(line), false, false, kind, 0}; }

// The failure of a write to the output: none told when its reader went away
// (as `head` does), since it asked for no more.
StreamEnd output_failure(const streams::FileSink& out) {
  const int error = out.status().error;
  return {{}, true, false, Failure::io, error == EPIPE ? 0 : error};
}

// The failure of a read of the stream `shown`: the termination request that
// stopped it, or its error; `begun` when output of it was written.
StreamEnd input_failure(const streams::RoadSource& in, const std::string& shown, bool begun) {
  const char* after = begun ? kIncomplete : kNothingWritten;
  if (in.interrupted()) return {file_line(shown, "interrupted", after), false, true, Failure::io, 0};
  return failure(file_line(shown, std::string("cannot read: ") + std::strerror(in.status().error), after),
                 Failure::io);
}

// What the decoder said, and whether it had begun writing the plain text.
struct Verdict {
  cipher::DecodeResult result = cipher::DecodeResult::ok;
  bool begun = false;
};

// The header's verdict, in the format the first bytes show, then, when it
// is ok, the plain text into `out`.
Verdict run_decoder(cipher::EitherDecoder& decoder, compress::ByteSink& out) {
  Verdict verdict{decoder.read_header(), false};
  if (verdict.result != cipher::DecodeResult::ok) return verdict;
  compress::ExpandPipeline codec(compress::default_workers());
  verdict.begun = true;
  verdict.result = decoder.expand(out, codec);
  return verdict;
}

// Decodes one stream into `out`, its verdict worded for `shown`. A file
// found by walking a directory that is in neither format is passed by
// without a word.
StreamEnd decode_stream(streams::RoadSource& in, streams::FileSink& out, const std::string& shown, bool walked,
                        const TypedCode& code, const cipher::KeyMaterial& keys) {
  const cipher::CodeKey key = code.code_key();
  cipher::EitherDecoder decoder(in, keys, key);
  Verdict verdict;
  try {
    verdict = run_decoder(decoder, out);
  } catch (const std::bad_alloc&) {
    return failure(file_line(shown, "not enough memory to derive the key", kNothingWritten), Failure::io);
  }
  if (walked && verdict.result == cipher::DecodeResult::not_encrypted) return whole();
  const char* after = verdict.begun ? kIncomplete : kNothingWritten;
  switch (verdict.result) {
    case cipher::DecodeResult::ok: break;
    case cipher::DecodeResult::not_encrypted:
      return failure(file_line(shown, "not encrypted by Quardel", after), Failure::file);
    case cipher::DecodeResult::wrong_code: return failure(file_line(shown, kWrongCode, after), Failure::key);
    case cipher::DecodeResult::damaged: return failure(file_line(shown, "damaged", after), Failure::damaged);
    case cipher::DecodeResult::read_failed: return input_failure(in, shown, verdict.begun);
    case cipher::DecodeResult::write_failed: return output_failure(out);
  }
  if (!out.flush()) return output_failure(out);
  return whole();
}

// Encrypts one stream into `out` in `format`, its failure worded for
// `shown`. A termination request while it ran makes the output incomplete
// even when the input ended: it may have ended for the same signal.
StreamEnd encrypt_stream(streams::RoadSource& in, streams::FileSink& out, const std::string& shown,
                         cipher::WriteFormat format, const TypedCode& code, const cipher::KeyMaterial& keys) {
  compress::CompressPipeline codec(compress::hash_tbl, compress::default_workers());
  cipher::EncodeResult result = cipher::EncodeResult::ok;
  try {
    result = format == cipher::WriteFormat::modern ? cipher::modern::encode(in, out, keys, code.code(), codec)
                                                   : cipher::encode(in, out, keys, code.key_text(), codec);
  } catch (const std::bad_alloc&) {
    return failure(file_line(shown, "not enough memory to derive the key", kNothingWritten), Failure::io);
  }
  switch (result) {
    case cipher::EncodeResult::ok: break;
    case cipher::EncodeResult::read_failed: return input_failure(in, shown, true);
    case cipher::EncodeResult::write_failed: return output_failure(out);
  }
  if (!out.flush()) return output_failure(out);
  if (plat::termination_requested() != 0) {
    return {file_line(shown, "interrupted", kIncomplete), false, true, Failure::io, 0};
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
    input.problem = file_line(kShownStandardInput, std::string("cannot read: ") + std::strerror(file.status().error), "");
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
  if (!listed.from_stdin && listed.file.settled) return whole();  // told before the code was asked
  Input input = listed.from_stdin ? open_standard_input() : open_input(listed.file);
  if (!input.file) return failure(input.problem, listed.from_stdin ? Failure::io : Failure::file);
  // Standard input may wait for its writer: a termination request must
  // stop the wait.
  std::unique_ptr<streams::RoadSource> in;
  if (listed.from_stdin) {
    in = std::make_unique<streams::PipeSource>(*input.file);
  } else {
    in = std::make_unique<streams::FileSource>(*input.file);
  }
  if (request.command == Command::encrypt) {
    return encrypt_stream(*in, out, input.shown, request.format, code, keys);
  }
  return decode_stream(*in, out, input.shown, listed.file.walked, code, keys);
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
    tell(file_line(out_shown, plat::describe("cannot open", "it", out_file.status()), "nothing written"));
    return exit_status_of(worse(worst, Failure::file));
  }
  streams::FileSink out(*out_file);
  for (const Listed& listed : inputs) {
    if (plat::termination_requested() != 0) plat::end_on_signal();  // the rest stay unread
    const StreamEnd end = work_input(request, listed, out, code, keys);
    if (!end.line.empty()) tell(end.line);
    if (end.output_error != 0) {
      tell(file_line(out_shown, std::string("cannot write: ") + std::strerror(end.output_error), kIncomplete));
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
