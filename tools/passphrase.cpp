// Reading passphrases from a descriptor or the terminal, and the rule for a
// new one.
#include "tools/passphrase.h"

#include <cerrno>
#include <cstring>
#include <bit>

#include "platform/line_input.h"
#include "tools/message.h"

namespace tools {

namespace {

constexpr size_t kMinimumCharacters = 12;
constexpr size_t kMinimumDifferent = 6;
constexpr int kTerminalTries = 3;

constexpr char kNoTerminal[] =
    "your copy is locked and there is no terminal to ask its passphrase on (give it with --passphrase-fd N)";

// The passphrase of a line as read into `out`: "" or why there is none
// (`source` names where it came from). A line too long is wiped.
std::string take_line(plat::LineRead read, Passphrase& out, const std::string& source) {
  switch (read.end) {
    case plat::LineEnd::ok: return {};
    case plat::LineEnd::ended: return "no passphrase was given (" + source + " ended)";
    case plat::LineEnd::failed: return "cannot read " + source + ": " + std::strerror(read.error);
    case plat::LineEnd::too_long: break;
  }
  out.bytes.wipe();
  out.length = 0;
  return "the passphrase is longer than " + std::to_string(kPassphraseLimit) + " bytes";
}

std::span<uint8_t> room_of(Passphrase& out) { return {out.bytes.data(), kPassphraseLimit}; }

std::string from_fd(int fd, Passphrase& out) {
  return take_line(plat::read_line(fd, room_of(out), out.length), out, "file descriptor " + std::to_string(fd));
}

std::string asked(const plat::QuietTerminal& terminal, const char* prompt, Passphrase& out) {
  return take_line(terminal.ask(prompt, room_of(out), out.length), out, "the terminal");
}

// Writes `text` on the terminal: "" or why it could not.
std::string say(const plat::QuietTerminal& terminal, const std::string& text) {
  const int error = terminal.write_all(text);
  return error == 0 ? std::string{} : std::string("cannot write to the terminal: ") + std::strerror(error);
}

bool same_passphrase(const Passphrase& a, const Passphrase& b) {
  return a.length == b.length && sodium_memcmp(a.bytes.data(), b.bytes.data(), a.length) == 0;
}

// Asks a new passphrase twice: "" when the two agree and meet the rule.
std::string ask_new(const plat::QuietTerminal& terminal, Passphrase& first) {
  Passphrase again;
  if (std::string problem = asked(terminal, "New passphrase for your copy: ", first); !problem.empty()) return problem;
  if (std::string weak = weakness(first.typed()); !weak.empty()) return weak;
  if (std::string problem = asked(terminal, "The same passphrase again: ", again); !problem.empty()) return problem;
  return same_passphrase(first, again) ? std::string{} : "the two passphrases differ";
}

// The kind of a character for the rule, from its first byte: small letter,
// capital, digit, or anything else (spaces, punctuation, letters beyond ASCII).
int kind_of(uint8_t byte) {
  if (byte >= 'a' && byte <= 'z') return 0;
  if (byte >= 'A' && byte <= 'Z') return 1;
  if (byte >= '0' && byte <= '9') return 2;
  return 3;
}

// The bytes of the character at `i`: a UTF-8 sequence's lead byte and the
// continuation bytes after it.
size_t character_size(std::span<const uint8_t> text, size_t i) {
  size_t end = i + 1;
  while (end < text.size() && (text[end] & 0xC0) == 0x80) ++end;
  return end - i;
}

// Whether the character of `size` bytes at `i` stands earlier in `text`.
bool seen_before(std::span<const uint8_t> text, size_t i, size_t size) {
  for (size_t j = 0; j < i; j += character_size(text, j)) {
    if (character_size(text, j) == size && std::memcmp(text.data() + j, text.data() + i, size) == 0) return true;
  }
  return false;
}

}  // namespace

std::optional<Passphrase> PassphraseSource::one(const char* prompt, std::string& problem) const {
  Passphrase out;
  if (fd_) {
    problem = from_fd(*fd_, out);
  } else {
    const std::optional<plat::QuietTerminal> terminal = plat::QuietTerminal::open(kNoTerminal, problem);
    if (terminal) problem = asked(*terminal, prompt, out);
  }
  if (!problem.empty()) return std::nullopt;
  return out;
}

std::optional<Passphrase> PassphraseSource::new_one(std::string& problem) const {
  Passphrase out;
  if (fd_) {
    problem = from_fd(*fd_, out);
    if (problem.empty()) problem = weakness(out.typed());
    if (!problem.empty()) return std::nullopt;
    return out;
  }
  const std::optional<plat::QuietTerminal> terminal = plat::QuietTerminal::open(kNoTerminal, problem);
  if (!terminal) return std::nullopt;
  for (int tries = 1; tries <= kTerminalTries; ++tries) {
    problem = ask_new(*terminal, out);
    if (problem.empty()) return out;
    if (tries < kTerminalTries) {
      static_cast<void>(say(*terminal, message_lines(problem + ".")));
    }
  }
  return std::nullopt;
}

std::string weakness(std::span<const uint8_t> passphrase) {
  // Counted in place, so that no copy of any part of it is left in memory.
  size_t characters = 0;
  size_t different = 0;
  unsigned kinds = 0;
  for (size_t i = 0; i < passphrase.size();) {
    const size_t size = character_size(passphrase, i);
    ++characters;
    kinds |= 1u << kind_of(passphrase[i]);
    different += !seen_before(passphrase, i, size);
    i += size;
  }
  std::string why;
  if (characters < kMinimumCharacters) {
    why = "it has " + std::to_string(characters) + " characters";
  } else if (std::popcount(kinds) < 2) {
    why = "its characters are all of one kind";
  } else if (different < kMinimumDifferent) {
    why = "it has only " + std::to_string(different) + " different characters";
  }
  if (why.empty()) return {};
  return "that passphrase is too weak: " + why + "; a passphrase needs " + kPassphraseRule;
}

}  // namespace tools
