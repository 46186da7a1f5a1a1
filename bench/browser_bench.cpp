// The browser at scale: the first screen of a directory of 30000 long names
// and the real name behind one of them; the current directory five levels
// down with 3000 entries on each level, and a change to it from the root;
// the alias assignment on its own. The trees are built once in /dev/shm and
// removed at the end.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_names.h"
#include "platform/keycodes.h"
#include "tests/support/headless.h"
#include "tests/support/temp_dir.h"
#include "textui/browser.h"
#include "textui/frame.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWideEntries = 30000;
constexpr int kDeepLevels = 5;
constexpr int kEntriesPerLevel = 3000;

// Long names as a camera or a download folder makes them: one shared start,
// a number, a long extension. Every one needs an alias, and all share the
// alias's first letters.
std::string long_name(const char* stem, int i, const char* ext) {
  char name[64];
  std::snprintf(name, sizeof name, "%s %05d.%s", stem, i, ext);
  return name;
}

bool touch(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  return fd >= 0 && ::close(fd) == 0;
}

// The two trees: wide/ with 30000 files, deep/ with five nested levels of
// 3000 files each (the last one of each level a directory).
class Trees {
 public:
  Trees() : root_(dir_.path()) { ok_ = build_wide() && build_deep(); }
  Trees(const Trees&) = delete;
  Trees& operator=(const Trees&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] fs::path wide() const { return root_ / "wide"; }
  [[nodiscard]] fs::path deep() const { return root_ / "deep"; }
  [[nodiscard]] fs::path deepest() const { return deepest_; }

 private:
  bool build_wide() {
    if (!fs::create_directory(wide())) return false;
    for (int i = 0; i < kWideEntries; ++i) {
      if (!touch(wide() / long_name("Photo from the holiday", i, "jpeg"))) return false;
    }
    return true;
  }
  bool build_deep() {
    fs::path dir = deep();
    if (!fs::create_directory(dir)) return false;
    for (int level = 0; level < kDeepLevels; ++level) {
      for (int i = 0; i + 1 < kEntriesPerLevel; ++i) {
        if (!touch(dir / long_name("Document of the quarter", i, "txt"))) return false;
      }
      dir /= long_name("Folder of the year", level, "d");
      if (!fs::create_directory(dir)) return false;
    }
    deepest_ = dir;
    return true;
  }

  test_support::TempDir dir_{"/dev/shm"};
  fs::path root_;
  fs::path deepest_;
  bool ok_ = false;
};

const Trees* trees = nullptr;

// getfile up to its first screen: the listing, its sort, the path line and
// the pick list's first page, left again with Esc.
void BM_FirstScreenOfThirtyThousandLongNames(benchmark::State& state) {
  if (!dos::map_drives({{'C', trees->wide().string(), ""}})) {
    state.SkipWithError("cannot map the drive");
    return;
  }
  plat::HeadlessConsole console;
  for (auto _ : state) {
    textui::reset_cursor_state();
    console.device.push(plat::keys::kEscape);
    char temp[128];
    benchmark::DoNotOptimize(textui::getfile(temp, 2, 15, 1, 11, 3, 0));
  }
  (void)dos::map_default_drives();
}
BENCHMARK(BM_FirstScreenOfThirtyThousandLongNames)->Unit(benchmark::kMillisecond);

// The real name behind one alias of the 30000, as the action menu and the
// code entry each look it up: one resolution of the file's DOS path.
void BM_RealNameAmongThirtyThousandLongNames(benchmark::State& state) {
  if (!dos::map_drives({{'C', trees->wide().string(), ""}})) {
    state.SkipWithError("cannot map the drive");
    return;
  }
  const fs::path file = trees->wide() / long_name("Photo from the holiday", kWideEntries / 2, "jpeg");
  const auto path = dos::dos_path_of(file.string());
  if (!path) state.SkipWithError("no DOS path for the file");
  for (auto _ : state) {
    if (!path) break;
    const auto real = dos::real_name_of(*path);
    if (!real) {
      state.SkipWithError("cannot resolve the file's DOS path");
      break;
    }
    benchmark::DoNotOptimize(real->data());
  }
  (void)dos::map_default_drives();
}
BENCHMARK(BM_RealNameAmongThirtyThousandLongNames)->Unit(benchmark::kMillisecond);

void BM_CurrentDirFiveLevelsDown(benchmark::State& state) {
  if (!dos::map_drives({{'C', trees->deep().string(), trees->deepest().string()}})) {
    state.SkipWithError("cannot map the drive");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(dos::current_dir(2));
  (void)dos::map_default_drives();
}
BENCHMARK(BM_CurrentDirFiveLevelsDown)->Unit(benchmark::kMillisecond);

// The browser's directory pick: the whole path from the root, five levels.
void BM_ChangeDirFiveLevelsDown(benchmark::State& state) {
  if (!dos::map_drives({{'C', trees->deep().string(), ""}})) {
    state.SkipWithError("cannot map the drive");
    return;
  }
  const auto path = dos::dos_path_of(trees->deepest().string());
  if (!path) state.SkipWithError("no DOS path for the deepest directory");
  for (auto _ : state) {
    if (!path || !dos::change_dir(*path)) {
      state.SkipWithError("cannot change to the deepest directory");
      break;
    }
  }
  (void)dos::map_default_drives();
}
BENCHMARK(BM_ChangeDirFiveLevelsDown)->Unit(benchmark::kMillisecond);

void BM_AssignDosNames(benchmark::State& state) {
  std::vector<std::string> reals;
  for (int i = 0; i < state.range(0); ++i) reals.push_back(long_name("Photo from the holiday", i, "jpeg"));
  for (auto _ : state) benchmark::DoNotOptimize(dos::assign_dos_names(reals));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AssignDosNames)->RangeMultiplier(4)->Range(1024, 65536)->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::optional<Trees> built;
  try {
    built.emplace();
  } catch (const std::runtime_error&) {  // no directory of its own in /dev/shm
  }
  if (!built || !built->ok()) {
    std::fprintf(stderr, "browser_bench: cannot build the trees in /dev/shm\n");
    return 1;
  }
  trees = &*built;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
