// The cipher's file operations over the checked platform calls, each passing
// the disk hook first.
#include "cipher/disk.h"

#include "cipher/disk_hook.h"

namespace cipher::disk {

// The hook returns nothing, so it cannot refuse an operation through a result: either control
// comes back and the platform call runs, or it does not and that call is never made. This holds
// only while before_op stays the first statement here and in the functions below.
plat::Result<plat::File> open(const std::string& host_path, plat::FileMode mode) {
  before_op(plat::FileOp::open);
  return plat::File::open(host_path, mode);
}

plat::Result<size_t> read(plat::File& file, std::span<uint8_t> buf) {
  before_op(plat::FileOp::read);
  return file.read_full(buf);
}

// Announced as the same kind as read(), so the hook cannot tell a positioned read from a
// sequential one.
plat::Result<size_t> read_at(plat::File& file, uint64_t offset, std::span<uint8_t> buf) {
  before_op(plat::FileOp::read);
  return file.read_full_at(offset, buf);
}

plat::Status write(plat::File& file, std::span<const uint8_t> bytes) {
  before_op(plat::FileOp::write);
  return file.write(bytes);
}

plat::Status sync(plat::File& file) {
  before_op(plat::FileOp::sync);
  return file.sync();
}

plat::Status close(plat::File& file) {
  before_op(plat::FileOp::close);
  return file.close();
}

plat::Status rename(const std::string& from, const std::string& to) {
  before_op(plat::FileOp::rename);
  return plat::rename_file(from, to);
}

plat::Status remove(const std::string& host_path) {
  before_op(plat::FileOp::remove);
  return plat::remove_file(host_path);
}

plat::Status link(const plat::File& file, const std::string& from, const std::string& to) {
  before_op(plat::FileOp::link);
  return plat::link_file(file, from, to);
}

// Without the hook call, an observer that counts operations sees nothing for a seek.
plat::Status seek(plat::File& file, uint64_t offset) { return file.seek(offset); }

// Shares its kind with sync(), so a hook meets file and directory syncs alike, in the order they
// are made.
plat::Status sync_dir(const std::string& host_dir) {
  before_op(plat::FileOp::sync);
  return plat::sync_dir(host_dir);
}

}  // namespace cipher::disk
