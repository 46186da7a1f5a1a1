// QUARDEL's entry: the start-up drive and directory, the sentinel test, the
// not-initialized notice, the program's one loop and the exit steps.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace quardel {

// The drive (0 = A) and the full directory path that were current at start.
extern int16_t defaultdrv;
extern char defaultpth[128];
// Clears both, as at program start (for tests).
void reset_entry_state();

// Records the current drive and its current directory in defaultdrv and
// defaultpth ("C:\" at the root, "C:\DIR\SUB" below it).
void record_start();

// The not-initialized notice: bell, the frame without footer, the text white
// on blue with a yellow last line, the cursor hidden; waits for Esc alone and
// returns 0.
int oops();

// The file browser and the pipeline as the loop calls them: the picked path
// (empty when the user left), and the status of one operation (3 back to the
// browser, 4 quit).
using Browser = std::function<std::string()>;
using Pipeline = std::function<int(const char*)>;

// Runs browser and pipeline until the browser hands back an empty path or the
// pipeline returns 4.
void mainloop(const Browser& browser, const Pipeline& pipeline);

// Puts back the full-screen window, the start-up drive and directory, the
// cursor, light grey on black and a cleared screen. Returns whether the drive
// and directory could be made current again.
bool exit_steps();

// The whole program after the console is up: start-up; the notice for a
// distribution copy (its table starts with the sentinel), which must never
// reach the browser or the pipeline, or else the loop; the exit steps.
// `mutate` is the program's own mutation table.
void entry(std::span<const uint8_t> mutate, const Browser& browser, const Pipeline& pipeline);

}  // namespace quardel
