// The compressed file container: do_compress and do_decompress over byte
// streams, with the working buffers and hash table that live for the run.
#include "compress/container.h"

#include <cstdlib>

#include "compress/pipeline.h"

namespace compress {

uint8_t inbuff[kBlockSize];
uint8_t outbuff[kBlockSize];
HashEntry hash_tbl[kHashLen];

void reset_hash_table() {
  for (HashEntry& entry : hash_tbl) entry = kNoPosition;
}

namespace {

// The table holds no positions when the program starts.
const bool hash_tbl_emptied = (reset_hash_table(), true);

constexpr int kMinLength = -static_cast<int>(kBlockSize);
constexpr int kMaxLength = static_cast<int>(kBlockSize);

// Writes a record's length field: 16 bits, two's complement, low byte first.
bool write_length(ByteSink& sink, int length) {
  const auto bits = static_cast<uint16_t>(length);
  const uint8_t field[2] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8)};
  return sink.write(field);
}

enum class ReadStatus { full, short_read, failed };

// Reads exactly buf.size() bytes; anything fewer means the source ended.
ReadStatus read_exact(ByteSource& source, std::span<uint8_t> buf) {
  const long got = source.read(buf);
  if (got < 0 || static_cast<size_t>(got) > buf.size()) return ReadStatus::failed;
  return static_cast<size_t>(got) == buf.size() ? ReadStatus::full : ReadStatus::short_read;
}

ContainerResult as_result(ReadStatus status) {
  return status == ReadStatus::failed ? ContainerResult::read_failed : ContainerResult::damaged;
}

// Reads the next length field into `length`.
ContainerResult read_length(ByteSource& source, int& length) {
  uint8_t field[2];
  const ReadStatus status = read_exact(source, field);
  if (status != ReadStatus::full) return as_result(status);
  length = static_cast<int16_t>(static_cast<uint16_t>(field[0] | (field[1] << 8)));
  return ContainerResult::ok;
}

// Reads one record's block of `length` (non-zero) and leaves its source
// bytes in outbuff; `expanded` receives their number.
ContainerResult read_block(ByteSource& source, int length, unsigned& expanded) {
  if (length < kMinLength || length > kMaxLength) return ContainerResult::damaged;
  if (length < 0) {
    expanded = static_cast<unsigned>(-length);
    const ReadStatus status = read_exact(source, {outbuff, expanded});
    return status == ReadStatus::full ? ContainerResult::ok : as_result(status);
  }
  const auto block_len = static_cast<unsigned>(length);
  const ReadStatus status = read_exact(source, {inbuff, block_len});
  if (status != ReadStatus::full) return as_result(status);
  const int r = rdc_decompress(inbuff, block_len, outbuff, kBlockSize);
  if (r < 0) return ContainerResult::damaged;
  expanded = static_cast<unsigned>(r);
  return ContainerResult::ok;
}

}  // namespace

ContainerResult do_compress(ByteSource& source, ByteSink& container) {
  for (;;) {
    const long got = source.read(inbuff);
    if (got < 0 || got > kMaxLength) return ContainerResult::read_failed;
    if (got == 0) break;
    const int r = rdc_compress(inbuff, static_cast<unsigned>(got), outbuff, hash_tbl, kHashLen);
    if (!write_length(container, r)) return ContainerResult::write_failed;
    if (!container.write({outbuff, static_cast<size_t>(std::abs(r))})) return ContainerResult::write_failed;
    if (got < kMaxLength) break;
  }
  return write_length(container, 0) ? ContainerResult::ok : ContainerResult::write_failed;
}

ContainerResult do_decompress(ByteSource& container, ByteSink& output) {
  for (;;) {
    int length = 0;
    ContainerResult result = read_length(container, length);
    if (result != ContainerResult::ok || length == 0) return result;
    unsigned expanded = 0;
    result = read_block(container, length, expanded);
    if (result != ContainerResult::ok) return result;
    if (expanded != 0 && !output.write({outbuff, expanded})) return ContainerResult::write_failed;
  }
}

namespace {

// Writes one record: its length field and its block.
bool write_record(ByteSink& container, const CompressedBlock& block) {
  return write_length(container, block.result) && container.write(block.bytes);
}

// Takes and writes every block in flight; the first failed write ends it.
ContainerResult write_all_taken(ByteSink& container, CompressPipeline& pipeline) {
  while (pipeline.in_flight() != 0) {
    if (!write_record(container, pipeline.take())) {
      pipeline.discard();
      return ContainerResult::write_failed;
    }
  }
  return ContainerResult::ok;
}

}  // namespace

ContainerResult compress_container(ByteSource& source, ByteSink& container,
                                   CompressPipeline& pipeline) {
  for (bool more = true; more;) {
    // Fill the pipeline, then hand out its oldest block.
    for (std::span<uint8_t> room = pipeline.input(); more && !room.empty(); room = pipeline.input()) {
      const long got = source.read(room);
      if (got < 0 || got > kMaxLength) {
        const ContainerResult written = write_all_taken(container, pipeline);
        return written == ContainerResult::ok ? ContainerResult::read_failed : written;
      }
      if (got != 0) pipeline.submit(static_cast<unsigned>(got));
      more = got == kMaxLength;
    }
    if (pipeline.in_flight() != 0 && !write_record(container, pipeline.take())) {
      pipeline.discard();
      return ContainerResult::write_failed;
    }
  }
  const ContainerResult written = write_all_taken(container, pipeline);
  if (written != ContainerResult::ok) return written;
  return write_length(container, 0) ? ContainerResult::ok : ContainerResult::write_failed;
}

namespace {

// Reads the next record into the pipeline. `length` receives its length
// field; 0 is the end marker, which is not submitted.
ContainerResult read_record(ByteSource& container, ExpandPipeline& pipeline, int& length) {
  const ContainerResult result = read_length(container, length);
  if (result != ContainerResult::ok || length == 0) return result;
  if (length < kMinLength || length > kMaxLength) return ContainerResult::damaged;
  const std::span<uint8_t> block = pipeline.input().first(static_cast<size_t>(std::abs(length)));
  const ReadStatus status = read_exact(container, block);
  if (status != ReadStatus::full) return as_result(status);
  pipeline.submit(length);
  return ContainerResult::ok;
}

// Takes the oldest block and writes its bytes.
ContainerResult write_expanded(ByteSink& output, ExpandPipeline& pipeline) {
  const ExpandedBlock block = pipeline.take();
  if (block.damaged) return ContainerResult::damaged;
  if (!block.bytes.empty() && !output.write(block.bytes)) return ContainerResult::write_failed;
  return ContainerResult::ok;
}

}  // namespace

ContainerResult expand_container(ByteSource& container, ByteSink& output, ExpandPipeline& pipeline) {
  ContainerResult ending = ContainerResult::ok;
  for (bool more = true; more || pipeline.in_flight() != 0;) {
    while (more && !pipeline.input().empty()) {
      int length = 0;
      ending = read_record(container, pipeline, length);
      more = ending == ContainerResult::ok && length != 0;
    }
    if (pipeline.in_flight() == 0) break;
    const ContainerResult written = write_expanded(output, pipeline);
    if (written != ContainerResult::ok) {
      pipeline.discard();
      return written;
    }
  }
  return ending;
}

}  // namespace compress
