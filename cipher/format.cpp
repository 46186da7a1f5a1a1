// Key derivation, signature, check block and data transform of the encrypted
// file format.
#include "cipher/format.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string.h>

namespace cipher {

namespace {

// Appends the unsigned decimal text of `value` at `out`; returns its end.
char* append_decimal(char* out, char* end, unsigned value) {
  // std::to_chars adds no terminating zero and no padding, so callers give it enough room and take
  // care of the zero themselves.
  return std::to_chars(out, end, value).ptr;
}

// Writes to `into` the n bytes of `from` combined with as many pattern bytes,
// eight at a time (`into` may be `from` itself).
void xor_bytes(uint8_t* into, const uint8_t* from, const uint8_t* pattern, size_t n) {
  size_t k = 0;
  for (; k + sizeof(uint64_t) <= n; k += sizeof(uint64_t)) {
    uint64_t d = 0;
    uint64_t p = 0;
    // The words are loaded and stored with memcpy because the pointers need not be aligned. Both
    // are loaded before the store, which is what lets `into` be `from`.
    std::memcpy(&d, from + k, sizeof d);
    std::memcpy(&p, pattern + k, sizeof p);
    d ^= p;
    std::memcpy(into + k, &d, sizeof d);
  }
  for (; k < n; ++k) into[k] = static_cast<uint8_t>(from[k] ^ pattern[k]);
}

}  // namespace

// Code bytes 65, 66, 67, 68, 69 give the text "6566676869". Reduced modulo 2^32 that is
// 2271709573, whose low 16 bits are 35205, the number make_key_text() writes out.
int32_t cnvert(const uint8_t* code) {
  char buffer[20] = {};
  char* end = buffer;
  for (size_t k = 0; k < kCodeLen; ++k) {
    // Five bytes of at most three digits fill 15 of the 20 places, so the text cannot run out of
    // room.
    end = append_decimal(end, buffer + sizeof buffer, code[k]);
  }
  uint32_t value = 0;  // wraps modulo 2^32, as the digit text is read without a check
  for (const char* digit = buffer; digit != end; ++digit) {
    value = value * 10u + static_cast<uint32_t>(*digit - '0');
  }
  explicit_bzero(buffer, sizeof buffer);  // the digits spell out the code
  return static_cast<int32_t>(value);
}

void make_key_text(int32_t key, std::span<uint8_t, kKeyTextSize> offptr) {
  char text[kKeyTextSize] = {};
  // The cast limits the number to 65535, five digits at most, and the end passed here leaves the
  // last byte zero. Key 7 gives the character '7' and five zero bytes.
  append_decimal(text, text + kKeyTextSize - 1, static_cast<uint16_t>(key));
  std::memcpy(offptr.data(), text, kKeyTextSize);
  explicit_bzero(text, sizeof text);
}

void load_phrase(std::span<const uint8_t, kPhraseSize> check,
                 std::span<uint8_t, kPhraseSize> passwrd) {
  std::copy_n(check.begin(), kCheckBlockLen, passwrd.begin());
  passwrd[kCheckBlockLen] = 0;
}

void encipher_check_block(std::span<uint8_t, kPhraseSize> passwrd,
                          std::span<const uint8_t, kKeyTextSize> offptr) {
  // The index stays in 0 to 4, so the closing zero in offptr[5] is not used. Running this twice
  // with the same key text restores the buffer.
  for (size_t k = 0; k < kCheckBlockLen; ++k) passwrd[k] ^= offptr[k % kKeyTextUsed];
}

bool verify_check_block(std::span<const uint8_t> block,
                        std::span<const uint8_t, kPhraseSize> check,
                        std::span<const uint8_t, kKeyTextSize> offptr,
                        std::span<uint8_t, kPhraseSize> passwrd) {
  const size_t supplied = std::min(block.size(), kCheckBlockLen);
  std::copy_n(block.begin(), supplied, passwrd.begin());
  encipher_check_block(passwrd, offptr);
  passwrd[kCheckBlockLen] = 0;
  return std::equal(check.begin(), check.begin() + kCheckBlockLen, passwrd.begin());
}

bool signature_test(std::span<const uint8_t> first,
                    std::span<uint8_t, kSignatureLen + 1> control) {
  const size_t got = std::min(first.size(), kSignatureLen);
  std::copy_n(first.begin(), got, control.begin());
  // A short or empty `first` is closed early. As `crypt` has no zero among its five bytes, such a
  // text cannot compare equal.
  control[got] = 0;
  return std::strcmp(reinterpret_cast<const char*>(control.data()),
                     reinterpret_cast<const char*>(crypt)) == 0;
}

bool write_header(compress::ByteSink& out, std::span<const uint8_t, kPhraseSize> check,
                  std::span<const uint8_t, kKeyTextSize> offptr) {
  // Left unset because load_phrase() fills all 51 bytes, and the overload called here wipes them.
  uint8_t passwrd[kPhraseSize];
  return write_header(out, check, offptr, passwrd);
}

bool write_header(compress::ByteSink& out, std::span<const uint8_t, kPhraseSize> check,
                  std::span<const uint8_t, kKeyTextSize> offptr,
                  std::span<uint8_t, kPhraseSize> passwrd) {
  load_phrase(check, passwrd);
  encipher_check_block(passwrd, offptr);
  // If the signature cannot be written, the check block is not tried. The result is kept so that
  // the wipe below runs either way.
  const bool written = out.write(std::span(crypt, kSignatureLen)) &&
                       out.write(std::span(passwrd.data(), kCheckBlockLen));
  explicit_bzero(passwrd.data(), passwrd.size());  // the phrase combined with the key text
  return written;
}

HeaderResult read_header(compress::ByteSource& in, std::span<const uint8_t, kPhraseSize> check,
                         std::span<const uint8_t, kKeyTextSize> offptr) {
  uint8_t first[kSignatureLen];
  const long got = compress::read_full(in, first);
  if (got < 0) return HeaderResult::read_failed;
  uint8_t control[kSignatureLen + 1];
  // Only the bytes really read are passed on, since the rest of `first` is unset. A stream shorter
  // than a signature therefore counts as not encrypted.
  if (!signature_test(std::span(first, static_cast<size_t>(got)), control)) {
    return HeaderResult::not_encrypted;
  }
  uint8_t block[kCheckBlockLen];
  const long block_len = compress::read_full(in, block);
  if (block_len < 0) return HeaderResult::read_failed;
  // This must come before verify_check_block(), which is given the whole array and would otherwise
  // compare bytes the read never set.
  if (static_cast<size_t>(block_len) < kCheckBlockLen) return HeaderResult::damaged;  // cut inside it
  uint8_t passwrd[kPhraseSize];
  load_phrase(check, passwrd);
  const bool right = verify_check_block(block, check, offptr, passwrd);
  explicit_bzero(passwrd, sizeof passwrd);  // the deciphered phrase
  return right ? HeaderResult::ok : HeaderResult::wrong_code;
}

Transform::Transform(std::span<const uint8_t, kMutateLen> mutate,
                     std::span<const uint8_t, kKeyTextSize> offptr) {
  // 10000 is a multiple of 5, so table and key text start over together.
  for (size_t j = 0; j < kMutateLen; ++j) {
    pattern_[j] = static_cast<uint8_t>(mutate[j] ^ offptr[j % kKeyTextUsed]);
  }
}

// explicit_bzero is used because a plain memset of an object about to go may be optimized away.
Transform::~Transform() { explicit_bzero(pattern_.data(), pattern_.size()); }

void Transform::apply(std::span<uint8_t> data) { apply_copy(data, data); }

void Transform::apply_copy(std::span<const uint8_t> from, std::span<uint8_t> into) {
  size_t done = 0;
  while (done < from.size()) {
    // Each piece stops at the pattern's end. With j_ at 9998 and 10 bytes to do, the first pass
    // takes 2 and sets j_ to 0, the second takes 8 and leaves j_ at 8. As j_ stays below
    // kMutateLen, n is at least 1 and the loop ends.
    const size_t n = std::min(from.size() - done, kMutateLen - j_);
    xor_bytes(into.data() + done, from.data() + done, pattern_.data() + j_, n);
    done += n;
    j_ = (j_ + n) % kMutateLen;
  }
}

long TransformSource::read(std::span<uint8_t> buf) {
  const long got = inner_.read(buf);
  // Only the bytes received move the pattern position, so short reads keep data and pattern in
  // step. End of stream and errors pass through unchanged.
  if (got > 0) transform_.apply(buf.first(static_cast<size_t>(got)));
  return got;
}

}  // namespace cipher
