// 8.3 names: which host names are valid DOS names, the stable NAME~1.EXT
// aliases of the others within one directory, and DOS wildcard matching.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// Whether `name` is a valid 8.3 name: 1-8 name characters, optionally a dot
// and 1-3 extension characters, all from the DOS character set (ASCII letters
// of either case, digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~).
[[nodiscard]] bool is_83_name(std::string_view name);

// `text` with ASCII lower-case letters made capitals; other bytes unchanged.
[[nodiscard]] std::string upper_ascii(std::string_view text);

// The DOS names of the entries of one directory, parallel to `real_names`
// (the host names, without "." and ".."; any order). A valid 8.3 name shows
// in capitals; when several differ only in case, the first in byte order
// keeps it. Every other name gets an alias BASEhh~N.EXT: capitals, invalid
// characters dropped (blanks, dots) or replaced by '_', the first 4 (fewer
// for N of 10 or more) base characters, two hex digits hashed from the whole
// real name, ~N, and the extension's first 3 characters after the last dot.
// N is 1 unless that alias is taken (by a real name or an earlier alias in
// byte order of the real names). So an alias depends on its own name, and
// changes only when another name of the same directory hashes alike. Takes
// time in proportion to the names (their sort aside), however many collide.
[[nodiscard]] std::vector<std::string> assign_dos_names(const std::vector<std::string>& real_names);

// Whether the DOS name `dos_name` is an alias of the host name `real_name`,
// rather than the real name itself in capitals.
[[nodiscard]] bool is_alias(std::string_view dos_name, std::string_view real_name);

// The alias BASEhh~N.EXT of the host name `real` for N = `n` (from 1), as
// assign_dos_names builds it; the one it gives is the lowest N not taken.
[[nodiscard]] std::string alias_candidate(std::string_view real, uint64_t n);

// Whether the DOS name `name` (a valid 8.3 name, or "." or "..") matches the
// find pattern `pattern` by the DOS rule: the name and extension fields are
// compared character by character, '?' matches any character or none, '*'
// matches the rest of its field; a pattern without a dot asks for no
// extension ("*.*" matches every name). Letters compare without case.
[[nodiscard]] bool matches_pattern(std::string_view pattern, std::string_view name);

}  // namespace dos
