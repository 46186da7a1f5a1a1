// The keyboard decoder's state machine and its tables of terminal sequences
// and PC key codes.
#include "platform/keyboard.h"

#include <langinfo.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <cwchar>

#include "platform/cp437.h"
#include "platform/keycodes.h"

namespace plat {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr size_t kMaxParams = 16;  // longer sequences are no key of ours

// An extended key as the PC reports it alone and with Shift, Ctrl or Alt.
struct ExtendedKey {
  uint16_t plain, shift, ctrl, alt;
};

enum Ext : int {
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
  kHome, kUp, kPageUp, kLeft, kRight, kEnd, kDown, kPageDown, kInsert, kDelete,
};

constexpr std::array<ExtendedKey, 22> kExtended = {{
    {0x3B00, 0x5400, 0x5E00, 0x6800},  // F1
    {0x3C00, 0x5500, 0x5F00, 0x6900},  // F2
    {0x3D00, 0x5600, 0x6000, 0x6A00},  // F3
    {0x3E00, 0x5700, 0x6100, 0x6B00},  // F4
    {0x3F00, 0x5800, 0x6200, 0x6C00},  // F5
    {0x4000, 0x5900, 0x6300, 0x6D00},  // F6
    {0x4100, 0x5A00, 0x6400, 0x6E00},  // F7
    {0x4200, 0x5B00, 0x6500, 0x6F00},  // F8
    {0x4300, 0x5C00, 0x6600, 0x7000},  // F9
    {0x4400, 0x5D00, 0x6700, 0x7100},  // F10
    {0x8500, 0x8700, 0x8900, 0x8B00},  // F11
    {0x8600, 0x8800, 0x8A00, 0x8C00},  // F12
    {0x4700, 0x4700, 0x7700, 0x9700},  // Home
    {0x4800, 0x4800, 0x8D00, 0x9800},  // Up
    {0x4900, 0x4900, 0x8400, 0x9900},  // Page Up
    {0x4B00, 0x4B00, 0x7300, 0x9B00},  // Left
    {0x4D00, 0x4D00, 0x7400, 0x9D00},  // Right
    {0x4F00, 0x4F00, 0x7500, 0x9F00},  // End
    {0x5000, 0x5000, 0x9100, 0xA000},  // Down
    {0x5100, 0x5100, 0x7600, 0xA100},  // Page Down
    {0x5200, 0x5200, 0x9200, 0xA200},  // Insert
    {0x5300, 0x5300, 0x9300, 0xA300},  // Delete
}};

// xterm's modifier parameter is 1 plus a bit set: 1 Shift, 2 Alt, 4 Ctrl,
// 8 Meta. Alt outranks Ctrl, which outranks Shift, as on the PC.
constexpr int kShiftBit = 1, kAltBit = 2, kCtrlBit = 4, kMetaBit = 8;

uint16_t with_modifiers(int ext, int modifier_bits) {
  const ExtendedKey& k = kExtended[static_cast<size_t>(ext)];
  if (modifier_bits & (kAltBit | kMetaBit)) return k.alt;
  if (modifier_bits & kCtrlBit) return k.ctrl;
  if (modifier_bits & kShiftBit) return k.shift;
  return k.plain;
}

// The key a final letter names in the CSI and SS3 forms, or -1.
int ext_for_letter(char final_byte) {
  switch (final_byte) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': return kF1;
    case 'Q': return kF2;
    case 'R': return kF3;
    case 'S': return kF4;
    default: return -1;
  }
}

// The key a number names in the "~" form (VT220, xterm, Linux console, rxvt), or -1.
int ext_for_number(int n) {
  switch (n) {
    case 1: case 7: return kHome;
    case 2: return kInsert;
    case 3: return kDelete;
    case 4: case 8: return kEnd;
    case 5: return kPageUp;
    case 6: return kPageDown;
    case 11: case 12: case 13: case 14: case 15: return kF1 + (n - 11);
    case 17: case 18: case 19: case 20: case 21: return kF6 + (n - 17);
    case 23: return kF11;
    case 24: return kF12;
    default: return -1;
  }
}

// Up to two numbers separated by ';' (an empty one is -1, which the caller
// reads as its default); nothing when the parameters hold anything else.
struct Params {
  int count = 0;
  std::array<int, 2> value{};
};

std::optional<Params> parse_params(const std::string& text) {
  Params p;
  if (text.empty()) return p;
  int current = -1;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      current = (current < 0 ? 0 : current) * 10 + (c - '0');
      if (current > 9999) return std::nullopt;
    } else if (c == ';') {
      if (p.count == 2) return std::nullopt;
      p.value[static_cast<size_t>(p.count++)] = current;
      current = -1;
    } else {
      return std::nullopt;
    }
  }
  if (p.count == 2) return std::nullopt;
  p.value[static_cast<size_t>(p.count++)] = current;
  return p;
}

int modifier_bits(int parameter) { return parameter > 1 ? parameter - 1 : 0; }

// Characters that no US key types directly but Ctrl with one does.
uint16_t control_key(uint8_t byte) {
  switch (byte) {
    case 0x00: return 0x0300;  // Ctrl+@
    case 0x1C: return 0x2B1C;  // Ctrl+Backslash
    case 0x1D: return 0x1B1D;  // Ctrl+]
    case 0x1E: return 0x071E;  // Ctrl+^
    case 0x1F: return 0x0C1F;  // Ctrl+_
    default: return keys::key_for_char(byte);
  }
}

bool is_final(uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }
bool is_param_or_intermediate(uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }

}  // namespace

int escape_delay_ms(const char* escdelay) {
  if (escdelay == nullptr) return kDefaultEscapeDelayMs;
  const char* end = escdelay + std::strlen(escdelay);
  int value = -1;
  const auto [stop, error] = std::from_chars(escdelay, end, value);
  if (error != std::errc{} || stop != end || escdelay == end || value < 0 || value > 10000) {
    return kDefaultEscapeDelayMs;
  }
  return value;
}

Charset locale_charset() {
  Charset charset;
  charset.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (charset.utf8) return charset;
  for (int b = 0x80; b < 256; ++b) {
    const wint_t c = std::btowc(b);
    charset.single_byte[static_cast<size_t>(b)] = c == WEOF ? 0 : static_cast<char32_t>(c);
  }
  return charset;
}

void KeyDecoder::feed(std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) feed(b);
}

void KeyDecoder::feed(uint8_t byte) {
  switch (state_) {
    case State::kGround: feed_ground(byte); break;
    case State::kEscape: feed_escape(byte); break;
    case State::kCsi: feed_csi(byte); break;
    case State::kSs3: feed_ss3(byte); break;
    case State::kLinuxFunction: feed_linux_function(byte); break;
    case State::kUtf8: feed_utf8(byte); break;
  }
}

void KeyDecoder::timeout() {
  switch (state_) {
    case State::kEscape: push(keys::kEscape); break;
    case State::kCsi:
      if (params_.empty()) push(keys::alt_key_for('['));
      break;
    case State::kSs3:
      if (params_.empty()) push(keys::alt_key_for('O'));
      break;
    default: break;  // an unfinished sequence or character is dropped
  }
  reset();
}

std::optional<uint16_t> KeyDecoder::next_key() {
  if (keys_.empty()) return std::nullopt;
  const uint16_t key = keys_.front();
  keys_.pop_front();
  return key;
}

void KeyDecoder::discard_all_but(uint16_t key) {
  const bool kept = std::find(keys_.begin(), keys_.end(), key) != keys_.end();
  keys_.clear();
  if (kept) keys_.push_back(key);
}

void KeyDecoder::feed_ground(uint8_t byte) {
  switch (byte) {
    case kEsc: state_ = State::kEscape; return;
    case 0x0D: push(keys::kEnter); return;
    case 0x7F: case 0x08: push(keys::kBackspace); return;
    case 0x09: push(keys::kTab); return;
    default: break;
  }
  if (byte < 0x80) {
    push(control_key(byte));
  } else if (charset_.utf8) {
    start_utf8(byte);
  } else if (const char32_t c = charset_.single_byte[byte]; c != 0) {
    take_character(c);
  } else {
    ++refused_;
  }
}

// A typed character: its code-page-437 byte as the key, or refused.
void KeyDecoder::take_character(char32_t code_point) {
  if (auto byte437 = cp437::from_unicode(code_point)) {
    push(*byte437);
  } else {
    ++refused_;
  }
}

// Esc then a key within the timeout is Alt with that key.
void KeyDecoder::feed_escape(uint8_t byte) {
  if (byte == '[') {
    state_ = State::kCsi;
  } else if (byte == 'O') {
    state_ = State::kSs3;
  } else if (byte == kEsc) {
    push(keys::kEscape);  // the second Esc may start a sequence of its own
  } else if (byte >= 0x20 && byte <= 0x7E) {
    push(keys::alt_key_for(byte));
    reset();
  } else if (byte == 0x7F || byte == 0x08) {
    push(keys::extended(0x0E));  // Alt+Backspace
    reset();
  } else if (byte == 0x0D) {
    push(keys::extended(0x1C));  // Alt+Enter
    reset();
  } else if (byte >= 0x80) {
    reset();  // Alt with a character the PC has no Alt code for: the character
    feed_ground(byte);
  } else {
    push(keys::kEscape);
    reset();
    feed_ground(byte);
  }
}

void KeyDecoder::feed_csi(uint8_t byte) {
  if (params_.empty() && !overlong_ && byte == '[') {
    state_ = State::kLinuxFunction;  // the Linux console's F1-F5: Esc [ [ A-E
  } else if (byte == '$' && !params_.empty() && params_.back() >= '0' && params_.back() <= '9') {
    finish_sequence('$');  // rxvt closes Shift with a number by '$'
  } else if (is_param_or_intermediate(byte)) {
    if (params_.size() < kMaxParams) {
      params_.push_back(static_cast<char>(byte));
    } else {
      overlong_ = true;
    }
  } else if (is_final(byte)) {
    finish_sequence(static_cast<char>(byte));
  } else {
    // A control or non-ASCII byte cuts the sequence short; the byte is a key.
    reset();
    feed_ground(byte);
  }
}

void KeyDecoder::feed_ss3(uint8_t byte) {
  if (byte >= '0' && byte <= '9') {
    if (params_.size() < kMaxParams) {
      params_.push_back(static_cast<char>(byte));
    } else {
      overlong_ = true;
    }
  } else if (is_final(byte)) {
    const int ext = ext_for_letter(static_cast<char>(byte));
    const auto p = overlong_ ? std::nullopt : parse_params(params_);
    if (ext >= 0 && p) push(with_modifiers(ext, modifier_bits(p->value[0])));
    if (byte >= 'a' && byte <= 'd') {  // rxvt: Ctrl with a cursor key
      push(with_modifiers(ext_for_letter(static_cast<char>(byte - 'a' + 'A')), kCtrlBit));
    }
    reset();
  } else {
    reset();
    feed_ground(byte);
  }
}

void KeyDecoder::feed_linux_function(uint8_t byte) {
  if (byte >= 'A' && byte <= 'E') {
    push(kExtended[static_cast<size_t>(kF1 + (byte - 'A'))].plain);
    reset();
  } else if (is_final(byte)) {
    reset();
  } else {
    reset();
    feed_ground(byte);
  }
}

void KeyDecoder::start_utf8(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) {
    utf8_needed_ = 1;
    code_point_ = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    utf8_needed_ = 2;
    code_point_ = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    utf8_needed_ = 3;
    code_point_ = lead & 0x07u;
  } else {
    return;  // a stray continuation byte or an invalid lead is dropped
  }
  utf8_lead_ = lead;
  state_ = State::kUtf8;
}

void KeyDecoder::feed_utf8(uint8_t byte) {
  if ((byte & 0xC0) != 0x80) {
    reset();  // the unfinished character is dropped; this byte starts afresh
    feed_ground(byte);
    return;
  }
  code_point_ = code_point_ << 6 | (byte & 0x3Fu);
  if (--utf8_needed_ > 0) return;
  static constexpr char32_t kShortest[] = {0, 0x80, 0x800, 0x10000};
  const int length = utf8_lead_ >= 0xF0 ? 3 : utf8_lead_ >= 0xE0 ? 2 : 1;
  const bool valid = code_point_ >= kShortest[length] && code_point_ <= 0x10FFFF &&
                     (code_point_ < 0xD800 || code_point_ > 0xDFFF);
  const char32_t code_point = code_point_;
  reset();
  if (valid) take_character(code_point);
}

// The CSI forms: a letter (cursor keys, Home, End, F1-F4, Shift+Tab) or a
// number closed by '~' (or rxvt's '^' Ctrl, '$' Shift, '@' Ctrl+Shift).
void KeyDecoder::finish_sequence(char final_byte) {
  const auto p = overlong_ ? std::nullopt : parse_params(params_);
  reset();
  if (!p) return;
  const auto param = [&](int i, int fallback) {
    return i < p->count && p->value[static_cast<size_t>(i)] >= 0 ? p->value[static_cast<size_t>(i)]
                                                                 : fallback;
  };
  if (final_byte == 'Z') {
    push(keys::extended(0x0F));  // Shift+Tab
    return;
  }
  if (final_byte >= 'a' && final_byte <= 'd') {  // rxvt: Shift with a cursor key
    push(with_modifiers(ext_for_letter(static_cast<char>(final_byte - 'a' + 'A')), kShiftBit));
    return;
  }
  if (const int ext = ext_for_letter(final_byte); ext >= 0) {
    push(with_modifiers(ext, modifier_bits(p->count >= 2 ? param(1, 1) : param(0, 1))));
    return;
  }
  int extra = 0;
  switch (final_byte) {
    case '~': break;
    case '^': extra = kCtrlBit; break;
    case '$': extra = kShiftBit; break;
    case '@': extra = kCtrlBit | kShiftBit; break;
    default: return;  // unknown: swallowed
  }
  if (const int ext = ext_for_number(param(0, 0)); ext >= 0) {
    push(with_modifiers(ext, modifier_bits(param(1, 1)) | extra));
  }
}

void KeyDecoder::push(uint16_t key) { keys_.push_back(key); }

void KeyDecoder::reset() {
  state_ = State::kGround;
  params_.clear();
  overlong_ = false;
  utf8_needed_ = 0;
  code_point_ = 0;
}

}  // namespace plat
