// quardel.exe's command line: the options, the subcommands and their
// options read through getopt_long, --help, --version, and usage errors
// with status 2.
#include "quardel/cmdline.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cipher/fingerprint.h"
#include "cipher/keyblock.h"
#include "quardel/exit_status.h"

namespace quardel {

namespace {

// The match is exact and case-sensitive. No match is not an error here: parse_command_line then
// hands all the arguments, this word included, to parse_top, which refuses a misspelt subcommand
// as an unknown argument.
std::optional<Command> subcommand_named(std::string_view word) {
  if (word == "encrypt") return Command::encrypt;
  if (word == "decode") return Command::decode;
  if (word == "check") return Command::check;
  if (word == "recode") return Command::recode;
  if (word == "repair") return Command::repair;
  return std::nullopt;
}

// The inverse of subcommand_named for the five subcommands. The default branch also covers the
// values that are no subcommand, so call it only with a command that came from subcommand_named,
// as parse_subcommand does; the name goes into the usage errors.
std::string name_of(Command command) {
  switch (command) {
    case Command::encrypt: return "encrypt";
    case Command::decode: return "decode";
    case Command::recode: return "recode";
    case Command::repair: return "repair";
    default: return "check";
  }
}

// A file descriptor number: decimal digits only, within int.
std::optional<int> descriptor_number(std::string_view text) {
  // from_chars takes a leading minus sign for a signed type, so "-1" parses without error and only
  // the fd < 0 test refuses it.
  int fd = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  // from_chars stops at the first character it cannot use and reports success, so the end pointer
  // must be compared too: "3x" yields 3 with the end at the x and is refused. A number beyond int
  // comes back as an error code, not as a wrapped value.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || fd < 0) {
    return std::nullopt;
  }
  return fd;
}

// Starts from a new Request, so nothing read before the error survives: the caller sees only the
// command usage_error and the message, not half-filled files or options.
Request usage_error(std::string error) {
  Request request;
  request.command = Command::usage_error;
  request.error = std::move(error);
  return request;
}

// Whether a subcommand writes new encrypted files, in the chosen format.
bool writes_new_files(Command command) { return command == Command::encrypt || command == Command::recode; }

// Whether a subcommand can send its result down a stream.
bool streams_out(Command command) { return command == Command::encrypt || command == Command::decode; }

// Whether a subcommand reads encrypted files, which a modern choice makes it
// refuse in the compatible format unless allowed. repair reads only recovery
// data, which compatible files never carry.
bool reads_files(Command command) { return command != Command::encrypt && command != Command::repair; }

// Whether a subcommand reads the code: repair reads none.
bool reads_code(Command command) { return command != Command::repair; }

// The options getopt_long returns that have no short form.
enum LongOnly : int {
  // The numbering starts above every unsigned char value, so these ids cannot collide with a short
  // option's letter or with 1, the id getopt_long gives a file. takes_short relies on the same
  // border at 256.
  kCodeFd = 256,
  kStdout,
  kFormat,
  kVersion,
  kRecords,
  kDropRecord,
  kKdf,
  kAllowCompatible,
  kRecovery,
  kScrub
};

// The options one command line may take: getopt_long's short option string
// and its table of long options.
struct OptionTable {
  // Must begin with the two characters "-:", since OptionReader::takes_short skips exactly two
  // before it looks for a letter.
  std::string shorts;
  std::vector<option> longs;
};

// "-" first: the files are returned in their place among the options, and
// ':' next: a missing value is told apart from an unknown option.
OptionTable subcommand_options(Command command) {
  // These three options are common to all subcommands. Whatever is not added below stays out of
  // the table, so getopt_long itself reports an option of another subcommand as unknown and
  // take_option needs no check of which command it serves.
  OptionTable table{"-:qrh",
                    {{"quiet", no_argument, nullptr, 'q'},
                     {"recursive", no_argument, nullptr, 'r'},
                     {"help", no_argument, nullptr, 'h'}}};
  // The long-only options carry their LongOnly value as val with a null flag pointer, which makes
  // getopt_long return that value as the id.
  if (reads_code(command)) table.longs.push_back({"code-fd", required_argument, nullptr, kCodeFd});
  if (command == Command::encrypt) {
    table.shorts += 'f';
    table.longs.push_back({"force", no_argument, nullptr, 'f'});
  }
  if (streams_out(command)) {
    // The colon after the letter tells getopt_long that -o needs a value, joined as -oOUT or
    // separate as -o OUT. The long form returns the same 'o', so both end in one case of
    // take_option.
    table.shorts += "o:";
    table.longs.push_back({"stdout", no_argument, nullptr, kStdout});
    table.longs.push_back({"output", required_argument, nullptr, 'o'});
  }
  if (writes_new_files(command)) {
    table.longs.push_back({"format", required_argument, nullptr, kFormat});
    table.longs.push_back({"kdf", required_argument, nullptr, kKdf});
    table.longs.push_back({"recovery", required_argument, nullptr, kRecovery});
  }
  if (reads_files(command)) table.longs.push_back({"allow-compatible", no_argument, nullptr, kAllowCompatible});
  if (command == Command::check) {
    table.longs.push_back({"records", no_argument, nullptr, kRecords});
    table.longs.push_back({"drop-record", required_argument, nullptr, kDropRecord});
    table.longs.push_back({"scrub", no_argument, nullptr, kScrub});
  }
  // getopt_long finds the end of the table by this zeroed entry, so it must be pushed last, after
  // every conditional option.
  table.longs.push_back({nullptr, 0, nullptr, 0});
  return table;
}

// The options accepted before any subcommand. -q or -r are not among them, so "quardel -q encrypt
// f" is refused at -q: a subcommand has to be the first argument.
OptionTable top_options() {
  return {"-:h",
          {{"help", no_argument, nullptr, 'h'},
           {"version", no_argument, nullptr, kVersion},
           {"format", required_argument, nullptr, kFormat},
           {"allow-compatible", no_argument, nullptr, kAllowCompatible},
           {nullptr, 0, nullptr, 0}}};
}

// One thing getopt_long found: an option (`id`, its `value`, the argument
// that named it as `word`), a file (`id` 1, the file as `value`), or a
// usage error (`error`).
struct Found {
  // Stays 0 for an option that was refused as unknown. When error is set the id may still be that
  // of a real option, as with an abbreviated long one, so callers test error before they look at
  // id.
  int id = 0;
  std::string value;
  // For a long option with a joined value this is the whole argument, such as "--format=modern";
  // messages that want the name alone cut it at the '='.
  std::string word;
  std::string error;
};

// getopt_long over a copy of the arguments, its global state reset first,
// its own messages off; long options must be spelled out whole. `owner`
// names the subcommand in the messages ("" at the top level).
class OptionReader {
 public:
  // The order matters: all words are stored before the first pointer is taken. Growing words_
  // moves its strings, and a short string keeps its characters inside the object, so pointers
  // taken earlier would dangle. The first word stands in for the program name, because getopt_long
  // begins reading at argv_[1]. The state of getopt_long is global, so only one reader can be in
  // use at a time.
  OptionReader(std::span<const char* const> args, OptionTable table, std::string owner)
      : table_(std::move(table)), owner_(std::move(owner)) {
    words_.emplace_back("quardel");
    for (const char* arg : args) words_.emplace_back(arg);
    for (std::string& word : words_) argv_.push_back(word.data());
    argv_.push_back(nullptr);
    optind = 0;  // glibc: start over, forgetting the last parse
    opterr = 0;
  }

  // The next thing found; none once the options end, the files after "--"
  // then in rest().
  std::optional<Found> next() {
    // getopt_long writes the index only when it matches a long option, so a value still at -1
    // afterwards marks a short one.
    int index = -1;
    // The count comes from words_, not argv_, because argv_ holds one entry more, the closing null
    // pointer.
    const int id = getopt_long(static_cast<int>(words_.size()), argv_.data(), table_.shorts.c_str(),
                               table_.longs.data(), &index);
    // With "-" leading the short options, files do not end the parse; -1 comes only at the end of
    // the arguments or after "--". From then on optind is the place of the first argument not
    // read, which rest() uses.
    if (id == -1) return std::nullopt;
    // A file carries its own text as both value and word; its empty error marks it as accepted.
    if (id == 1) return Found{1, optarg, optarg, {}};
    if (id == '?') return Found{0, {}, {}, refusal()};
    if (id == ':') return missing_value();
    Found found{id, optarg != nullptr ? optarg : "", {}, {}};
    if (index < 0) {
      // Rebuilt from the letter, since a bundle such as -qo has no argument of its own for each
      // option; here the word for the second would be "-o".
      found.word = std::string("-") + static_cast<char>(id);
      return found;
    }
    // A separate value is the last argument taken; a joined one is inside it.
    const bool separate = optarg != nullptr && optarg == argv_[optind - 1];
    // With "--code-fd 3" optarg is the argument at optind - 1, so the name sits one further back,
    // at optind - 2. With "--code-fd=3" optarg points into the middle of the argument at optind -
    // 1, the comparison of pointers fails, and that argument is the word.
    found.word = argv_[optind - (separate ? 2 : 1)];
    const std::string whole = std::string("--") + table_.longs[static_cast<size_t>(index)].name;
    // getopt_long accepts any unambiguous abbreviation, so "--recu" would pass as --recursive.
    // Comparing the argument as typed with the full name, alone or followed by '=', turns it into
    // an unknown option. Without this, adding an option could change the meaning of a shortened
    // one.
    if (found.word != whole && !found.word.starts_with(whole + "=")) found.error = unknown(found.word);
    return found;
  }

  // The arguments after "--".
  [[nodiscard]] std::vector<std::string> rest() const {
    // Meaningful only once next() has returned none; before that it would also hold arguments
    // still to be parsed. Without a "--" optind has reached the end and the result is empty. The
    // bound by the size keeps the iterator inside words_.
    return {words_.begin() + std::min<ptrdiff_t>(optind, static_cast<ptrdiff_t>(words_.size())), words_.end()};
  }

 private:
  [[nodiscard]] std::string unknown(std::string_view word) const {
    // At the top level a stray word may be meant as a subcommand, so the message says "option or
    // argument" there.
    if (owner_.empty()) return "unknown option or argument '" + std::string(word) + "'";
    return "unknown option '" + std::string(word) + "' for " + owner_;
  }

  // The long option whose value getopt_long returns as `id`, if any.
  [[nodiscard]] const option* long_named(int id) const {
    // The closing entry has a null name and val 0, so the test of the name keeps it from being
    // returned for an id of 0.
    for (const option& o : table_.longs) {
      if (o.name != nullptr && o.val == id) return &o;
    }
    return nullptr;
  }

  [[nodiscard]] bool takes_short(int id) const {
    // Each test guards the search. strchr finds the end of the string for 0, hence id > 0; ids
    // from 256 on are long-only; ':' occurs in the string as the mark of a value, not as an
    // option; and the offset of 2 passes over the leading "-:".
    return id > 0 && id < 256 && id != ':' && std::strchr(table_.shorts.c_str() + 2, id) != nullptr;
  }

  // An unknown option, or a long one given a value it does not take.
  [[nodiscard]] std::string refusal() const {
    // Not necessarily the refused argument: optind moves on only when a bundle is used up. With
    // "--quiet -xr", when x is refused this is still "--quiet", so what follows has to check that
    // it belongs to optopt.
    const std::string_view last = argv_[optind - 1];
    // glibc leaves optopt at 0 for a long option it does not know or finds ambiguous, and sets it
    // to the option's val when a value was given to one that takes none.
    if (optopt == 0) return unknown(last);
    const option* named = long_named(optopt);
    // An optopt that this table knows as an option means a long option was given a value it does
    // not take. In "--quiet -xr" the x is in neither list, so the stale "--quiet" is passed over
    // and the last line reports "-x".
    if (last.starts_with("--") && (named != nullptr || takes_short(optopt))) {
      const std::string_view name = last.substr(0, last.find('='));
      // "--quiet=1" yields "--quiet takes no value", while "--qui=1" is reported as unknown, in
      // keeping with next(), which accepts no abbreviation.
      if (named == nullptr || name != std::string("--") + named->name) return unknown(last);
      return std::string(name) + " takes no value";
    }
    return unknown(std::string("-") + static_cast<char>(optopt));
  }

  // An option that needs a value came last.
  [[nodiscard]] Found missing_value() const {
    // A value can be missing only at the end of the arguments, so this is the last argument,
    // either a long option or a bundle ending in the short one.
    const std::string last = argv_[optind - 1];
    const option* named = long_named(optopt);
    // Right for a short option only; for a LongOnly id the cast gives a meaningless character,
    // which is replaced below, where the argument begins with "--".
    std::string word = std::string("-") + static_cast<char>(optopt);
    if (last.starts_with("--")) {
      // An abbreviated name is refused as unknown before its missing value is mentioned, so the
      // message does not confirm a spelling that next() would refuse.
      if (named == nullptr || last != std::string("--") + named->name) return Found{0, {}, {}, unknown(last)};
      word = last;
    }
    return Found{optopt, {}, word, word + " needs " + needs(optopt)};
  }

  // The last return serves 'o', the one option with a value that is not listed above. An option
  // added with required_argument needs its own line here, or its message asks for a file name.
  static const char* needs(int id) {
    if (id == kCodeFd) return "a file descriptor number";
    if (id == kFormat) return "modern or compatible";
    if (id == kKdf) return "moderate or sensitive";
    if (id == kDropRecord) return "a record's ID";
    if (id == kRecovery) return "a share in percent";
    return "a file name";
  }

  OptionTable table_;
  std::string owner_;
  // Owns the characters that argv_ points into. It must not grow or change after the constructor,
  // and a copied reader would still point into the words of the first one.
  std::vector<std::string> words_;
  // getopt_long wants writable char pointers with a null pointer at the end, which the const
  // arguments passed in cannot give.
  std::vector<char*> argv_;
};

// Reads a --format value into `request`; the usage error when it names no
// format.
std::optional<std::string> take_format(const Found& found, Request& request) {
  const std::optional<cipher::WriteFormat> format = cipher::write_format_named(found.value);
  if (!format) return "--format takes modern or compatible, not '" + found.value + "'";
  request.format = *format;
  // Set only for a choice made on the command line. with_format_setting fills in format but leaves
  // this false, so the two sources can still be told apart in the finished request.
  request.format_given = true;
  return std::nullopt;
}

// Reads a --recovery value ("5", "5%": 0 to cipher::recovery::kMostShare)
// into `request`; the usage error when it is no such share.
std::optional<std::string> take_recovery(const Found& found, Request& request) {
  std::string_view digits = found.value;
  // Removes one sign at most: "5%" becomes "5", "%" becomes empty and is refused, and "5%%" leaves
  // "5%", which fails the test that all characters were used.
  if (digits.ends_with('%')) digits.remove_suffix(1);
  // Being unsigned, it makes from_chars refuse a minus sign, so "-1" is an error and cannot turn
  // into a large share.
  unsigned share = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), share);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
      share > cipher::recovery::kMostShare) {
    std::string refusal = "--recovery takes a share of 0 to ";
    refusal += std::to_string(cipher::recovery::kMostShare);
    refusal += " percent, not '";
    refusal += found.value;
    refusal += "'";
    return refusal;
  }
  // Reached only with a share from 0 to kMostShare; 0 is a valid choice, meaning no recovery data,
  // and is stored like any other.
  request.recovery = share;
  return std::nullopt;
}

// Reads a --kdf value into `request`; the usage error when it names no
// limits.
std::optional<std::string> take_kdf(const Found& found, Request& request) {
  const std::optional<cipher::modern::Params> limits = cipher::modern::limits_named(found.value);
  if (!limits) return "--kdf takes moderate or sensitive, not '" + found.value + "'";
  request.kdf = *limits;
  return std::nullopt;
}

// The launcher's setting as the format of a request that did not name one;
// the usage error when it names no format where it chooses what is written
// (the screens, encrypt). The other subcommands take from it only whether
// compatible files are refused (repair not even that), and pass an unknown
// name by.
Request with_format_setting(Request request, const char* setting) {
  // An empty setting counts as unset, and the request keeps the format it came with.
  if (setting == nullptr || setting[0] == 0) return request;
  const std::optional<cipher::WriteFormat> format = cipher::write_format_named(setting);
  // The screens are not among the commands works_on_files accepts, so they fall through to the
  // error below, as encrypt does. A bad setting therefore does not keep decode, check, recode or
  // repair from running.
  if (!format && works_on_files(request.command) && request.command != Command::encrypt) return request;
  if (!format) {
    return usage_error(std::string(kFormatSetting) + " takes modern or compatible, not '" + setting + "'");
  }
  request.format = *format;
  return request;
}

// The rules of the streams: "-" alone and not walked, never for check or
// recode (which work on files in place only); encrypt with --stdout or -o
// takes one file. "" when the request keeps them.
std::string stream_problem(Request& request, const std::string& name, bool output_named) {
  // Expects all files and options to be in the request already. It also changes the request: a
  // lone "-" turns the streaming on. The search covers files given after "--" as well, so "-- -"
  // still means standard input; only another spelling such as "./-" names a file.
  const bool stdin_named =
      std::find(request.files.begin(), request.files.end(), kStandardInput) != request.files.end();
  if (stdin_named) {
    if (!streams_out(request.command)) return name + " reads files only, not standard input ('-')";
    if (request.files.size() > 1) return "'-' (standard input) must be the only file";
    if (request.recursive) return "--recursive does not take '-' (standard input)";
    // Descriptor 0 is standard input itself, and the code and the data would be read from the same
    // stream. An absent code_fd does not compare equal to 0.
    if (request.code_fd == 0) return "the code cannot come from standard input when '-' reads it";
    // Makes "-" alone enough, without --stdout. If -o named a file, request.output still holds it;
    // otherwise the stream goes to standard output.
    request.to_stdout = true;
  }
  // Only encrypt is held to one file; decode may send several files, or a walked directory, down
  // one stream. A request for "-" passes this test, as it was already found to have one file and
  // no --recursive.
  if (request.to_stdout && request.command == Command::encrypt &&
      (request.files.size() > 1 || request.recursive)) {
    return name + (output_named ? " -o" : " --stdout") + " takes one file, not --recursive";
  }
  return {};
}

// Takes one option of a subcommand into `request`; the usage error when its
// value is refused. `format_given` and `output_named` record those options.
std::optional<std::string> take_option(const Found& found, Request& request, bool& format_given,
                                       bool& output_named) {
  switch (found.id) {
    case 'q': request.quiet = true; break;
    case 'r': request.recursive = true; break;
    case 'f': request.force = true; break;
    case kStdout: request.to_stdout = true; break;
    case kRecords: request.list_records = true; break;
    case kDropRecord: request.drop_record = found.value; break;
    // The local flag and request.format_given both note the choice; parse_subcommand reads the
    // local one to decide whether the setting applies.
    case kFormat: format_given = true; return take_format(found, request);
    case kKdf: return take_kdf(found, request);
    case kRecovery: return take_recovery(found, request);
    case kScrub: request.scrub = true; break;
    case kAllowCompatible: request.allow_compatible = true; break;
    case 'o':
      // Covers "--output=" and an empty argument after -o. The word is cut at '=' so the message
      // names the option alone: "--output=" gives "--output needs a file name".
      if (found.value.empty()) return found.word.substr(0, found.word.find('=')) + " needs a file name";
      output_named = true;
      // -o shares the streaming mode with --stdout; to_stdout says that the result is streamed,
      // and output says where to. So "-o x --stdout", in either order, still writes to x.
      request.to_stdout = true;
      // An empty output stands for standard output, so "-o -" equals --stdout, and in "-o x -o -"
      // the later option wins and clears the name.
      request.output = found.value == kStandardInput ? std::nullopt : std::optional(found.value);
      break;
    case kCodeFd:
      // An invalid value empties code_fd, which is what the next line tests; no request with a
      // half-read number gets further.
      request.code_fd = descriptor_number(found.value);
      if (!request.code_fd) return "--code-fd takes a file descriptor number, not '" + found.value + "'";
      break;
    default: break;
  }
  return std::nullopt;
}

// Reads a subcommand's arguments into `request`; a usage error on the first
// argument it cannot take.
Request parse_subcommand(Request request, std::span<const char* const> args, const char* format_setting) {
  const std::string name = name_of(request.command);
  OptionReader reader(args, subcommand_options(request.command), name);
  bool format_given = false;
  bool output_named = false;
  while (const std::optional<Found> found = reader.next()) {
    // Must come before the ids are examined: "--hel" arrives with the id 'h' and an error, and
    // would otherwise show the help text.
    if (!found->error.empty()) return usage_error(found->error);
    if (found->id == 'h') {
      // A new request drops the files and options read so far. The arguments are taken in order,
      // so "encrypt --help --bogus" gives the help and "encrypt --bogus --help" a usage error.
      Request help;
      help.command = Command::help;
      return help;
    }
    if (found->id == 1) {
      request.files.push_back(found->value);
    } else if (std::optional<std::string> error = take_option(*found, request, format_given, output_named)) {
      return usage_error(*error);
    }
  }
  // Files after "--" follow those found among the options, so the list keeps the order in which
  // they were typed.
  for (std::string& file : reader.rest()) request.files.push_back(std::move(file));
  // The journal requests leave here, before the demand for a file, because they work on none. Only
  // check has these two options in its table, so no other subcommand can enter this branch.
  if (request.list_records || !request.drop_record.empty()) {
    // The outer condition already holds, so this refuses either a file beside them or both options
    // at once.
    if (!request.files.empty() || (request.list_records && !request.drop_record.empty())) {
      return usage_error("check --records and --drop-record take nothing else");
    }
    return request;
  }
  if (request.files.empty()) return usage_error(name + " needs at least one file");
  if (request.scrub && request.code_fd) return usage_error("check --scrub reads no code: it takes no --code-fd");
  // Runs after the whole line is read because its rules depend on combinations: in "encrypt - -r"
  // the option that conflicts comes after the file.
  if (const std::string problem = stream_problem(request, name, output_named); !problem.empty()) {
    return usage_error(problem);
  }
  // A --format on the command line wins, and the setting is then not even examined, so an unknown
  // name in it does no harm.
  if (format_given) return request;
  return with_format_setting(std::move(request), format_setting);
}

// After a first --format F or --allow-compatible, the other of the two, at
// most once; the usage error for anything else.
std::optional<std::string> take_screens_options(OptionReader& reader, const Found& first, Request& request) {
  // `first` has already been taken into `request`, so the flags there show which of the two
  // options is still allowed. "--format modern --allow-compatible" passes; a second --format finds
  // format_given set and ends in the refusal below.
  while (const std::optional<Found> more = reader.next()) {
    if (!more->error.empty()) return more->error;
    if (more->id == kFormat && !request.format_given) {
      if (std::optional<std::string> error = take_format(*more, request)) return error;
    } else if (more->id == kAllowCompatible && !request.allow_compatible) {
      request.allow_compatible = true;
    } else {
      // Names the first option, not the surplus one, and without its joined value:
      // "--format=modern --help" gives "--format takes no further arguments".
      return first.word.substr(0, first.word.find('=')) + " takes no further arguments";
    }
  }
  // The loop ends at "--" as well, so arguments behind it have to be looked for separately.
  if (!reader.rest().empty()) return first.word.substr(0, first.word.find('=')) + " takes no further arguments";
  return std::nullopt;
}

// The arguments without a subcommand: --help or --version alone, --format F
// and --allow-compatible (each at most once), or nothing.
Request parse_top(std::span<const char* const> args, const char* format_setting) {
  OptionReader reader(args, top_options(), "");
  std::optional<Found> first = reader.next();
  if (!first) {
    // No first item means either no arguments at all or a leading "--". A bare "--" is accepted
    // like an empty line, while in "-- x" the x is refused, as files are taken only by a
    // subcommand.
    const std::vector<std::string> rest = reader.rest();
    if (!rest.empty()) return usage_error("unknown option or argument '" + rest.front() + "'");
    return with_format_setting({}, format_setting);
  }
  if (!first->error.empty()) return usage_error(first->error);
  // The usual way here is a misspelt subcommand: it matched nothing in subcommand_named and
  // getopt_long returns it as a file.
  if (first->id == 1) return usage_error("unknown option or argument '" + first->value + "'");
  Request request;
  if (first->id == 'h') request.command = Command::help;
  if (first->id == kVersion) request.command = Command::version;
  if (first->id == kFormat || first->id == kAllowCompatible) {
    if (first->id == kFormat) {
      if (std::optional<std::string> error = take_format(*first, request)) return usage_error(*error);
    }
    // Set before take_screens_options runs, so that a second --allow-compatible is seen as a
    // repetition and refused.
    request.allow_compatible = first->id == kAllowCompatible;
    if (std::optional<std::string> error = take_screens_options(reader, *first, request)) return usage_error(*error);
    if (request.format_given) return request;
    return with_format_setting(std::move(request), format_setting);
  }
  // The order of the two tests matters: rest() is right only after next() has returned none.
  // Anything next() finds, a valid option or an error, is surplus after --help or --version, so
  // "--version --help" is refused.
  if (reader.next() || !reader.rest().empty()) {
    return usage_error(first->word.substr(0, first->word.find('=')) + " takes no further arguments");
  }
  return request;
}

}  // namespace

// True for the five subcommands and false for the screens, help, version and a usage error.
// with_format_setting uses it to tell the screens from the subcommands, so a new subcommand has to
// be added here too.
bool works_on_files(Command command) {
  return command == Command::encrypt || command == Command::decode || command == Command::check ||
         command == Command::recode || command == Command::repair;
}

bool reads_standard_input(const Request& request) {
  // Looking at one file is enough for a request that parse_subcommand accepted, because
  // stream_problem refuses "-" beside any other file.
  return request.files.size() == 1 && request.files[0] == kStandardInput;
}

// `args` starts after the program's name, as its first entry is tried as the subcommand. Failures
// come back as a Request with the command usage_error and a message; nothing is printed here.
Request parse_command_line(std::span<const char* const> args, const char* format_setting) {
  if (!args.empty()) {
    if (const std::optional<Command> sub = subcommand_named(args[0])) {
      Request request;
      request.command = *sub;
      return parse_subcommand(std::move(request), args.subspan(1), format_setting);
    }
  }
  return parse_top(args, format_setting);
}

std::string personal_copy_path() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative or empty XDG_DATA_HOME is passed over, as the XDG rules ask for an absolute path,
  // and HOME is used instead. With "/data" the result is "/data/quardel/quardel.exe".
  if (data != nullptr && data[0] == '/') return std::string(data) + "/quardel/quardel.exe";
  const char* home = std::getenv("HOME");
  // Without HOME the path begins with a literal "~", which a shell would expand but file functions
  // do not, so that result is fit for showing rather than opening.
  return std::string(home != nullptr ? home : "~") + "/.local/share/quardel/quardel.exe";
}

namespace {
constexpr std::string_view kProgramFile = "quardel.exe";
// One name for the whole process, shared by the three functions below and changed without a lock.
std::string g_message_name(kProgramFile);
}  // namespace

// The assignment copies the characters, so the caller's buffer may go away afterwards.
void set_message_name(std::string_view name) { g_message_name = name; }

void reset_message_name() { g_message_name = kProgramFile; }

// Returns a reference to the shared string, so a later set_message_name or reset_message_name
// changes what the caller sees; copy it to keep the old name.
const std::string& message_name() { return g_message_name; }

// The result is a view into argv0 or into a literal, so it is valid only as long as argv0 is.
// "/usr/bin/quardel" gives "quardel"; a null pointer, an empty string or a path ending in '/'
// gives "quardel.exe".
std::string_view program_name(const char* argv0) {
  std::string_view name = argv0 != nullptr ? argv0 : "";
  name = name.substr(name.find_last_of('/') + 1);  // npos + 1 is 0: the whole name
  return name.empty() ? "quardel.exe" : name;
}

namespace {

// The usage lines, naming the program as it was started: "quardel" through
// the quardel command, "quardel.exe" when the program file is run directly.
void print_usage(std::FILE* out, std::string_view program) {
  // A string_view need not end in a zero byte, which %s requires, so the name is copied into a
  // string first.
  const std::string p(program);
  // Each entry is used as a printf format with one argument, so it must hold exactly one %s and
  // write a percent sign as %%. Adjacent literals without a comma between them form a single
  // entry, which is how a continuation line avoids needing a %s of its own.
  const char* lines[] = {
      "usage: %s [--help | --version]\n",
      "       %s [--format modern|compatible] [--allow-compatible]\n",
      "       %s encrypt [-fqr] [--format F] [--kdf K] [--recovery N%%]\n"
      "              [--code-fd N] [--] FILE...\n",
      "       %s decode|check [-qr] [--allow-compatible] [--code-fd N]\n"
      "              [--] FILE...\n",
      "       %s recode [-qr] [--format F] [--kdf K] [--recovery N%%]\n"
      "              [--allow-compatible] [--code-fd N] [--] FILE...\n",
      "       %s repair [-qr] [--] FILE...\n",
      "       %s check --scrub [-qr] [--] FILE...\n",
      "       %s encrypt [--format F] [--code-fd N] --stdout|-o OUT FILE|-\n",
      "       %s decode [-r] [--code-fd N] --stdout|-o OUT FILE...|-\n",
      "       %s check --records | --drop-record ID\n",
  };
  for (const char* line : lines) std::fprintf(out, line, p.c_str());
}

}  // namespace

void print_help(std::FILE* out, std::string_view program) {
  print_usage(out, program);
  // The text is one format with two %s in this order: the program's name in the sample message
  // line and the path of the personal copy. Every other percent sign has to be doubled, and a new
  // %s must keep its place in step with the arguments at the end.
  std::fprintf(out,
               "\n"
               "Encrypts and decodes files in place with a five-character code, from a\n"
               "full-screen file browser on this terminal (at least 80x25). Without\n"
               "arguments it starts in the current directory; Esc leaves.\n"
               "\n"
               "From the command line, without the screens:\n"
               "  encrypt FILE...  encrypts each file in place\n"
               "  decode FILE...   decodes each file in place\n"
               "  check FILE...    deciphers and expands each file in memory only and says\n"
               "                   whether the code is right and the file whole; changes\n"
               "                   nothing\n"
               "  recode FILE...   changes the code of each encrypted file in one pass, its\n"
               "                   plain text never on disk; the result is what encrypting\n"
               "                   the plain text with the new code gives\n"
               "  repair FILE...   rebuilds the damaged parts of each modern file from its\n"
               "                   recovery data, in place, without the code, and says\n"
               "                   whether it was intact, repaired or beyond repair\n"
               "  check --scrub FILE...\n"
               "                   reads each file's recovery data, without the code, and\n"
               "                   lists each file as intact, repairable or beyond repair,\n"
               "                   with a summary line; changes nothing\n"
               "Every file named, and every file --recursive finds, is looked at first: one\n"
               "that cannot be worked (missing, not a regular file, a permission missing,\n"
               "already encrypted or not encrypted) is told at once, and the code is asked\n"
               "only when a file is left to work. The code is asked on the terminal\n"
               "without echo (twice to encrypt; recode asks the old code once and the new\n"
               "code twice), or read as the first line of file descriptor N with\n"
               "--code-fd N (recode: the old code on the first line, the new code on the\n"
               "second); never give it as an argument. Each file goes through the same\n"
               "safe road as in the screens; one file's failure leaves it unchanged and\n"
               "the others go on. What happened to each file goes to stderr as\n"
               "\"%s: FILE: what happened\"; --quiet keeps only the failures. Control\n"
               "characters and bytes that are not UTF-8 in a name are shown escaped (\\n,\n"
               "\\x1b). A file already encrypted is not encrypted again, a file named\n"
               "twice is worked once, and this program's file and your personal copy are\n"
               "never touched. \"wrong code\" also means the file may come from another\n"
               "copy of Quardel: the two look the same.\n"
               "\n"
               "In a stream, no file is changed in place:\n"
               "  decode --stdout FILE...  decodes each file to standard output, after its\n"
               "                   code is found right (a wrong code or a file not encrypted\n"
               "                   is told on stderr, and nothing of it is written)\n"
               "  encrypt -        encrypts standard input to standard output\n"
               "  encrypt --stdout FILE   encrypts FILE to standard output\n"
               "  decode -         decodes standard input (either format) to standard output\n"
               "  -o OUT           with any of these, writes the stream to the file OUT\n"
               "                   instead (created, or emptied first; never an input)\n"
               "The code then comes from the terminal or --code-fd, never from standard\n"
               "input, and only failures are told. Encrypted bytes are not written to a\n"
               "terminal unless --force. A stream that ends early, is damaged, or (modern\n"
               "format) fails its authentication ends with \"the output is incomplete\":\n"
               "what was written by then stays written. A file named \"-\" is given as ./-.\n"
               "\n"
               "New files are written in the compatible format, which the screens have\n"
               "always written, or in the modern format (authenticated, its key drawn from\n"
               "the code by Argon2id) with --format modern, or when the environment\n"
               "variable QUARDEL_FORMAT is \"modern\". decode, check and recode read either\n"
               "format, but while the modern format is chosen they refuse compatible files\n"
               "unless --allow-compatible is given. recode keeps each file's own format;\n"
               "recode --format modern moves files to the modern format, with a new code\n"
               "(the old one is refused: a compatible file gives its code's key number\n"
               "away). A modern file that was changed in any way, or that another copy\n"
               "wrote, is refused as damaged, unless its recovery data rebuilds it: a\n"
               "modern file carries recovery data of 5 %% of its size (--recovery N%%; 0\n"
               "writes none), from which decode, check and repair rebuild bad sectors,\n"
               "flipped bits and a cut end as far as it reaches (\"repaired 3 chunks\").\n"
               "Each line says which format a file was written or read in.\n"
               "\n"
               "This program file holds its own key material: files it encrypts can be\n"
               "decoded only by this same file, with the right code. A copy as built is a\n"
               "distribution copy and must first be initialized by its initializer,\n"
               "quarinit.exe. The quardel command does that for you once and keeps your\n"
               "personal copy in\n"
               "  %s\n"
               "Back that file up and keep the backup private. Run as 'quardel', this\n"
               "program is your personal copy.\n"
               "\n"
               "Options (short ones bundle, as -rq; a value follows as --code-fd=3 or\n"
               "--code-fd 3; after -- every argument is a file):\n"
               "  -h, --help       show this text\n"
               "  --version        show the version, whether this copy is initialized, and\n"
               "                   the fingerprint of its key material (equal copies, equal\n"
               "                   prints)\n"
               "  --code-fd N      read the code from file descriptor N\n"
               "  -q, --quiet      report only failures\n"
               "  -r, --recursive  work on every regular file in a directory named, in name\n"
               "                   order, without following symbolic links or entering\n"
               "                   other file systems; hidden names and Quardel's\n"
               "                   temporaries are passed by, files already encrypted\n"
               "                   (encrypt) or not encrypted (decode, check, recode) are\n"
               "                   skipped, and a last line counts what was done, skipped\n"
               "                   and failed\n"
               "  -f, --force      (encrypt) encrypt a file that is already encrypted again\n"
               "                   (in a stream: write encrypted bytes to a terminal too)\n"
               "  --stdout         (encrypt, decode) write the result to standard output\n"
               "  -o, --output OUT (encrypt, decode) write the stream to the file OUT;\n"
               "                   \"-o -\" is standard output\n"
               "  --records        (check) list the journal's records: those kept after a\n"
               "                   start reported them (refused, or naming files it left),\n"
               "                   with what each holds\n"
               "  --drop-record ID (check) remove the kept record ID once you have dealt\n"
               "                   with its files, which are left as they are\n"
               "  --format F       (encrypt, recode, and starting the screens) the format\n"
               "                   new files are written in, modern or compatible; by\n"
               "                   default $QUARDEL_FORMAT, else compatible (recode: each\n"
               "                   file's own). The modern format is authenticated and\n"
               "                   the one to use for secrets; decoding tells either\n"
               "                   format by its signature\n"
               "  --kdf K          (encrypt, recode) how hard a modern file's code is\n"
               "                   stretched, once per run: moderate (the default,\n"
               "                   256 MiB) or sensitive (1 GiB, about six times as long)\n"
               "  --allow-compatible\n"
               "                   (decode, check, recode, and starting the screens) read\n"
               "                   compatible files this once though the modern format is\n"
               "                   chosen\n"
               "  --recovery N%%    (encrypt, recode) a modern file's recovery data, in\n"
               "                   percent of its size, 0 to 100; 0 writes none; by\n"
               "                   default 5\n"
               "  --scrub          (check) read each file's recovery data only, without\n"
               "                   the code: a file beyond repair gives status 5, one that\n"
               "                   could not be read 3\n"
               "\n"
               "Exit statuses:\n"
               "  0      left with Esc, or from the not-initialized notice; --help,\n"
               "         --version; a subcommand whose every file was done or skipped\n"
               "  1      no terminal to run in; or a file being decoded held damaged data,\n"
               "         or the compression could not read or write (that file is\n"
               "         unchanged); a subcommand: this copy is not initialized, or\n"
               "         encrypted bytes were refused for a terminal\n"
               "  2      a usage error: an unknown option, a value or a file missing\n"
               "  3      a subcommand: reading or writing failed while a file was worked\n"
               "  4      a subcommand: a wrong code (or another copy's file), no code, a\n"
               "         code against the rules, or two entries that differ\n"
               "  5      a subcommand: a file's encrypted data is damaged (repair, check\n"
               "         --scrub: beyond repair)\n"
               "  8      a subcommand: a file missing, not a regular file, lacking a\n"
               "         permission, not encrypted, or already encrypted (repair: without\n"
               "         recovery data)\n"
               "  128+n  ended by signal n (SIGTERM, SIGHUP, SIGINT), after finishing or\n"
               "         rolling back the operation under way\n"
               "When files fail in different ways, the status is the first of 5, 3, 4\n"
               "and 8 that one of them met.\n",
               std::string(program).c_str(), personal_copy_path().c_str());
}

void print_version(std::FILE* out, const cipher::KeyBlock& block) {
  std::fprintf(out, "quardel.exe %s\n", QUARDEL_VERSION);
  // The sentinel in the block marks a copy that was not initialized; no fingerprint is shown for
  // it, only the notice.
  if (cipher::holds_sentinel(block.mutate)) {
    std::fputs("This is a distribution copy: not initialized.\n", out);
  } else {
    std::fprintf(out, "This copy is initialized; key block fingerprint %s\n",
                 cipher::key_fingerprint(block).c_str());
  }
}

void print_usage_error(std::FILE* out, std::string_view program, const std::string& error) {
  // Copied for the same reason as in print_usage, and used twice: as the prefix of the message and
  // in the command suggested for help.
  const std::string p(program);
  std::fprintf(out, "%s: %s\nTry '%s --help'.\n", p.c_str(), error.c_str(), p.c_str());
}

// Answers the requests that need no file work and returns the exit status. For the screens and the
// working subcommands it prints nothing, so its status says nothing about their work. stdout is
// buffered, so a full disk may show only at the flush; that is why the status is decided after it,
// and "--version" into a full device gives kGeneralStatus.
int answer_command_line(const Request& request, const cipher::KeyBlock& block,
                        std::string_view program) {
  switch (request.command) {
    case Command::help: print_help(stdout, program); break;
    case Command::version: print_version(stdout, block); break;
    // Returns at once, so the status is kUsageStatus whatever the state of stdout; the message
    // goes to stderr and leaves piped output clean.
    case Command::usage_error: print_usage_error(stderr, program, request.error); return kUsageStatus;
    // The remaining commands are listed instead of caught by a default, so a compiler that checks
    // switches over enums can point here when a Command is added.
    case Command::screens:
    case Command::encrypt:
    case Command::decode:
    case Command::check:
    case Command::recode:
    case Command::repair: break;
  }
  // An answer that could not be written all the way is a failure.
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? kDoneStatus : kGeneralStatus;
}

}  // namespace quardel
