// The journal's records for the user: each one's state and what it holds, in
// words, read through the trusted journal directory; and the removal of one
// that no running road holds.
#include "replace/records.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "replace/journal.h"

namespace replace {

namespace {

// Opens the journal directory when it is the user's own; ENOENT when there is
// none.
plat::Result<plat::Directory> open_own_journal() {
  const std::string dir = journal::directory();
  if (dir.empty()) return plat::Status{plat::FileOp::open, ENOENT};
  plat::Result<plat::Directory> opened = plat::Directory::open(dir);
  if (!opened) return opened.status();
  const plat::Result<plat::EntryStatus> st = opened->status();
  if (!st) return st.status();
  if (const plat::Refusal refused = journal::refusal_of_directory(*st); refused != plat::Refusal::none) {
    return plat::refused(plat::FileOp::open, refused);
  }
  return opened;
}

// Whether a host path names anything now (a link itself included).
bool exists(const std::string& host) { return plat::stat_entry(host).ok(); }

// A parsed record in words: the road, the chosen file, and each temporary
// it named with whether its name holds anything now.
std::string words_of(const journal::Record& record) {
  std::string text = record.encrypting ? "an encryption of " : "a decoding of ";
  text += record.host;
  text += exists(record.host) ? "" : " (gone)";
  bool first = true;
  for (const journal::Temp& temp : record.temps) {
    if (temp.taken || (temp.role == journal::Role::original && record.no_second_name)) continue;
    text += first ? "; its temporaries: " : ", ";
    text += temp.host;
    text += exists(temp.host) ? " (there)" : " (gone)";
    first = false;
  }
  return text;
}

// What the record open as `file` holds, in words.
std::string holdings_of(plat::File& file) {
  const plat::Result<plat::EntryStatus> st = file.entry_status();
  if (!st) return plat::describe("cannot read", "it", st.status());
  if (const plat::Refusal refused = journal::refusal_of_record(*st); refused != plat::Refusal::none) {
    return std::string(plat::refusal_reason(refused));
  }
  const plat::Result<std::string> text = journal::read_text(file);
  if (!text) return plat::describe("cannot read", "it", text.status());
  const std::optional<journal::Record> record = journal::parse(*text);
  if (record) return words_of(*record);
  return journal::torn_at_birth(*text) ? "a record cut short before it named any file"
                                       : "a journal record that cannot be read";
}

// The entry of the record `name`, and with `lock`, the record open and
// locked for its removal (nothing when the record is refused and not
// opened, or a running road holds it).
RecordEntry entry_of(const plat::Directory& dir, const std::string& name, std::optional<plat::File>& lock) {
  RecordEntry entry{journal::record_id(name), RecordEntry::State::waiting, {}};
  if (name.starts_with(journal::kHeldPrefix)) entry.state = RecordEntry::State::kept;
  plat::Result<plat::File> file = dir.open_file(name, plat::FileMode::update);
  if (!file) {
    entry.holds = file.status().refusal != plat::Refusal::none
                      ? std::string(plat::refusal_reason(file.status().refusal))
                      : plat::describe("cannot open", "it", file.status());
    return entry;
  }
  if (!file->try_lock()) {
    entry.state = RecordEntry::State::running;
    entry.holds = "a road under way";
  }
  entry.holds = entry.state == RecordEntry::State::running ? entry.holds + ": " + holdings_of(*file)
                                                           : holdings_of(*file);
  if (entry.state != RecordEntry::State::running) lock = std::move(*file);
  return entry;
}

}  // namespace

plat::Result<std::vector<RecordEntry>> list_records() {
  plat::Result<plat::Directory> dir = open_own_journal();
  if (!dir && dir.status().error == ENOENT && dir.status().refusal == plat::Refusal::none) {
    return std::vector<RecordEntry>{};
  }
  if (!dir) return dir.status();
  plat::Result<std::vector<std::string>> names = dir->names();
  if (!names) return names.status();
  std::vector<RecordEntry> entries;
  for (const std::string& name : *names) {
    if (journal::record_id(name).empty()) continue;
    std::optional<plat::File> lock;
    entries.push_back(entry_of(*dir, name, lock));
  }
  std::sort(entries.begin(), entries.end(), [](const RecordEntry& a, const RecordEntry& b) { return a.id < b.id; });
  return entries;
}

plat::Result<RecordEntry> drop_record(std::string_view id) {
  if (!journal::is_record_id(id)) return plat::Status{plat::FileOp::open, ENOENT};
  plat::Result<plat::Directory> dir = open_own_journal();
  if (!dir) return dir.status();
  for (std::string_view prefix : {journal::kHeldPrefix, journal::kRecordPrefix}) {
    std::string name(prefix);
    name += id;
    if (!dir->entry_status(name)) continue;
    std::optional<plat::File> lock;
    RecordEntry entry = entry_of(*dir, name, lock);
    if (entry.state == RecordEntry::State::running) return plat::Status{plat::FileOp::lock, EWOULDBLOCK};
    if (const plat::Status removed = dir->remove_file(name); !removed) return removed;
    if (const plat::Status synced = dir->sync(); !synced) return synced;
    return entry;
  }
  return plat::Status{plat::FileOp::open, ENOENT};
}

}  // namespace replace
