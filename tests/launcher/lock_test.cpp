// A locked personal copy through the quardel command: the file holds none
// of its key bytes, a thief with the disk, the copy and the code decodes
// nothing, a wrong passphrase changes nothing, lock, unlock and a new
// passphrase keep the fingerprint and decode what was encrypted before, an
// upgrade carries the block sealed, and a crash at any file operation of a
// lock or of an upgrade leaves a copy that works with the same passphrase.
#include <gtest/gtest.h>
#include <linux/keyctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <fcntl.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "tests/launcher/support/launcher_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/file_faults.h"
#include "tests/support/terminal_session.h"
#include "tools/carry_command.h"
#include "tools/lock_command.h"
#include "tools/locked_copy.h"
#include "tools/personal_copy.h"

namespace launcher_test {
namespace {

constexpr char kPassphrase[] = "correct horse battery";
constexpr char kOtherPassphrase[] = "Tr0mbone and seven owls";
constexpr char kPlain[] = "Minutes of the meeting, kept private.\n";
// What a distribution copy says when asked to work: a locked copy's file
// run by itself is one.
constexpr char kNotInitialized[] = "not been initialized";
// The limits the tests' helper seals at (tests/launcher/quick_lock.cpp).
constexpr tools::Limits kQuick{crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};

struct FileState {
  Bytes bytes;
  struct timespec mtime {};
  bool operator==(const FileState& o) const {
    return bytes == o.bytes && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileState state_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return {read_bytes(p), st.st_mtim};
}

// The key block an unlocked copy holds.
Bytes block_of(const fs::path& exe) {
  const tools::Program p = tools::load_program(exe);
  return {p.key_block().begin(), p.key_block().end()};
}

// Whether `file` holds any 16 bytes in a row of `block`.
bool holds_a_window_of(const Bytes& file, const Bytes& block) {
  constexpr size_t kWindow = 16;
  std::unordered_set<std::string> windows;
  for (size_t i = 0; i + kWindow <= block.size(); ++i) {
    windows.emplace(reinterpret_cast<const char*>(block.data() + i), kWindow);
  }
  for (size_t i = 0; i + kWindow <= file.size(); ++i) {
    if (windows.contains(std::string(reinterpret_cast<const char*>(file.data() + i), kWindow))) return true;
  }
  return false;
}

// The block a locked copy's seal gives with `passphrase`, empty when it
// gives none.
Bytes unsealed_block(const fs::path& exe, const std::string& passphrase) {
  const tools::Program p = tools::load_program(exe);
  if (!p.locked()) return {};
  const tools::Seal seal = tools::read_seal(*p.seal);
  tools::SealKey key;
  tools::UnsealedBlock block;
  const auto typed = std::span(reinterpret_cast<const uint8_t*>(passphrase.data()), passphrase.size());
  if (!tools::stretch(typed, seal.salt, seal.limits, key) || !tools::unseal_block(seal, key, block)) return {};
  return {block.span().begin(), block.span().end()};
}

class LockedCopy : public Launcher {
 protected:
  void SetUp() override {
    Launcher::SetUp();
    ASSERT_GE(sodium_init(), 0);
    std::ofstream(root() / "code") << "Qz7#p\n";
  }

  // Lines of a file the command reads a passphrase from, and the arguments
  // that give it on descriptor 4.
  [[nodiscard]] std::string passphrase(const std::string& lines) const {
    static int files = 0;
    const fs::path p = root() / ("pass" + std::to_string(++files));
    std::ofstream(p) << lines;
    return " --passphrase-fd 4 4<" + q(p);
  }
  [[nodiscard]] std::string code() const { return " --code-fd 3 3<" + q(root() / "code"); }

  Outcome lock(const std::string& with = kPassphrase) const {
    return run("--lock" + passphrase(with + "\n"));
  }
  // Encrypts a new file `name` through the command, with `pass` when locked.
  void encrypt(const std::string& name, const std::string& pass = "") const {
    std::ofstream(work() / name) << kPlain;
    const Outcome done = run("encrypt" + code() + pass + " " + name);
    ASSERT_EQ(done.status, 0) << done.out;
    ASSERT_NE(read_text(work() / name), kPlain);
  }
  // Decodes `name` through the command and encrypts it again: whether it
  // gave the plain text back.
  bool decodes(const std::string& name, const std::string& pass = "") const {
    const Outcome decoded = run("decode" + code() + pass + " " + name);
    if (decoded.status != 0 || read_text(work() / name) != kPlain) return false;
    return run("encrypt" + code() + pass + " " + name).status == 0;
  }
};

TEST_F(LockedCopy, ALockedCopyHoldsNoneOfItsKeyBytesAndKeepsItsFingerprint) {
  first_use();
  const std::string print = fingerprint(copy());
  const Bytes block = block_of(copy());
  ASSERT_TRUE(holds_a_window_of(read_bytes(copy()), block)) << "the search finds the block where it is";

  const Outcome locked = lock();
  ASSERT_EQ(locked.status, 0) << locked.out;
  EXPECT_NE(locked.out.find("your copy is locked"), std::string::npos) << locked.out;
  EXPECT_EQ(wide_lines(locked.out), std::vector<std::string>{});
  const Bytes file = read_bytes(copy());
  EXPECT_FALSE(holds_a_window_of(file, block)) << "no 16 bytes in a row of the key block";
  EXPECT_EQ(fingerprint(copy()), print);
  EXPECT_EQ(records(), std::vector<std::string>{print});
  EXPECT_EQ(fs::status(copy()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(unsealed_block(copy(), kPassphrase), block) << "the seal gives the block back";
  EXPECT_EQ(hidden_entries(), std::vector<std::string>{});

  const Outcome version = run("--version");
  EXPECT_NE(version.stdout.find("key block fingerprint " + print + "\nlocked: "), std::string::npos)
      << version.out;
  EXPECT_EQ(run("--lock" + passphrase(std::string(kPassphrase) + "\n")).status, 1) << "locked already";
  EXPECT_EQ(read_bytes(copy()), file);
}

// The realistic theft: the disk with the encrypted files and the locked
// copy, and the right code, but not the passphrase.
TEST_F(LockedCopy, AThiefWithTheDiskTheCopyAndTheCodeDecodesNothing) {
  first_use();
  encrypt("minutes.txt");
  ASSERT_EQ(lock().status, 0);
  const Bytes encrypted = read_bytes(work() / "minutes.txt");

  struct Theft {
    const char* name;
    std::string command;
    std::string says;
  };
  const std::vector<Theft> thefts = {
      {"the copy's file run by itself", "cd " + q(work()) + " && " + environment() + q(copy()) + " decode" + code() + " minutes.txt",
       kNotInitialized},
      {"the command without a passphrase", "cd " + q(work()) + " && " + command("decode" + code() + " minutes.txt"),
       "no terminal to ask its passphrase on"},
      {"the command with a guessed passphrase",
       "cd " + q(work()) + " && " + command("decode" + code() + passphrase("password123456\n") + " minutes.txt"),
       "wrong passphrase"},
  };
  for (const Theft& t : thefts) {
    SCOPED_TRACE(t.name);
    const std::string said = test_support::run_and_capture(t.command + " </dev/null 2>&1; echo status $?");
    EXPECT_NE(said.find(t.says), std::string::npos) << said;
    EXPECT_NE(said.find("status 1\n"), std::string::npos) << said;
    EXPECT_EQ(read_bytes(work() / "minutes.txt"), encrypted);
  }
  EXPECT_TRUE(decodes("minutes.txt", passphrase(std::string(kPassphrase) + "\n"))) << "the owner still can";
}

// A wrong passphrase, at a start and at every option that asks one,
// changes nothing: not a byte of the copy, not its time.
TEST_F(LockedCopy, AWrongPassphraseChangesNothingAndSaysSo) {
  first_use();
  encrypt("minutes.txt");
  ASSERT_EQ(lock().status, 0);
  const FileState before = state_of(copy());
  const Bytes encrypted = read_bytes(work() / "minutes.txt");
  const std::string wrong = "Correct horse battery\n";
  const std::vector<std::string> attempts = {
      "decode" + code() + passphrase(wrong) + " minutes.txt",
      "--unlock" + passphrase(wrong),
      "--change-passphrase" + passphrase(wrong + kOtherPassphrase + "\n"),
      "--unlock-for 5m" + passphrase(wrong),
  };
  for (const std::string& args : attempts) {
    SCOPED_TRACE(args);
    const Outcome refused = run(args);
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("quardel: wrong passphrase; your copy is unchanged\n"), std::string::npos)
        << refused.out;
    EXPECT_TRUE(state_of(copy()) == before);
    EXPECT_EQ(read_bytes(work() / "minutes.txt"), encrypted);
    EXPECT_EQ(hidden_entries(), std::vector<std::string>{});
  }
}

TEST_F(LockedCopy, AWeakNewPassphraseIsRefusedWithTheRule) {
  first_use();
  const Bytes made = read_bytes(copy());
  const Outcome refused = lock("short1A");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("too weak: it has 7 characters"), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("least 12 characters, of at least two kinds"), std::string::npos) << refused.out;
  EXPECT_EQ(wide_lines(refused.out), std::vector<std::string>{});
  EXPECT_EQ(read_bytes(copy()), made);
}

// Lock, a new passphrase, unlock: the fingerprint stays, what was encrypted
// before each step decodes after it, the passphrase given before or after
// the subcommand; an unlocked copy is again the file it was, byte for byte.
TEST_F(LockedCopy, LockChangeAndUnlockKeepTheFingerprintAndDecodeEarlierFiles) {
  const Bytes made = first_use();
  const std::string print = fingerprint(copy());
  encrypt("before-lock.txt");
  EXPECT_TRUE(decodes("before-lock.txt", passphrase("unused\n"))) << "an unlocked copy takes no passphrase";

  ASSERT_EQ(lock().status, 0);
  const std::string first = passphrase(std::string(kPassphrase) + "\n");
  EXPECT_TRUE(decodes("before-lock.txt", first));
  encrypt("while-locked.txt", first);
  const std::string redirect = first.substr(first.find(" 4<"));
  const Outcome before_subcommand = run("--passphrase-fd=4 check" + code() + " while-locked.txt" + redirect);
  EXPECT_EQ(before_subcommand.status, 0) << before_subcommand.out;

  const Outcome changed =
      run("--change-passphrase" + passphrase(std::string(kPassphrase) + "\n" + kOtherPassphrase + "\n"));
  ASSERT_EQ(changed.status, 0) << changed.out;
  EXPECT_EQ(fingerprint(copy()), print);
  EXPECT_FALSE(decodes("while-locked.txt", passphrase(std::string(kPassphrase) + "\n")));
  const std::string second = passphrase(std::string(kOtherPassphrase) + "\n");
  EXPECT_TRUE(decodes("while-locked.txt", second));
  EXPECT_TRUE(decodes("before-lock.txt", second));

  // A backup of the locked file is the whole copy: put back, it works.
  const fs::path backup = root() / "backup.exe";
  fs::copy_file(copy(), backup);
  fs::remove(copy());
  EXPECT_EQ(run().status, 1) << "missing";
  fs::copy_file(backup, copy());
  EXPECT_TRUE(decodes("while-locked.txt", second));

  const Outcome unlocked = run("--unlock" + second);
  ASSERT_EQ(unlocked.status, 0) << unlocked.out;
  EXPECT_EQ(read_bytes(copy()), made);
  EXPECT_TRUE(decodes("while-locked.txt"));
  EXPECT_TRUE(decodes("before-lock.txt"));
  EXPECT_EQ(records(), std::vector<std::string>{print});
  EXPECT_EQ(hidden_entries(), std::vector<std::string>{});
}

// An upgrade carries a locked copy's seal into the new program without its
// passphrase; the previous program beside it is locked as well, and what
// was encrypted before decodes after.
TEST_F(LockedCopy, AnUpgradeOfALockedCopyCarriesTheKeySealed) {
  first_use();
  const Bytes block = block_of(copy());
  const std::string print = fingerprint(copy());
  ASSERT_EQ(lock().status, 0);
  const std::string pass = passphrase(std::string(kPassphrase) + "\n");
  encrypt("minutes.txt", pass);
  const Bytes locked = read_bytes(copy());

  install_program(kVariant);
  const Outcome upgrade = run("decode" + code() + pass + " minutes.txt");
  EXPECT_EQ(upgrade.status, 0) << upgrade.out;
  EXPECT_NE(upgrade.out.find("the program changed"), std::string::npos) << upgrade.out;
  EXPECT_EQ(read_text(work() / "minutes.txt"), kPlain);
  EXPECT_EQ(read_bytes(data() / "quardel.exe.old"), locked);
  EXPECT_EQ(fingerprint(copy()), print);
  EXPECT_FALSE(holds_a_window_of(read_bytes(copy()), block));
  EXPECT_EQ(unsealed_block(copy(), kPassphrase), block);
  EXPECT_EQ(std::system((q(programs() / "keyblock_carry") + " same " + q(copy()) + " " + q(kVariant)).c_str()), 0)
      << "the copy is the new program apart from its key state";

  // Unlocking reaches the previous program too: no key block is left
  // sealed under a passphrase that nothing asks any more, nor the other way.
  ASSERT_EQ(run("--unlock" + pass).status, 0);
  EXPECT_EQ(block_of(data() / "quardel.exe.old"), block);
  ASSERT_EQ(lock(kOtherPassphrase).status, 0);
  EXPECT_FALSE(holds_a_window_of(read_bytes(data() / "quardel.exe.old"), block));
  EXPECT_EQ(unsealed_block(data() / "quardel.exe.old", kOtherPassphrase), block);
}

// --new-copy beside a locked copy keeps it aside as it is; with --lock the
// new copy is locked at once.
TEST_F(LockedCopy, ANewCopyKeepsTheLockedOneAsideAndCanBeLockedAtOnce) {
  first_use();
  ASSERT_EQ(lock().status, 0);
  const Bytes locked = read_bytes(copy());
  const Outcome fresh = run("--new-copy --lock" + passphrase(std::string(kOtherPassphrase) + "\n"));
  ASSERT_EQ(fresh.status, 0) << fresh.out;
  EXPECT_NE(fresh.out.find("your copy is locked"), std::string::npos) << fresh.out;
  EXPECT_TRUE(tools::load_program(copy()).locked());
  ASSERT_EQ(records().size(), 2u);
  EXPECT_EQ(fingerprint(copy()), records()[1]);
  size_t aside = 0;
  for (const auto& e : fs::directory_iterator(data())) {
    if (e.path().filename().string().starts_with("quardel.exe.before-")) {
      ++aside;
      EXPECT_EQ(read_bytes(e.path()), locked);
    }
  }
  EXPECT_EQ(aside, 1u);
}

// The helper as installed seals at libsodium's sensitive limits, and a
// start unseals with them.
TEST_F(LockedCopy, TheInstalledHelperSealsAtTheSensitiveLimits) {
  install_real_lock_helper();
  first_use();
  const Outcome locked = lock();
  if (locked.out.find("not enough memory") != std::string::npos) {
    GTEST_SKIP() << "Argon2id's 1 GiB is not available here: " << locked.out;
  }
  ASSERT_EQ(locked.status, 0) << locked.out;
  const tools::Seal seal = tools::read_seal(*tools::load_program(copy()).seal);
  EXPECT_EQ(seal.limits.ops, static_cast<uint64_t>(crypto_pwhash_OPSLIMIT_SENSITIVE));
  EXPECT_EQ(seal.limits.mem, static_cast<uint64_t>(crypto_pwhash_MEMLIMIT_SENSITIVE));
  std::ofstream(work() / "a.txt") << kPlain;
  const Outcome encrypted = run("encrypt" + code() + passphrase(std::string(kPassphrase) + "\n") + " a.txt");
  EXPECT_EQ(encrypted.status, 0) << encrypted.out;
  EXPECT_NE(read_text(work() / "a.txt"), kPlain);
}

// A locked copy on a terminal: the passphrase asked without echo, the copy
// run from an anonymous memory file that is sealed and not readable, the
// disk untouched.
TEST_F(LockedCopy, OnATerminalThePassphraseIsAskedAndTheCopyRunsFromMemory) {
  first_use();
  ASSERT_EQ(lock().status, 0);
  const std::map<std::string, Bytes> before = files_below(data());
  test_support::TmuxSession s(command(""), work().string());
  ASSERT_TRUE(s.wait_for_text("Passphrase of your copy:")) << s.screen_text();
  s.type(kPassphrase);
  s.send_keys({"Enter"});
  ASSERT_TRUE(s.wait_for_text("select a file to process")) << s.screen_text();
  EXPECT_FALSE(s.screen_contains(kPassphrase)) << "typed without echo";

  const pid_t pid = s.program_pid();
  ASSERT_GT(pid, 0);
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(exe.c_str(), target.data(), target.size());
  ASSERT_GT(n, 0);
  target.resize(static_cast<size_t>(n));
  EXPECT_TRUE(target.starts_with("/memfd:quardel")) << target;
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(S_IXUSR)) << "executable, readable by nobody";
  const int fd = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    // Only root, who may read any file, gets this far; the file is sealed.
    EXPECT_EQ(::geteuid(), 0u);
    EXPECT_EQ(::fcntl(fd, F_GET_SEALS), F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    ::close(fd);
  }
  s.send_keys({"Escape"});
  EXPECT_EQ(s.wait_for_exit(), 0);
  EXPECT_TRUE(files_below(data()) == before) << "nothing written beside the copy";
}

// The first use on a terminal offers the lock, says what it protects
// against, and locks with the passphrase typed twice; without a terminal
// nothing is asked.
TEST_F(LockedCopy, TheFirstUseOnATerminalOffersTheLock) {
  {
    test_support::TmuxSession s(command(""), work().string(), 80, 40);
    ASSERT_TRUE(s.wait_for_text("Lock your copy with a passphrase now? [y/N]")) << s.screen_text();
    EXPECT_TRUE(s.screen_contains("A locked copy holds no key material on disk: whoever takes your disk and the"));
    EXPECT_TRUE(s.screen_contains("copy must break a passphrase before guessing your code. Each start asks it."));
    s.type("y");
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_for_text("New passphrase for your copy:")) << s.screen_text();
    s.type(kPassphrase);
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_for_text("The same passphrase again:")) << s.screen_text();
    s.type(kPassphrase);
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_for_text("Press Enter to start your copy.")) << s.screen_text();
    EXPECT_TRUE(s.screen_contains("quardel: your copy is locked."));
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_for_text("Passphrase of your copy:")) << s.screen_text();
    s.type(kPassphrase);
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_for_text("select a file to process")) << s.screen_text();
    s.send_keys({"Escape"});
    EXPECT_EQ(s.wait_for_exit(), 0);
  }
  EXPECT_TRUE(tools::load_program(copy()).locked());

  fs::remove_all(data());
  const Outcome script = run();
  EXPECT_EQ(script.out.find("Lock your copy"), std::string::npos) << script.out;
  EXPECT_FALSE(tools::load_program(copy()).locked());
}

// Whether this process may keep keys in the user keyring (a container's
// system call filter often forbids it).
std::string keyring_refusal() {
  const long id = ::syscall(SYS_add_key, "user", "quardel:test-probe", "x", 1, KEY_SPEC_USER_KEYRING);
  if (id < 0) return std::string("the kernel's keyring is not permitted here: ") + std::strerror(errno);
  static_cast<void>(::syscall(SYS_keyctl, KEYCTL_INVALIDATE, id));
  return {};
}

// The line of /proc/keys for the copy's key, empty when none is kept (a
// key invalidated, revoked or dead stays listed until the kernel collects it).
std::string keys_line(const std::string& print) {
  std::ifstream in("/proc/keys");
  for (std::string line; std::getline(in, line);) {
    if (line.find("quardel:key-block:" + print) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string id, flags;
    fields >> id >> flags;
    if (flags.find_first_of("iRD") == std::string::npos) return line;
  }
  return {};
}

TEST_F(LockedCopy, UnlockForKeepsTheBlockInTheKeyringUntilForget) {
  if (const std::string refusal = keyring_refusal(); !refusal.empty()) GTEST_SKIP() << refusal;
  first_use();
  encrypt("minutes.txt");
  ASSERT_EQ(lock().status, 0);
  const std::string print = fingerprint(copy());
  struct AtEnd {
    std::function<void()> undo;
    ~AtEnd() { undo(); }
  } forget_at_end{[this] { static_cast<void>(run("--forget")); }};

  const Outcome kept = run("--unlock-for 10m" + passphrase(std::string(kPassphrase) + "\n"));
  ASSERT_EQ(kept.status, 0) << kept.out;
  EXPECT_NE(kept.out.find("kept in your keyring for 10m"), std::string::npos) << kept.out;
  const std::string line = keys_line(print);
  ASSERT_FALSE(line.empty()) << "the key is in /proc/keys";
  // Fields: id, flags, usage, timeout, permissions, uid, gid, type, description.
  std::istringstream fields(line);
  std::string id, flags, usage, timeout, perm;
  fields >> id >> flags >> usage >> timeout >> perm;
  EXPECT_EQ(perm, "2f2b0000") << "the possessor and the user only: " << line;
  EXPECT_TRUE(timeout == "10m" || timeout == "9m") << line;

  EXPECT_TRUE(decodes("minutes.txt")) << "a start asks no passphrase meanwhile";
  const Outcome forgot = run("--forget");
  EXPECT_EQ(forgot.status, 0) << forgot.out;
  EXPECT_NE(forgot.out.find("no longer kept"), std::string::npos) << forgot.out;
  EXPECT_EQ(keys_line(print), "");
  const Outcome asks = run("decode" + code() + " minutes.txt");
  EXPECT_EQ(asks.status, 1) << asks.out;
  EXPECT_NE(asks.out.find("no terminal to ask its passphrase on"), std::string::npos) << asks.out;
  EXPECT_NE(run("--forget").out.find("kept no key block"), std::string::npos);
}

// The file operations of a run of `body` in a child, counted.
int count_operations(const std::function<int()>& body) {
  plat::fault::reset_counts();
  const test_support::ChildEnd end = test_support::run_child([&] {
    plat::fault::reset_counts();
    const int status = body();
    int total = 0;
    for (int op = 0; op <= static_cast<int>(plat::FileOp::sync_fs); ++op) {
      total += plat::fault::count(static_cast<plat::FileOp>(op));
    }
    std::printf("%d", total);
    return status;
  });
  EXPECT_TRUE(end.exited_with(0)) << end << end.output;
  return std::atoi(end.output.c_str());
}

// Runs `body` in a child that dies at the nth file operation, as a power
// cut or a kill -9 would; whether it died there.
bool crash_at(int nth, const std::function<int()>& body) {
  static int crash_after;
  static int seen;
  crash_after = nth;
  seen = 0;
  const test_support::ChildEnd end = test_support::run_child([&] {
    plat::fault::set_observer([](plat::FileOp) {
      if (++seen == crash_after) ::_exit(99);
    });
    return body();
  });
  return end.exited_with(99);
}

// A crash at every file operation of a lock, of a copy beside which the
// previous program is kept, leaves a copy that the next start runs: the
// one unlocked as it was, or the one locked under the passphrase; and after
// that start no key block lies unsealed beside a locked copy.
TEST_F(LockedCopy, ACrashAtAnyOperationOfALockLeavesTheCopyUsableWithTheSamePassphrase) {
  first_use();
  const Bytes block = block_of(copy());
  install_program(kVariant);
  encrypt("minutes.txt");  // upgrades: the previous program is kept beside the copy
  ASSERT_TRUE(fs::exists(data() / "quardel.exe.old"));
  const std::map<std::string, Bytes> start = files_below(data());
  const fs::path pass_file = root() / "passphrase";
  std::ofstream(pass_file) << kPassphrase << "\n";
  const std::string stage = (data() / ".lock-test").string();
  const std::function<int()> lock_in_child = [&] {
    const int fd = ::open(pass_file.c_str(), O_RDONLY);
    const std::string fd_text = std::to_string(fd);
    std::vector<std::string> words = {"lock", "--passphrase-fd", fd_text, stage, copy().string(),
                                      (data() / "quardel.exe.old").string()};
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(w.data());
    return tools::lock_command(args, "quardel", kQuick);
  };
  const auto put_back = [&] {
    fs::remove_all(data());
    for (const auto& [path, bytes] : start) {
      fs::create_directories(fs::path(path).parent_path());
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
      fs::permissions(path, fs::perms::owner_all);
    }
    fs::create_directory(stage);
  };
  put_back();
  const int operations = count_operations(lock_in_child);
  ASSERT_GT(operations, 8) << "writes, syncs, the rename and the read-back of two files";
  for (int n = 1; n <= operations; ++n) {
    SCOPED_TRACE("crash at operation " + std::to_string(n));
    put_back();
    ASSERT_TRUE(crash_at(n, lock_in_child));
    const tools::Program left = tools::load_program(copy());
    if (left.locked()) {
      EXPECT_EQ(unsealed_block(copy(), kPassphrase), block);
    } else {
      EXPECT_EQ(block_of(copy()), block);
    }
    EXPECT_TRUE(decodes("minutes.txt", left.locked() ? passphrase(std::string(kPassphrase) + "\n") : ""));
    EXPECT_EQ(hidden_entries(), std::vector<std::string>{});
    const tools::Program old = tools::load_program(data() / "quardel.exe.old");
    EXPECT_EQ(old.locked(), left.locked()) << "the previous program follows the copy";
  }
}

// A crash at every file operation of the move that upgrades a locked copy
// leaves the copy as it was; the next start upgrades it, and it takes the
// same passphrase.
TEST_F(LockedCopy, ACrashAtAnyOperationOfAnUpgradeLeavesTheLockedCopyUsable) {
  first_use();
  const Bytes block = block_of(copy());
  encrypt("minutes.txt");
  ASSERT_EQ(lock().status, 0);
  const Bytes locked = read_bytes(copy());
  install_program(kVariant);
  const std::string staged = (data() / ".upgrade-test/quardel.exe").string();
  const std::function<int()> move_in_child = [&] {
    std::vector<std::string> words = {"move", copy().string(), (programs() / "quardel.exe").string(), staged};
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(w.data());
    return tools::carry_command(args);
  };
  const auto put_back = [&] {
    fs::remove_all(data() / ".upgrade-test");
    fs::remove(data() / "quardel.exe.old");
    fs::remove(copy());
    std::ofstream(copy(), std::ios::binary).write(reinterpret_cast<const char*>(locked.data()),
                                                  static_cast<std::streamsize>(locked.size()));
    fs::permissions(copy(), fs::perms::owner_all);
    fs::create_directory(data() / ".upgrade-test");
  };
  put_back();
  const int operations = count_operations(move_in_child);
  ASSERT_GT(operations, 4);
  const std::string pass = passphrase(std::string(kPassphrase) + "\n");
  for (int n = 1; n <= operations; ++n) {
    SCOPED_TRACE("crash at operation " + std::to_string(n));
    put_back();
    ASSERT_TRUE(crash_at(n, move_in_child));
    EXPECT_EQ(read_bytes(copy()), locked) << "the move writes only its new file";
    const Outcome next = run("decode" + code() + pass + " minutes.txt");
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_NE(next.out.find("the program changed"), std::string::npos) << next.out;
    EXPECT_EQ(read_text(work() / "minutes.txt"), kPlain);
    EXPECT_EQ(unsealed_block(copy(), kPassphrase), block);
    EXPECT_EQ(hidden_entries(), std::vector<std::string>{});
    ASSERT_EQ(run("encrypt" + code() + pass + " minutes.txt").status, 0);
  }
}

}  // namespace
}  // namespace launcher_test
