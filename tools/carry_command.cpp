// keyblock_carry's verbs over the copies and programs.
#include "tools/carry_command.h"

#include <cstdio>
#include <string>

#include "platform/file.h"
#include "tools/personal_copy.h"

namespace tools {

namespace {

constexpr int kYes = kCarryYes;
constexpr int kNo = kCarryNo;
constexpr int kUsage = 2;
constexpr int kTrouble = 3;

int fingerprint(const std::string& path) {
  const auto print = fingerprint_of(load_program(path));
  if (!print) return kNo;
  std::printf("%s\n", print->c_str());
  return kYes;
}

int locked(const std::string& path) { return load_program(path).locked() ? kYes : kNo; }

int same(const std::string& copy_path, const std::string& program_path) {
  const Program copy = load_program(copy_path);
  const Program program = load_program(program_path);
  return program.is_distribution() && as_distribution(copy) == program.image ? kYes : kNo;
}

int move(const std::string& copy_path, const std::string& program_path, const std::string& out) {
  const Program copy = load_program(copy_path);
  const Program program = load_program(program_path);
  if (!copy.initialized() && !copy.locked()) throw Failure{copy_path + " is not initialized"};
  if (!program.is_distribution()) throw Failure{program_path + " is not a distribution copy"};
  const Bytes want = carried(copy, program);
  write_new_file(out, want);
  // Read back as the program would be loaded: the block at the new build's
  // offsets, every other byte the new build's, the seal the copy's.
  bool checked = false;
  try {
    const Program written = load_program(out);
    checked = written.file() == want && written.block == program.block;
  } catch (const Failure&) {
  }
  if (!checked) {
    static_cast<void>(plat::remove_file(out));
    throw Failure{out + " did not read back as written"};
  }
  return kYes;
}

int follow_copy(const std::string& stage, const std::string& copy, const std::string& old) {
  return follow(stage, copy, old) ? kYes : kNo;
}

int usage() {
  std::fputs("usage: keyblock_carry fingerprint COPY\n"
             "       keyblock_carry locked COPY\n"
             "       keyblock_carry same COPY PROGRAM\n"
             "       keyblock_carry move COPY PROGRAM NEW\n"
             "       keyblock_carry follow STAGE COPY OLD\n",
             stderr);
  return kUsage;
}

}  // namespace

int carry_command(std::span<char* const> args) {
  if (args.empty()) return usage();
  const std::string command = args[0];
  try {
    if (command == "fingerprint" && args.size() == 2) return fingerprint(args[1]);
    if (command == "locked" && args.size() == 2) return locked(args[1]);
    if (command == "same" && args.size() == 3) return same(args[1], args[2]);
    if (command == "move" && args.size() == 4) return move(args[1], args[2], args[3]);
    if (command == "follow" && args.size() == 4) return follow_copy(args[1], args[2], args[3]);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "keyblock_carry: %s\n", failure.what.c_str());
    return kTrouble;
  }
  return usage();
}

}  // namespace tools
