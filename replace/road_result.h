// What a road reports and returns: its progress points and the callback
// that takes them, and its outcome with the text of a notice. The roads
// (replace/roads.h), the commit and its tail, and the screens and the
// command line that show them all speak it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cipher/write_format.h"

namespace replace {

// The progress points of the roads, in the order they are reached.
enum class Step { compressing, encrypting, decoding, decompressing };

class Progress {
 public:
  virtual ~Progress() = default;
  // A new step begins.
  virtual void step(Step step) = 0;
  // How far the whole operation is, in bytes of work done out of total.
  virtual void advance(uint64_t done, uint64_t total) = 0;
  // Asked before every block of work until the result is moved onto the
  // chosen name: true stops the road, which rolls back and returns cancelled.
  virtual bool stop_requested() { return false; }
};

enum class Outcome {
  done,                // the chosen name holds the complete result
  not_encrypted,       // decoding: no file signature; nothing changed
  compatible_refused,  // decoding or recoding with InBatch::compatible_refused: the file
                       // is of the compatible format; nothing changed
  wrong_code,          // decoding: the code does not fit the file (a wrong code, or a
                       // file of another copy); nothing changed
  damaged,             // decoding a modern file: it does not authenticate (a changed
                       // byte, a cut, a swapped chunk); cleaned up, nothing changed
  failed,              // a file operation failed (a full disk or a file-size limit
                       // among them); the file is unchanged
  container_failed,    // the container layer could not read its input, or the
                       // data is damaged; cleaned up, the program ends with status 1
  interrupted,         // a termination signal arrived; rolled back or finished
  changed,             // the chosen file changed, or was replaced or linked, while the
                       // road ran: rolled back, the file is as the other program left it
  cancelled,           // the caller asked to stop before the commit; nothing changed
  already_encrypted,   // encrypting with InBatch::keep_encrypted: the bytes read through the
                       // pinned descriptor begin with a signature of either format; nothing changed
  code_reused,         // recoding a compatible file into the modern format with the code it
                       // had: refused (its header gives the code's key number away); nothing changed
};

struct Result {
  Outcome outcome = Outcome::done;
  // For failed and changed: a short text saying what happened, for a notice
  // (it names anything left behind).
  std::string what;
  // For failed: the road stopped after the chosen name was replaced or wiped,
  // so it no longer holds the original (`what` says where the data is).
  bool file_changed = false;
  // Decoding or recoding a modern file with recovery data: for done, what
  // its recovery data repaired on the way, in words ("repaired 3 chunks";
  // empty when it was intact); for damaged, where the loss is ("beyond
  // repair: 12 KiB lost from byte 2101248"; empty for a file without
  // recovery data).
  std::string repaired{};
  // For done: the format the result was written in (encrypt, recode) or the
  // file was read in (decode). A tail's result leaves it to the road's.
  std::optional<cipher::WriteFormat> format = std::nullopt;
};

}  // namespace replace
