// The subcommands' code: typed lines turned into the code page 437 bytes the
// code entry holds for the same keys, and one line read from a descriptor.
#include "quardel/code_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace quardel {
namespace {

using Code = std::array<unsigned char, 6>;

// Bytes from 0xA0 up map to the code point of the same number, so 0xE9 is U+00E9; lower bytes keep
// the default table's entries.
plat::Charset latin1() {
  plat::Charset charset;
  charset.utf8 = false;
  // The counter is an int because an unsigned char would wrap at 255 and never end the loop.
  for (int b = 0xA0; b < 256; ++b) charset.single_byte[static_cast<size_t>(b)] = static_cast<char32_t>(b);
  return charset;
}

TEST(CodeFromTyped, TypedCharactersBecomeTheCodeEntrysBytes) {
  const plat::Charset utf8;
  struct Case {
    const char* label;
    std::string typed;
    plat::Charset charset;
    CodeProblem problem;
    Code code;
  };
  // Length counts characters, not bytes: k, C3 A9, 3, y, ! is six bytes but five characters, and
  // passes. Some literals are split because a hex escape would swallow a following hex digit such
  // as 3 or d.
  const std::vector<Case> cases = {
      {"ASCII", "k3y!Z", utf8, CodeProblem::none, {'k', '3', 'y', '!', 'Z', 0}},
      {"accented letter", "k\xC3\xA9" "3y!", utf8, CodeProblem::none, {'k', 0x82, '3', 'y', '!', 0}},
      {"glyphs", "\xE2\x98\xBA\xE2\x99\xA5\xC3\x9F\xCE\xA3\xC2\xA3", utf8, CodeProblem::none,
       {0x01, 0x03, 0xE1, 0xE4, 0x9C, 0}},
      {"Latin-1 byte", "k\xE9" "3y!", latin1(), CodeProblem::none, {'k', 0x82, '3', 'y', '!', 0}},
      {"Ctrl+A and Tab, as the code entry takes them", "\x01\tcde", utf8, CodeProblem::none,
       {0x01, 0x09, 'c', 'd', 'e', 0}},
      {"four", "abcd", utf8, CodeProblem::wrong_length, {}},
      {"six", "abcdef", utf8, CodeProblem::wrong_length, {}},
      {"six with a multibyte one", "abcd\xC3\xA9" "f", utf8, CodeProblem::wrong_length, {}},
      {"empty", "", utf8, CodeProblem::wrong_length, {}},
      {"no code page 437 glyph", "ab\xE2\x82\xAC" "de", utf8, CodeProblem::not_a_character, {}},
      {"Latin-1 byte without a glyph", "ab\xA4" "de", latin1(), CodeProblem::not_a_character, {}},
      {"cursor key", "ab\x1B[Ade", utf8, CodeProblem::not_a_character, {}},
      {"Backspace", "abcde\x7F", utf8, CodeProblem::not_a_character, {}},
      {"Esc", "abcd\x1B", utf8, CodeProblem::not_a_character, {}},
      {"Enter", "ab\rcd", utf8, CodeProblem::not_a_character, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Code code;
    // The filler shows that a refused code leaves six zeros written by the function itself, not
    // bytes that happened to be zero.
    code.fill(0x55);
    const std::vector<uint8_t> bytes(c.typed.begin(), c.typed.end());
    EXPECT_EQ(code_from_typed(bytes, c.charset, code), c.problem);
    EXPECT_EQ(code, c.code);
  }
}

// A pipe holding `text`, its writing end closed; the reading end.
int pipe_holding(const std::string& text) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // Nobody reads yet, so the text must fit the pipe's buffer or this would block; the longest here
  // is 1001 bytes. Closing the writing end then lets a reader see the end of input.
  EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  // The caller owns this descriptor and must close it.
  return fds[0];
}

TEST(ReadCode, TakesOneLineFromTheDescriptorAndNothingAfterIt) {
  // The carriage return goes with the line's end; counted as a sixth character, it would make the
  // code too long.
  const int fd = pipe_holding("k3y!Z\r\nthe rest\n");
  Code code{};
  EXPECT_EQ(read_code(fd, true, code), "");  // a descriptor is never asked twice
  EXPECT_EQ(code, (Code{'k', '3', 'y', '!', 'Z', 0}));
  char rest[16] = {};
  // Nine bytes are "the rest" and its newline. Reading ahead in blocks would have taken them from
  // the pipe, and this count would fall short.
  EXPECT_EQ(::read(fd, rest, sizeof rest), 9);
  EXPECT_STREQ(rest, "the rest\n");
  ::close(fd);

  const int last = pipe_holding("abcde");  // a last line without its end
  EXPECT_EQ(read_code(last, false, code), "");
  EXPECT_EQ(code, (Code{'a', 'b', 'c', 'd', 'e', 0}));
  ::close(last);
}

TEST(ReadCode, SaysWhyThereIsNoCode) {
  struct Case {
    const char* label;
    std::string text;
    std::string says;
  };
  // The first text stops before the descriptor's number, which differs from run to run.
  const std::vector<Case> cases = {
      {"nothing", "", "no code was given (file descriptor "},
      {"short", "abcd\n", "the code must be exactly 5 characters long"},
      {"a very long line", std::string(1000, 'a') + "\n", "the code must be exactly 5 characters long"},
      {"Esc", "abcd\x1B\n", "the code may hold only characters that code page 437 has"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int fd = pipe_holding(c.text);
    Code code;
    code.fill(0x55);
    EXPECT_NE(read_code(fd, false, code).find(c.says), std::string::npos);
    EXPECT_EQ(code, Code{});
    ::close(fd);
  }
  // Opening and closing yields a number that was just free. Nothing may open a descriptor before
  // the read below, or it could take that number.
  const int unused = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(unused, 0);
  ::close(unused);  // a number no descriptor has now
  Code code{};
  EXPECT_EQ(read_code(unused, false, code),
            "cannot read the code from file descriptor " + std::to_string(unused) + ": Bad file descriptor");
}

}  // namespace
}  // namespace quardel
