// The roads' journal: one record per operation in the user's state directory
// (${XDG_STATE_HOME:-~/.local/state}/quardel), naming the chosen file and
// every temporary with its device and inode before it can hold data, so that
// a start after a crash can finish or roll back what the operation left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/file.h"

namespace replace::journal {

// A file as the journal knows it.
struct Identity {
  uint64_t dev = 0;
  uint64_t ino = 0;
  friend bool operator==(const Identity&, const Identity&) = default;
};
[[nodiscard]] Identity identity_of(const struct stat& st);

// What a temporary is to its road.
enum class Role {
  compfle,      // the ".$$$" temporary: a decoding's result (in records of
                // earlier versions, also an encryption's compressed plain text)
  cipher_temp,  // "e$n$c$r$.tmp": an encryption's result (earlier, also a
                // decoding's deciphered container)
  original,     // a private second name of the chosen file, for the commit
};

struct Temp {
  Role role = Role::compfle;
  std::string host;
  std::optional<Identity> id;  // empty while only planned: then it holds no data
  bool taken = false;          // planned, but the name was another's: never ours
};

struct Record {
  bool encrypting = true;
  std::string dos;   // the chosen file's DOS path as the user picked it
  std::string host;  // the chosen file's host path
  Identity chosen;
  std::vector<Temp> temps;
  // The file system gave the original no second name: from the commit on it
  // was reachable only through the road's descriptor.
  bool no_second_name = false;
  // The temporary that becomes the result on this road.
  [[nodiscard]] Role result_role() const { return encrypting ? Role::cipher_temp : Role::compfle; }
};

// The journal directory: $XDG_STATE_HOME/quardel, or ~/.local/state/quardel
// when XDG_STATE_HOME is unset or not an absolute path. Empty when neither it
// nor HOME gives one.
[[nodiscard]] std::string directory();

// A record from its text. A last line that does not end in a newline (a write
// cut short) is not part of it; nothing for text that is not a record.
[[nodiscard]] std::optional<Record> parse(std::string_view text);

// The record of one running operation, held locked so that a second program
// starting meanwhile leaves it alone. Every temporary's lines are appended
// and synced before the road goes on (but for the original's second name,
// which the header already identifies: its line is only appended). A
// temporary planned again under the next name
// shows that the name planned before it was taken. Removed temporaries are
// not recorded: a start after a crash finds their names free, or holding
// another file, and leaves those alone.
class Writer {
 public:
  // Creates the directory (0700, with any missing parents, each new one's
  // name synced in its parent) and a new record for the chosen file, its
  // name synced in the directory; its text reaches the disk with the first
  // planned temporary. Fails with the status of the step that could not be
  // done (ENOENT for no directory at all).
  [[nodiscard]] static plat::Result<Writer> begin(bool encrypting, std::string_view dos,
                                                  const std::string& host, Identity chosen);
  Writer(Writer&&) noexcept = default;
  Writer& operator=(Writer&&) noexcept = default;

  // A temporary is about to be created under `host`.
  plat::Status planned(Role role, const std::string& host);
  // It exists, empty, as the file `id`.
  plat::Status created(Role role, const std::string& host, Identity id);
  // The commit goes on without a second name of the original.
  plat::Status no_second_name();
  // Removes the record: no temporary of it is left.
  plat::Status clear();
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  Writer(plat::File file, std::string path, std::string dir)
      : file_(std::move(file)), path_(std::move(path)), dir_(std::move(dir)) {}
  plat::Status append(const std::string& line, bool sync = true);

  plat::File file_;
  std::string path_;
  std::string dir_;
};

// The line format's escape for names: bytes outside '!'..'~' and '%' become
// %XX, so that a name is one word of a line.
[[nodiscard]] std::string escape(std::string_view text);
[[nodiscard]] std::optional<std::string> unescape(std::string_view word);

}  // namespace replace::journal
