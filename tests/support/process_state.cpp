// Resets the process-wide state through each layer's own reset, from the
// lowest layer up.
#include "tests/support/process_state.h"

#include "cipher/modern_file.h"
#include "compress/container.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/file.h"
#include "quardel/cmdline.h"
#include "quardel/cryptit.h"
#include "quardel/entry.h"
#include "quardel/format_choice.h"
#include "tests/support/cpu_count.h"
#include "tests/support/file_faults.h"
#include "tests/support/low_limits.h"
#include "textui/browser.h"
#include "textui/frame.h"

namespace test_support {

// Runs the remaining resets even when the return to the starting directory fails, and reports that
// failure only at the end; the listener in main.cpp calls this before each test and turns false
// into a test failure.
bool reset_process_state() {
  plat::reset_consoles();
  const bool back_home = dos::map_default_drives();
  plat::fault::clear();
  // Stores 0 whatever scopes exist: a CpuCount still alive puts its own earlier count back when it
  // ends later.
  reset_cpu_count();
  forbid_low_limits();
  cipher::modern::forget_run_keys();
  compress::reset_hash_table();
  textui::reset_cursor_state();
  textui::reset_notes();
  quardel::reset_message_name();
  quardel::clear_key_material();
  quardel::forget_format_choice();
  quardel::reset_entry_state();
  return back_home;
}

}  // namespace test_support
