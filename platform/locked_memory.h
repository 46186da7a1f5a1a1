// Memory for secrets (codes, keys, plain chunks): whole pages of their own,
// marked to stay out of core files (MADV_DONTDUMP) and locked in RAM so
// that they never reach swap (mlock), wiped, unlocked and unmapped when
// they go. Where the system refuses the lock (RLIMIT_MEMLOCK) the pages
// are used unlocked, and the notice set here is told once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <utility>

namespace plat {

// Pages of at least `size` bytes, zeroed, for one owner. Throws
// std::bad_alloc when no pages can be mapped.
class LockedBytes {
 public:
  explicit LockedBytes(size_t size);
  ~LockedBytes();
  LockedBytes(LockedBytes&& other) noexcept
      : base_(std::exchange(other.base_, nullptr)), mapped_(std::exchange(other.mapped_, 0)),
        size_(std::exchange(other.size_, 0)), locked_(other.locked_) {}
  LockedBytes& operator=(LockedBytes&&) = delete;
  LockedBytes(const LockedBytes&) = delete;
  LockedBytes& operator=(const LockedBytes&) = delete;

  [[nodiscard]] uint8_t* data() { return static_cast<uint8_t*>(base_); }
  [[nodiscard]] const uint8_t* data() const { return static_cast<const uint8_t*>(base_); }
  [[nodiscard]] size_t size() const { return size_; }
  [[nodiscard]] std::span<uint8_t> bytes() { return {data(), size_}; }
  // Whether the system locked the pages (false: they may be swapped out).
  [[nodiscard]] bool locked() const { return locked_; }

 private:
  void* base_ = nullptr;
  size_t mapped_ = 0;  // the whole pages
  size_t size_ = 0;    // what the owner asked for
  bool locked_ = false;
};

// One object of type T in locked pages of its own: made there, destroyed
// there, and its bytes wiped before the pages go.
template <typename T>
class Locked {
 public:
  template <typename... Args>
  explicit Locked(Args&&... args) : bytes_(sizeof(T)) {
    object_ = new (bytes_.data()) T(std::forward<Args>(args)...);
  }
  ~Locked() { object_->~T(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  [[nodiscard]] T& operator*() { return *object_; }
  [[nodiscard]] const T& operator*() const { return *object_; }
  [[nodiscard]] T* operator->() { return object_; }
  [[nodiscard]] const T* operator->() const { return object_; }
  // The object's bytes, for a registration that wipes them (SecretScope).
  [[nodiscard]] std::span<unsigned char> bytes() { return {bytes_.data(), sizeof(T)}; }

 private:
  LockedBytes bytes_;
  T* object_;
};

// What is told, once per process, the first time the system refuses to
// lock secrets' pages: nothing until a program sets it (the command line
// does; the screens do not). Set it before any secret is held.
using LockRefusedNotice = void (*)();
void set_lock_refused_notice(LockRefusedNotice notice);
// Whether a lock has been refused in this process.
[[nodiscard]] bool lock_ever_refused();

}  // namespace plat
