// The format tests' shared pieces: host files, pieces, and the format by its
// rules.
#include "tests/cipher/support/format_reference.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "cipher/encrypted_file.h"
#include "cipher/format.h"
#include "compress/container.h"
#include "tests/support/memory_stream.h"

namespace cipher_test {

// Gives the format tests an encoder and decoder that work in memory, plus helpers for host files.
// A code is turned into key text, which the rule-based encoder mixes with the test keys; the
// in-memory decoder undoes this with the same keys and key text. The file helpers use plain POSIX
// calls, and the piece helpers cycle through changing sizes so that data crosses buffer edges.
std::array<uint8_t, 6> key_text_of(const std::string& code) {
  std::array<uint8_t, 6> offptr{};
  cipher::make_key_text(cipher::cnvert(reinterpret_cast<const uint8_t*>(code.data())), offptr);
  return offptr;
}

void write_file(const std::string& path, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  size_t done = 0;
  // One call to write may take fewer bytes than asked, so the loop goes on from what was taken.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(n, 0) << path << ": " << std::strerror(errno);
    done += static_cast<size_t>(n);
  }
  ASSERT_EQ(::close(fd), 0);
}

Bytes read_file(const std::string& path) {
  Bytes out;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    // A fatal ASSERT cannot stand in a function that returns a value, so the failure is recorded
    // and an empty result returned.
    ADD_FAILURE() << path << ": " << std::strerror(errno);
    return out;
  }
  uint8_t buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  ::close(fd);
  return out;
}

bool write_in_pieces(compress::ByteSink& sink, const Bytes& data) {
  for (size_t at = 0, k = 0; at < data.size(); ++k) {
    const size_t n = std::min(kPieceSizes[k % std::size(kPieceSizes)], data.size() - at);
    if (!sink.write(std::span(data).subspan(at, n))) return false;
    at += n;
  }
  return true;
}

std::optional<Bytes> read_in_pieces(compress::ByteSource& source) {
  Bytes got;
  for (size_t k = 0;; ++k) {
    Bytes buf(kPieceSizes[k % std::size(kPieceSizes)]);
    const long n = source.read(buf);
    if (n < 0) return std::nullopt;
    got.insert(got.end(), buf.begin(), buf.begin() + n);
    // Data ending exactly on a piece boundary needs one more read: a 2-byte source fills the first
    // piece, then gives 0 of 16384 and ends here.
    if (static_cast<size_t>(n) < buf.size()) return got;  // fewer only at the end
  }
}

NewFile::NewFile() {
  auto created = plat::File::open(path(), plat::FileMode::create_new);
  EXPECT_TRUE(created) << path();
  if (created) file = std::move(*created);
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  // The directory iterator promises no order; sorting makes the lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

Bytes encrypted_by_rule(const Bytes& plain, const test_support::TestKeys& keys,
                        const std::array<uint8_t, 6>& offptr) {
  test_support::MemorySource source(plain);
  test_support::MemorySink container;
  EXPECT_EQ(compress::do_compress(source, container), compress::ContainerResult::ok);
  Bytes out(cipher::crypt, cipher::crypt + 5);
  for (size_t k = 0; k < 50; ++k) out.push_back(static_cast<uint8_t>(keys.check[k] ^ offptr[k % 5]));
  const Bytes& d = container.bytes();
  // Key positions count from the container's first byte, not the file's: container byte 10003 lies
  // at file offset 5 + 50 + 10003 = 10058 and is enciphered with mutate[3] and offptr[3].
  for (size_t k = 0; k < d.size(); ++k) {
    out.push_back(static_cast<uint8_t>(d[k] ^ keys.mutate[k % 10000] ^ offptr[k % 5]));
  }
  return out;
}

std::optional<Bytes> decode_in_memory(const Bytes& encrypted, const test_support::TestKeys& keys,
                                      const std::array<uint8_t, 6>& offptr) {
  test_support::MemorySource source(encrypted);
  test_support::MemorySink plain;
  compress::ExpandPipeline codec(0);
  const cipher::KeyMaterial key{keys.check, keys.mutate};
  if (cipher::decode(source, plain, key, offptr, codec) != cipher::DecodeResult::ok) return std::nullopt;
  return plain.bytes();
}

}  // namespace cipher_test
