// Paths and real file names as the screens show them in a fixed room: a path
// too long for its row or its box cut from the left behind "...", a real name turned
// into code-page-437 bytes and cut at its end, and the "Name" row that shows
// the real name behind an alias.
#pragma once

#include <string>
#include <string_view>

namespace textui {

// `path` when it has at most `room` characters; otherwise "..." and as much
// of its end as fits, so the text is exactly `room` long (nothing below 4).
[[nodiscard]] std::string left_cut(std::string_view path, int room);

// `label` and then `path` as one line written from column `col` inside a box
// whose inner edge is column `last`: the path cut by left_cut so that the
// line ends by that column, keeping the path's end (the file's name), and
// the box's border and shadow are not written over.
[[nodiscard]] std::string path_line(std::string_view label, std::string_view path, int col, int last);

// A real name (UTF-8, as the host names files) as code-page-437 bytes: each
// character by its glyph, '?' for one that code page 437 cannot show (or a
// byte that is not UTF-8); cut to `room` with "..." at its end.
[[nodiscard]] std::string shown_name(std::string_view real_name, int room);

// Writes "Name ──► " and the real name at (col, row) of the current window
// in the current colours, ending before column `end` (the name cut with
// "..."). Leaves the cursor after the text.
void name_row(int col, int row, std::string_view real_name, int end);

}  // namespace textui
