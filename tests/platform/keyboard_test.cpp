// The keyboard decoder: terminal byte sequences to PC key codes, whole and
// split, with the escape timeout, Alt keys, UTF-8 and unknown sequences.
#include "platform/keyboard.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/keycodes.h"

namespace {

using plat::KeyDecoder;
namespace keys = plat::keys;

// Feeds terminal byte strings to KeyDecoder and compares the key codes it queues with the expected
// ones. The table of finished sequences serves three tests: fed whole, fed one byte at a time, and
// checked for leftovers. Input that stops midway has cases of its own, in which timeout() must
// settle what the decoder still holds. A caller feeds bytes, takes keys until none is left, and
// calls timeout() when nothing more arrives; characters that give no key are counted apart and
// fetched with take_refused().
struct Case {
  const char* name;
  // A hex escape swallows every hex digit after it, so a case such as "\x1b" "1" is written as two
  // literals; joined, the digit would become part of the escape.
  std::string bytes;
  // For plain keys the high byte is the PC scan code and the low byte the character: 0x1E61 is
  // scan code 1E with 'a' (61). Keys without a character have a low byte of 0, and characters from
  // UTF-8 a high byte of 0. An empty list means the bytes give no key at all.
  std::vector<uint16_t> expected;
};

// Empties the decoder's queue, so a later call returns only keys decoded since.
std::vector<uint16_t> drain(KeyDecoder& d) {
  std::vector<uint16_t> out;
  while (auto k = d.next_key()) out.push_back(*k);
  return out;
}

// Does not call timeout(), so bytes the decoder still holds at the end are missing from the
// result.
std::vector<uint16_t> decode_whole(const std::string& bytes) {
  KeyDecoder d;
  d.feed(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return drain(d);
}

// Drains after each byte, so a key given out too early shows up as an extra one. For "\x1b[A" the
// first two bytes must yield nothing and the third the Up key.
std::vector<uint16_t> decode_one_byte_at_a_time(const std::string& bytes) {
  KeyDecoder d;
  std::vector<uint16_t> out;
  for (char c : bytes) {
    // char may be signed, so a byte such as 0xC3 can be negative here; the cast restores its value
    // of 0 to 255.
    d.feed(static_cast<uint8_t>(c));
    for (uint16_t k : drain(d)) out.push_back(k);
  }
  return out;
}

// Sequences that end cleanly, so no timeout is needed to finish them.
const Case kComplete[] = {
    // Plain characters and controls.
    {"letter", "a", {0x1E61}},
    {"shifted letter", "A", {0x1E41}},
    {"digit", "1", {0x0231}},
    {"space", " ", {keys::kSpace}},
    {"enter CR", "\r", {keys::kEnter}},
    {"line feed is ctrl+j, not enter", "\n", {0x240A}},
    {"bell is ctrl+g", "\x07", {0x2207}},
    {"backspace DEL", "\x7f", {keys::kBackspace}},
    {"backspace BS", "\b", {keys::kBackspace}},
    {"tab", "\t", {keys::kTab}},
    {"ctrl+a", "\x01", {0x1E01}},
    {"ctrl+c", "\x03", {0x2E03}},
    {"ctrl+z", "\x1a", {0x2C1A}},
    // xterm CSI and SS3 forms.
    {"up CSI", "\x1b[A", {keys::kUp}},
    {"down CSI", "\x1b[B", {keys::kDown}},
    {"right CSI", "\x1b[C", {keys::kRight}},
    {"left CSI", "\x1b[D", {keys::kLeft}},
    {"home CSI", "\x1b[H", {keys::kHome}},
    {"end CSI", "\x1b[F", {keys::kEnd}},
    {"up SS3", "\x1bOA", {keys::kUp}},
    {"left SS3", "\x1bOD", {keys::kLeft}},
    {"home SS3", "\x1bOH", {keys::kHome}},
    {"end SS3", "\x1bOF", {keys::kEnd}},
    {"F1 SS3", "\x1bOP", {keys::kF1}},
    {"F4 SS3", "\x1bOS", {0x3E00}},
    // The "~" forms of VT220, xterm, tmux/screen and the Linux console.
    {"home 1~", "\x1b[1~", {keys::kHome}},
    {"insert", "\x1b[2~", {keys::kInsert}},
    {"delete", "\x1b[3~", {keys::kDelete}},
    {"end 4~", "\x1b[4~", {keys::kEnd}},
    {"page up", "\x1b[5~", {keys::kPageUp}},
    {"page down", "\x1b[6~", {keys::kPageDown}},
    {"home rxvt 7~", "\x1b[7~", {keys::kHome}},
    {"end rxvt 8~", "\x1b[8~", {keys::kEnd}},
    {"F1 11~", "\x1b[11~", {keys::kF1}},
    {"F5 15~", "\x1b[15~", {0x3F00}},
    {"F6 17~", "\x1b[17~", {0x4000}},
    {"F10 21~", "\x1b[21~", {keys::kF10}},
    {"F11 23~", "\x1b[23~", {keys::kF11}},
    {"F12 24~", "\x1b[24~", {keys::kF12}},
    {"linux F1", "\x1b[[A", {keys::kF1}},
    {"linux F5", "\x1b[[E", {0x3F00}},
    // Modifier parameters give the PC's Shift, Ctrl and Alt codes.
    {"shift+F1", "\x1b[1;2P", {0x5400}},
    {"ctrl+F10", "\x1b[21;5~", {0x6700}},
    {"alt+F10", "\x1b[21;3~", {0x7100}},
    {"shift+F12", "\x1b[24;2~", {0x8800}},
    {"ctrl+left", "\x1b[1;5D", {0x7300}},
    {"ctrl+right", "\x1b[1;5C", {0x7400}},
    {"ctrl+home", "\x1b[1;5H", {0x7700}},
    {"ctrl+page down", "\x1b[6;5~", {0x7600}},
    {"alt+up", "\x1b[1;3A", {0x9800}},
    {"alt outranks ctrl", "\x1b[1;7B", {0xA000}},
    {"shift+up is up", "\x1b[1;2A", {keys::kUp}},
    {"shift+delete is delete", "\x1b[3;2~", {keys::kDelete}},
    {"ctrl+up SS3 modifier", "\x1bO5A", {0x8D00}},
    {"rxvt ctrl+insert", "\x1b[2^", {0x9200}},
    {"rxvt shift+F1", "\x1b[11$", {0x5400}},
    {"rxvt ctrl+left", "\x1bOd", {0x7300}},
    {"shift+tab", "\x1b[Z", {0x0F00}},
    // Esc then a key is Alt with it, never Esc and the key.
    {"alt+n", "\x1bn", {0x3100}},
    {"alt+N", "\x1bN", {0x3100}},
    {"alt+1", "\x1b" "1", {0x7800}},
    {"alt+0", "\x1b" "0", {0x8100}},
    {"alt+x", "\x1bx", {0x2D00}},
    {"alt+backspace", "\x1b\x7f", {0x0E00}},
    {"alt+enter", "\x1b\r", {0x1C00}},
    {"esc then line feed is esc and ctrl+j", "\x1b\n", {keys::kEscape, 0x240A}},
    {"esc esc then up", "\x1b\x1b[A", {keys::kEscape, keys::kUp}},
    // UTF-8 characters arrive as their code-page-437 byte.
    {"e acute", "\xc3\xa9", {0x0082}},
    {"u umlaut", "\xc3\xbc", {0x0081}},
    {"pound", "\xc2\xa3", {0x009C}},
    {"box corner", "\xe2\x94\x8c", {0x00DA}},
    {"alpha", "\xce\xb1", {0x00E0}},
    {"euro has no byte", "\xe2\x82\xac", {}},
    {"emoji has no byte", "\xf0\x9f\x98\x80", {}},
    {"overlong slash dropped", "\xe0\x80\xaf", {}},
    {"surrogate dropped", "\xed\xa0\x80", {}},
    {"stray continuation dropped", "\x80" "a", {0x1E61}},
    {"cut character then letter", "\xc3" "a", {0x1E61}},
    {"invalid lead dropped", "\xff\xc0\xc1" "b", {0x3062}},
    // Unknown sequences are swallowed whole.
    {"unknown tilde number", "\x1b[99~x", {0x2D78}},
    {"unknown CSI letter", "\x1b[1;5Xx", {0x2D78}},
    {"private marker", "\x1b[?1;2cx", {0x2D78}},
    {"mouse SGR report", "\x1b[<0;10;5Mx", {0x2D78}},
    {"colon sub-params", "\x1b[1:5Ax", {0x2D78}},
    {"too many params", "\x1b[1;2;3~x", {0x2D78}},
    {"unknown SS3", "\x1bOzx", {0x2D78}},
    {"unknown linux", "\x1b[[Zx", {0x2D78}},
    {"very long sequence", "\x1b[" + std::string(200, '1') + "~x", {0x2D78}},
    {"very long SS3", "\x1bO" + std::string(200, '5') + "Ax", {0x2D78}},
    {"control cuts a CSI short", "\x1b[1\r", {keys::kEnter}},
    {"esc restarts a CSI", "\x1b[1\x1b[B", {keys::kDown}},
    // Several keys in one read.
    {"burst", "ab\x1b[A\r\xc3\xa9\x1b[21~", {0x1E61, 0x3062, keys::kUp, keys::kEnter, 0x0082, keys::kF10}},
};

TEST(KeyDecoder, DecodesCompleteSequences) {
  for (const Case& c : kComplete) {
    // EXPECT lets the loop go on after a mismatch, so one run names every case that fails.
    EXPECT_EQ(decode_whole(c.bytes), c.expected) << c.name;
  }
}

TEST(KeyDecoder, SplitAcrossFeedsOneByteAtATimeGivesTheSameKeys) {
  for (const Case& c : kComplete) {
    EXPECT_EQ(decode_one_byte_at_a_time(c.bytes), c.expected) << c.name;
  }
}

TEST(KeyDecoder, CompleteSequencesLeaveNothingPending) {
  for (const Case& c : kComplete) {
    KeyDecoder d;
    d.feed(std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
    // The keys have not been taken out yet, so pending() must speak only of unfinished bytes, not
    // of keys waiting in the queue.
    EXPECT_FALSE(d.pending()) << c.name;
  }
}

// What is held when the timeout passes.
TEST(KeyDecoder, TimeoutSettlesWhatIsHeld) {
  // What counts is how far the sequence got. Esc and "[" alone can still be Alt with that key,
  // giving 0x1A00, but once a parameter follows, as in "\x1b[1;", it can only be a cut sequence
  // and is dropped.
  const Case cases[] = {
      {"lone esc", "\x1b", {keys::kEscape}},
      {"esc [ is alt+[", "\x1b[", {0x1A00}},
      {"esc O is alt+O", "\x1bO", {0x1800}},
      {"cut CSI dropped", "\x1b[1;", {}},
      {"cut SS3 dropped", "\x1bO5", {}},
      {"cut linux dropped", "\x1b[[", {}},
      {"cut UTF-8 dropped", "\xe2\x94", {}},
      {"esc after a key", "a\x1b", {0x1E61, keys::kEscape}},
  };
  for (const Case& c : cases) {
    KeyDecoder d;
    d.feed(std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
    // Checked before the timeout, to prove that the case really leaves something held. In the last
    // case only the Esc is; the 'a' before it is already a key.
    EXPECT_TRUE(d.pending()) << c.name;
    d.timeout();
    EXPECT_FALSE(d.pending()) << c.name;
    EXPECT_EQ(drain(d), c.expected) << c.name;
  }
}

TEST(KeyDecoder, LoneEscIsHeldUntilTheTimeout) {
  KeyDecoder d;
  d.feed(0x1B);
  // Esc may be the start of a longer sequence, so no key is offered yet and pending() tells the
  // caller to wait.
  EXPECT_FALSE(d.has_key());
  EXPECT_TRUE(d.pending());
  d.timeout();
  EXPECT_EQ(d.next_key(), keys::kEscape);
  // Two Esc presses a timeout apart are two Escape keys, and the decoder
  // goes on with ordinary keys afterwards.
  d.feed(0x1B);
  d.timeout();
  // If the Esc were still held, this would come out as Alt+Q. The plain 0x1071 shows that the
  // timeout really let go of it.
  d.feed('q');
  EXPECT_EQ(drain(d), (std::vector<uint16_t>{keys::kEscape, 0x1071}));
}

TEST(KeyDecoder, TimeoutWithNothingHeldDoesNothing) {
  KeyDecoder d;
  d.timeout();
  EXPECT_FALSE(d.has_key());
  d.feed('a');
  // The 'a' was complete at once, so this timeout must neither drop it nor add a second key.
  d.timeout();
  EXPECT_EQ(drain(d), std::vector<uint16_t>{0x1E61});
}

TEST(KeyDecoder, EveryByteValueAloneLeavesTheDecoderUsable) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int b = 0; b < 256; ++b) {
    KeyDecoder d;
    d.feed(static_cast<uint8_t>(b));
    // Settles the bytes that begin something longer, such as 0x1B or the lead byte of a UTF-8
    // character, so that the arrow sequence below starts afresh.
    d.timeout();
    (void)drain(d);
    // The length of 3 leaves out the literal's closing zero byte.
    d.feed(std::span(reinterpret_cast<const uint8_t*>("\x1b[A"), 3));
    EXPECT_EQ(drain(d), std::vector<uint16_t>{keys::kUp}) << "after byte " << b;
  }
}

// Characters that code page 437 cannot show are refused, and counted so that
// the terminal can ring the bell for each.
TEST(KeyDecoder, CountsRefusedCharactersOnce) {
  KeyDecoder d;
  const std::string bytes = "\xe2\x82\xac" "a" "\xf0\x9f\x98\x80";  // euro, a, emoji
  d.feed(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_EQ(drain(d), std::vector<uint16_t>{0x1E61});
  // Each refused character counts once, however many bytes it had: three for the euro and four for
  // the emoji make 2, not 7.
  EXPECT_EQ(d.take_refused(), 2);
  // Taking the count also sets it back to zero.
  EXPECT_EQ(d.take_refused(), 0);
}

// A single-byte character set (here ISO 8859-1 and one where 0xA4 is the
// euro sign, as in ISO 8859-15) decodes each byte by its own table.
TEST(KeyDecoder, SingleByteCharsetDecodesByItsTable) {
  plat::Charset latin1{false, {}};
  // From 0xA0 up, ISO 8859-1 bytes equal their Unicode code points, so the index is also the
  // value. Entries below stay zero, which makes 0x85 a refused byte, while the ASCII "b" after it
  // still decodes although its entry is zero too.
  for (int b = 0xA0; b < 256; ++b) latin1.single_byte[static_cast<size_t>(b)] = static_cast<char32_t>(b);
  plat::Charset latin9 = latin1;
  // Changes the copy alone, so the same byte 0xA4 means the currency sign in one set and the euro
  // in the other.
  latin9.single_byte[0xA4] = U'\u20AC';
  struct SingleByteCase {
    const char* name;
    // Points at the tables above, which outlive the cases.
    const plat::Charset* charset;
    std::string bytes;
    std::vector<uint16_t> expected;
    int refused;
  };
  // A byte goes through two steps, first to Unicode by the table and then to code page 437: 0xFC
  // becomes U+00FC and then 0x81. Both meanings of 0xA4 pass the first step and fail the second,
  // so each is refused once.
  const SingleByteCase cases[] = {
      {"u umlaut", &latin1, "\xfc", {0x0081}, 0},
      {"e acute then up", &latin1, "\xe9\x1b[A", {0x0082, keys::kUp}, 0},
      {"pound", &latin1, "\xa3", {0x009C}, 0},
      {"currency sign has no byte", &latin1, "\xa4", {}, 1},
      {"euro has no byte", &latin9, "\xa4", {}, 1},
      {"byte outside the set", &latin1, "\x85" "b", {0x3062}, 1},
      {"alt with a character is the character", &latin1, "\x1b\xfc", {0x0081}, 0},
  };
  for (const SingleByteCase& c : cases) {
    KeyDecoder d;
    // Set before the first byte, since a new decoder reads UTF-8, where 0xFC alone is no
    // character.
    d.use_charset(*c.charset);
    d.feed(std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
    EXPECT_EQ(drain(d), c.expected) << c.name;
    EXPECT_EQ(d.take_refused(), c.refused) << c.name;
  }
}

TEST(EscapeDelay, TakesEscdelayMillisecondsOrTheDefault) {
  EXPECT_EQ(plat::escape_delay_ms("25"), 25);
  // Zero is a valid delay and must not be taken for a missing value.
  EXPECT_EQ(plat::escape_delay_ms("0"), 0);
  EXPECT_EQ(plat::escape_delay_ms("1000"), 1000);
  // The whole string has to be a number in range. "100ms" has text after its digits, " 50" a
  // leading space that strtol would skip, and 99999 is well formed but too large.
  for (const char* bad : {"", "-5", "abc", "100ms", "99999", " 50"}) {
    EXPECT_EQ(plat::escape_delay_ms(bad), plat::kDefaultEscapeDelayMs) << '"' << bad << '"';
  }
  // A null pointer is what getenv returns for a variable that is not set.
  EXPECT_EQ(plat::escape_delay_ms(nullptr), plat::kDefaultEscapeDelayMs);
}

}  // namespace
