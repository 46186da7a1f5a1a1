// Runs one road of the file cipher on a file from the command line, with a
// fixed benchmark key block and code, in the compatible format or, when
// asked, the modern one, so that whole-process time and peak memory can
// be measured side by side with other tools.
#include <array>
#include <cstdio>
#include <cstring>

#include "cipher/format.h"
#include "cipher/write_format.h"
#include "platform/chosen_file.h"
#include "replace/roads.h"
#include "platform/process.h"
#include "tests/support/test_keys.h"

namespace {

class NoProgress : public replace::Progress {
 public:
  void step(replace::Step) override {}
  void advance(uint64_t, uint64_t) override {}
};

int usage() {
  std::fprintf(stderr, "usage: road_tool encrypt|decode FILE [modern]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return usage();
  if (argc == 4 && std::strcmp(argv[3], "modern") != 0) return usage();
  const cipher::WriteFormat format = argc == 4 ? cipher::WriteFormat::modern : cipher::WriteFormat::compatible;
  const bool encrypting = std::strcmp(argv[1], "encrypt") == 0;
  if (!encrypting && std::strcmp(argv[1], "decode") != 0) return usage();
  plat::install_termination_handlers();  // as quardel.exe: a signal rolls back, a size limit fails

  const plat::Result<plat::ChosenFile> chosen = plat::choose_argument(argv[2]);
  if (!chosen) {
    std::fprintf(stderr, "road_tool: %s\n", plat::describe("cannot find", argv[2], chosen.status()).c_str());
    return 1;
  }

  std::array<uint8_t, cipher::kKeyTextSize> offptr{};
  const uint8_t code[6] = {'b', 'e', 'n', 'c', 'h', 0};
  cipher::make_key_text(cipher::cnvert(code), offptr);
  const test_support::TestKeys keys = test_support::seeded_keys(1234);  // the same for every run
  NoProgress progress;
  const replace::Result result =
      encrypting ? replace::encrypt(*chosen, {offptr, std::span(code).first<cipher::kCodeLen>()}, keys.material(),
                                    progress, format)
                 : replace::decode(*chosen, {offptr, std::span(code).first<cipher::kCodeLen>()}, keys.material(),
                                   progress);
  if (result.outcome != replace::Outcome::done) {
    std::fprintf(stderr, "road_tool: %s failed: %s\n", argv[1], result.what.c_str());
    return 1;
  }
  return 0;
}
