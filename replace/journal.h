// The roads' journal: one record per operation in the user's state directory
// (${XDG_STATE_HOME:-~/.local/state}/quardel), naming the chosen file and
// every temporary by an identity a reused inode cannot fake before it can
// hold data, so that a start after a crash can finish or roll back what the
// operation left; and the checks that say whether a directory and a record
// are the user's own to trust.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/file.h"
#include "replace/group_sync.h"

namespace replace::journal {

// A file as the journal knows it: its device and inode, and what a reused
// inode number cannot fake. The birth time where the file system keeps one;
// for the chosen file, whose size and mode the road never changes, also those
// (the fallback where there is no birth time). A record of the earlier
// layout names files by device and inode alone.
struct Shape {
  uint64_t size = 0;
  uint32_t mode = 0;
  friend bool operator==(const Shape&, const Shape&) = default;
};
struct Identity {
  uint64_t dev = 0;
  uint64_t ino = 0;
  std::optional<plat::Instant> birth;
  std::optional<Shape> shape;
  friend bool operator==(const Identity&, const Identity&) = default;
};
// The identity of an entry; `with_shape` for the chosen file.
[[nodiscard]] Identity identity_of(const plat::EntryStatus& entry, bool with_shape);
// Whether an entry is the recorded file in full: a regular file with its
// device and inode, and its birth time where one was recorded, else its size
// and mode where those were.
[[nodiscard]] bool matches(const Identity& recorded, const plat::EntryStatus& entry);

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
  // When it was planned (none in a record of the earlier layout): a file made
  // under its name by the road changed no earlier.
  std::optional<plat::Instant> planned_at;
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

// The names of records in the journal directory: "record-" and 16 lowercase
// hex digits, the record's ID, for a record a road writes (or a crash left);
// "held-" and the same ID once a start has reported it and kept it for the
// user to deal with (docs/FORMAT.md, "Kept records").
inline constexpr std::string_view kRecordPrefix = "record-";
inline constexpr std::string_view kHeldPrefix = "held-";
// The ID of a record's name, "" for a name that is not a record's.
[[nodiscard]] std::string record_id(std::string_view name);
// Whether `id` is an ID as records are named by: 16 lowercase hex digits.
[[nodiscard]] bool is_record_id(std::string_view id);

// The journal directory: $XDG_STATE_HOME/quardel, or ~/.local/state/quardel
// when XDG_STATE_HOME is unset or not an absolute path. Empty when neither it
// nor HOME gives one.
[[nodiscard]] std::string directory();

// Whether a journal directory or record is the user's own to trust, or the
// refusal that says why not: another user could have put records there, or
// changed them. A directory is trusted when it is a real directory of the
// user's that no group or other user may write in (else Refusal::link,
// not_directory, other_owner or others_may_write); a record when it is a
// regular file of the user's (else link, special_file or other_owner).
// Refusal::none for a trusted one; plat::refusal_reason words the others.
[[nodiscard]] plat::Refusal refusal_of_directory(const plat::EntryStatus& dir);
[[nodiscard]] plat::Refusal refusal_of_record(const plat::EntryStatus& record);

// The names a record's chosen file and temporaries are known by, when every
// one is a plain name in one directory: the directory, the chosen file's
// name and each temporary's name, in the record's order. Nothing when the
// chosen file's path is not absolute and plain ("//", "/./", "/../") or a
// temporary lies elsewhere.
struct Confined {
  std::string dir;
  std::string chosen;
  std::vector<std::string> temps;
};
[[nodiscard]] std::optional<Confined> confined(const Record& record);

// A record from its text, in this layout or the earlier one (docs/FORMAT.md,
// "Journal"). A last line that does not end in a newline (a write cut short)
// is not part of it; nothing for text that is not a record. The earlier
// layout's device numbers (the C library's dev_t) come back in this one's
// encoding (major << 32 | minor), so that both compare with EntryStatus::dev.
[[nodiscard]] std::optional<Record> parse(std::string_view text);

// The whole text of the record open as `file`, read from where it stands.
[[nodiscard]] plat::Result<std::string> read_text(plat::File& file);
// Whether a record's text was cut short while its header was written, before
// any temporary existed: fewer than its four header lines.
[[nodiscard]] bool torn_at_birth(std::string_view text);

// A temporary's name planned ahead, to be written with another line.
struct Plan {
  Role role = Role::compfle;
  std::string host;
};

// The record of one running operation, held locked so that a second program
// starting meanwhile leaves it alone. Every temporary's lines are appended
// and synced before the road goes on (but for the original's second name,
// which the header already identifies: its line is only appended). A
// temporary planned again under the next name
// shows that the name planned before it was taken. Removed temporaries are
// not recorded: a start after a crash finds their names free, or holding
// another file, and leaves those alone. A road syncs the record three
// times: its name in the directory, the result's planned name, and the
// result's identity together with the planned second name of the original.
//
// Where the chosen file and its directory lie on a file system held in
// memory alone (tmpfs, ramfs), the record is written line for line as
// anywhere else but never synced: a power loss takes every file it could
// name with it, and a crash or kill of the program leaves the written text
// in the page cache for the next start. Should a temporary be planned or
// made on a file system that keeps its files (the directory was replaced
// meanwhile), the record is synced at once, before that temporary's line
// and so before it holds data, and from then on as above.
class Writer {
 public:
  // Creates the directory (0700, with any missing parents, each new one's
  // name synced in its parent) where it is missing, refuses one that is not
  // the user's own (ENOTDIR for a link; for anything else not a directory,
  // another user's or one that others may write in, the status names the
  // plat::Refusal), and makes a new record
  // for the chosen file, open as `chosen`, its name synced in the directory
  // (unless the chosen file lies in memory alone); its text reaches the disk
  // with the first planned temporary. Fails with
  // the status of the step that could not be done (ENOENT for no directory
  // at all). Every sync of the record goes through `syncs`, with whose
  // group the directory's file system is enrolled first; where a sync of
  // the record covers its name too (a group's sync of the whole file
  // system), the name is not synced apart but with the first planned
  // temporary.
  [[nodiscard]] static plat::Result<Writer> begin(bool encrypting, std::string_view dos,
                                                  const std::string& host, const plat::File& chosen,
                                                  Syncs syncs = Syncs{});
  Writer(Writer&&) noexcept = default;
  Writer& operator=(Writer&&) noexcept = default;

  // A temporary is about to be created under `host`, now.
  plat::Status planned(Role role, const std::string& host);
  // It exists, empty, as the open file `file` (for the original's second
  // name: the chosen file itself). With `then`, the name planned next is
  // written in the same write, and both are synced together.
  plat::Status created(Role role, const std::string& host, const plat::File& file,
                       const std::optional<Plan>& then = std::nullopt);
  // The commit goes on without a second name of the original.
  plat::Status no_second_name();
  // Removes the record: no temporary of it is left. The removal is not
  // synced: a record that a power loss brings back names only files that
  // are gone (their removals were synced first) or that are the result, and
  // the next start finds nothing of it to do and removes it.
  plat::Status clear();
  [[nodiscard]] const std::string& path() const { return path_; }
  // Whether the record is synced: false while every file it names lies on
  // a file system held in memory alone.
  [[nodiscard]] bool durable() const { return durable_; }

 private:
  Writer(plat::Directory dir, plat::File file, std::string name, std::string path, bool durable, Syncs syncs)
      : dir_(std::move(dir)), file_(std::move(file)), name_(std::move(name)), path_(std::move(path)),
        durable_(durable), syncs_(syncs) {}
  // Appends a line, synced when asked and the record is durable.
  plat::Status append(const std::string& line, bool sync = true);
  // Makes the record durable, its name and text synced now, unless the file
  // about to be named is known to lie in memory alone (`in_memory` true).
  plat::Status keep_up_with(const plat::Result<bool>& in_memory);

  plat::Directory dir_;
  plat::File file_;
  std::string name_;
  std::string path_;
  bool durable_ = true;
  Syncs syncs_;
};

// The line format's escape for names: bytes outside '!'..'~' and '%' become
// %XX, so that a name is one word of a line.
[[nodiscard]] std::string escape(std::string_view text);
[[nodiscard]] std::optional<std::string> unescape(std::string_view word);

}  // namespace replace::journal
