// The encrypted file format: the key number and key text from the code, the
// file signature `crypt`, the check block, the signature test and the data
// transform that enciphers and deciphers the container. The byte layout:
// docs/FORMAT.md, "Encrypted file". Whether a file on disk is encrypted, in
// either format, is cipher/either_file.h's format_of_file().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "compress/stream.h"

namespace cipher {

// Sizes of the format (docs/FORMAT.md, "Encrypted file" and "Key text").
inline constexpr size_t kCodeLen = 5;         // characters of a code
inline constexpr size_t kKeyTextSize = 6;     // `offptr`: up to 5 digits and a zero
inline constexpr size_t kKeyTextUsed = 5;     // T[0..4], taken in turn
inline constexpr size_t kSignatureLen = 5;    // bytes of the file signature
inline constexpr size_t kCheckBlockLen = 50;  // bytes of the check block
inline constexpr size_t kPhraseSize = 51;     // `check` and `passwrd`: 50 bytes and a zero
inline constexpr size_t kMutateLen = 10000;   // bytes of the mutation table
inline constexpr size_t kHeaderLen = kSignatureLen + kCheckBlockLen;  // data starts here

// The file signature every encrypted file begins with, zero-terminated
// (docs/FORMAT.md, "Encrypted file").
inline constexpr uint8_t crypt[kSignatureLen + 1] = {0x3A, 0x2D, 0x28, 0x1A, 0x40, 0x00};

// Writes the five code bytes as unsigned decimal numbers one after another
// and reads that digit text back as a number, value * 10 + digit, in a 32-bit
// value that wraps. Its low 16 bits, taken as unsigned, are the key number.
[[nodiscard]] int32_t cnvert(const uint8_t* code);

// Writes the key text into `offptr`: the low 16 bits of `key` in decimal
// ("%u"), its terminating zero, and zeros in the positions after it, so that
// T[0..4] are the same on every run with the same code.
void make_key_text(int32_t key, std::span<uint8_t, kKeyTextSize> offptr);

// Fills the work buffer `passwrd` with all 50 stored phrase bytes, zero bytes
// included, and a closing zero. Every check block is built and verified from
// this full phrase, so a phrase with a zero byte among its random bytes still
// has all 50 positions checked.
void load_phrase(std::span<const uint8_t, kPhraseSize> check,
                 std::span<uint8_t, kPhraseSize> passwrd);

// Combines passwrd[0..49] in place with the key text, P[k] ^= T[k mod 5]
// (docs/FORMAT.md, "Check block"):
// a loaded phrase becomes the check block, and a check block read from a file
// becomes the phrase again.
void encipher_check_block(std::span<uint8_t, kPhraseSize> passwrd,
                          std::span<const uint8_t, kKeyTextSize> offptr);

// Verifies the check block `block` (the up to 50 bytes the file holds after
// its signature) against the stored phrase. `passwrd` must hold the loaded
// phrase; positions the file does not supply keep the phrase's own bytes and
// are deciphered like the rest. Returns whether all 50 deciphered bytes equal
// the stored phrase's 50 bytes.
[[nodiscard]] bool verify_check_block(std::span<const uint8_t> block,
                                      std::span<const uint8_t, kPhraseSize> check,
                                      std::span<const uint8_t, kKeyTextSize> offptr,
                                      std::span<uint8_t, kPhraseSize> passwrd);

// Copies at most the first five bytes of `first` into the signature buffer
// `control`, closes them with a zero and compares that text with `crypt`.
// True exactly when `first` begins with the five signature bytes.
[[nodiscard]] bool signature_test(std::span<const uint8_t> first,
                                  std::span<uint8_t, kSignatureLen + 1> control);

// Writes the signature and the check block built from `check` and `offptr`.
[[nodiscard]] bool write_header(compress::ByteSink& out,
                                std::span<const uint8_t, kPhraseSize> check,
                                std::span<const uint8_t, kKeyTextSize> offptr);
// The same, building the check block in the work buffer `passwrd`, which
// holds only zeros afterwards, whether the writes went through or not.
[[nodiscard]] bool write_header(compress::ByteSink& out,
                                std::span<const uint8_t, kPhraseSize> check,
                                std::span<const uint8_t, kKeyTextSize> offptr,
                                std::span<uint8_t, kPhraseSize> passwrd);

enum class HeaderResult { ok, not_encrypted, wrong_code, damaged, read_failed };

// Reads the signature and the check block from the start of `in` and tests
// both; on ok, `in` stands at the first data byte. A stream that ends inside
// the check block is damaged: what is missing cannot say whether the code
// was right.
[[nodiscard]] HeaderResult read_header(compress::ByteSource& in,
                                       std::span<const uint8_t, kPhraseSize> check,
                                       std::span<const uint8_t, kKeyTextSize> offptr);

// The data transform (docs/FORMAT.md, "Data transform"): data byte k
// becomes D[k] ^ M[k mod 10000] ^ T[k mod 5],
// the same step for enciphering and deciphering. Works on blocks of any size
// with the counters running on across calls; holds the 10000-byte combined
// pattern and nothing else.
class Transform {
 public:
  Transform(std::span<const uint8_t, kMutateLen> mutate,
            std::span<const uint8_t, kKeyTextSize> offptr);
  // Clears the pattern, which is derived from the key text.
  ~Transform();
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;
  // Combines `data` in place with the pattern, from where the last call ended.
  void apply(std::span<uint8_t> data);
  // The same for `from`, written combined into the first from.size() bytes
  // of `into` (which holds at least as many): one pass instead of a copy and
  // apply().
  void apply_copy(std::span<const uint8_t> from, std::span<uint8_t> into);

 private:
  std::array<uint8_t, kMutateLen> pattern_{};  // M[j] ^ T[j mod 5]
  size_t j_ = 0;                               // position of the next byte in the pattern
};

// Deciphers (or enciphers: the step is the same) the bytes of another source.
class TransformSource final : public compress::ByteSource {
 public:
  TransformSource(compress::ByteSource& inner, Transform& transform)
      : inner_(inner), transform_(transform) {}
  [[nodiscard]] long read(std::span<uint8_t> buf) override;

 private:
  compress::ByteSource& inner_;
  Transform& transform_;
};

}  // namespace cipher
