// One user operation on the picked file: action menu, code entry, and the
// road that encrypts or decodes it, with its progress on the code entry screen.
#pragma once

#include <chrono>
#include <cstdint>

#include "replace/roads.h"

namespace quardel {

// Runs one operation on the file `fname` (its full DOS path, as the browser
// picked it; encrypting writes the format chosen at start, decoding reads
// either), resolved once here into the chosen file that the menu, the
// code entry, the road and the done note take; a pick that no longer
// resolves gets the failure notice. Returns 3 to go back to the file
// browser, 4 to end the program. Ends the program with
// status 1 when the container layer fails, and as the signal asks when a
// termination request interrupted the road. Esc while the road works stops
// it before its commit (the file unchanged, a notice says so); every other
// key typed meanwhile is dropped. Throws plat::LeaveProgram when Esc was
// pressed while the terminal was too small, once the road has stopped or
// finished (an outcome with a notice shows it instead). The code and the key
// text are wiped before it returns or ends the program.
int cryptit(const char* fname);

// Finishes or rolls back what operations cut short by a crash left behind
// (replace/recovery.h), with a notice for each that names the file and what
// was done. For the start of the program, before the browser.
void recover_interrupted();

// The key block that cryptit works with: quardel.exe hands over its own,
// tests their own. The spans must stay valid for every later cryptit call.
// Until it is set, cryptit shows the failure notice and returns 3.
void set_key_material(const cipher::KeyMaterial& keys);
// Forgets the key material, as at program start (for tests).
void clear_key_material();

// The progress of a road, shown over the code field: the step's text at
// work-area (57, 13) and, once the operation has run for more than half a
// second, its percentage at columns 71-74 of the row below, inside the code
// box's frame, white on cyan, redrawn four times a second. Every update is flushed to the terminal at once, which also lets
// a resized terminal show the screen again while the work goes on.
//
// It also takes the keys typed while the road works, so that none of them
// acts on the screen that comes next: Esc asks the road to stop, every other
// key is dropped.
class ProgressDisplay final : public replace::Progress {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = Clock::time_point (*)();

  // The operation starts now; `now` is the clock (tests pass their own).
  explicit ProgressDisplay(Now now = Clock::now);
  void step(replace::Step step) override;
  void advance(uint64_t done, uint64_t total) override;
  // Takes the keys waiting, without blocking: true once Esc was among them.
  // Esc while the terminal is too small to show the screen (the key read
  // throws LeaveProgram there) stops the road too, and is remembered.
  // Asks nothing while a termination request waits for the road to see it.
  bool stop_requested() override;
  // For after the road: drops the keys typed since it last asked (an Esc
  // among them came too late to stop it). True when Esc was pressed while
  // the terminal was too small, at any time during the operation.
  [[nodiscard]] bool end_of_work();

 private:
  // Reads every key waiting; true when Esc was among them.
  bool take_typed_keys();

  bool stop_ = false;
  bool leave_ = false;  // Esc while the terminal was too small
  Now now_;
  Clock::time_point start_;
  Clock::time_point last_update_;
};

}  // namespace quardel
