// Resets the process-wide state through each layer's own reset, from the
// lowest layer up.
#include "tests/support/process_state.h"

#include "compress/container.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/file.h"
#include "quardel/cryptit.h"
#include "quardel/entry.h"
#include "quardel/format_choice.h"
#include "tests/support/cpu_count.h"
#include "tests/support/file_faults.h"
#include "textui/browser.h"
#include "textui/frame.h"

namespace test_support {

bool reset_process_state() {
  plat::reset_consoles();
  const bool back_home = dos::map_default_drives();
  plat::fault::clear();
  reset_cpu_count();
  compress::reset_hash_table();
  textui::reset_cursor_state();
  textui::set_format_note("");
  quardel::clear_key_material();
  quardel::forget_format_choice();
  quardel::reset_entry_state();
  return back_home;
}

}  // namespace test_support
