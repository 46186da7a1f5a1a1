#!/usr/bin/env bash
# The layering check (scripts/check-layers) on small trees made for each case
# in a temporary directory: a tree that keeps the project's table passes;
# each include planted against it fails, named by file and line; broken
# tables and arguments are refused.
#   check_layers_test.sh PATH-TO-check-layers
set -uo pipefail
check=${1:?usage: check_layers_test.sh PATH-TO-check-layers}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
passed=0
failed=0

# put PATH LINE...: writes the lines as the file PATH of the tree.
put() {
  local path=$tree/$1
  shift
  mkdir -p "$(dirname "$path")"
  printf '%s\n' "$@" >"$path"
}

# A tree whose every folder includes what the table lets it, in each way of
# writing an include, beside files the check must not read.
clean_tree() {
  rm -rf "$tree"
  put quardel/main.cpp '// the program' '#include "quardel/entry.h"' '#include "textui/frame.h"' \
    '#include "replace/roads.h"' '#include "pass/pass.h"' '#include "cipher/keyblock.h"' \
    '#include "streams/streams.h"' '#include "platform/file.h"' '#include <vector>' '#include "local.h"'
  put quarinit/main.cpp '#include "cipher/keyblock.h"' '#include "platform/file.h"'
  put tools/carry.cpp '#include "cipher/keyblock.h"' '#include <platform/file.h>'
  put textui/frame.cpp '  #  include "platform/screen.h"'
  put replace/roads.cpp '#include "pass/pass.h"' '#include "cipher/format.h"' '#include "streams/streams.h"' \
    '#include "compress/rdc.h"' '#include "platform/file.h"'
  put pass/pass.h '#include "cipher/format.h"' '#include "streams/streams.h"' '#include "compress/rdc.h"' \
    '#include "platform/file.h"'
  put cipher/format.h '#include "compress/stream.h"' '#include "platform/result.h"'
  put streams/streams.h '#include "compress/stream.h"' '#include "platform/file.h"'
  put compress/rdc.cpp '#include "platform/result.h"'
  put platform/file.cpp '#include "platform/file.h"'
  # Beside the program: the tests, fuzzers and benchmarks include anything.
  put tests/quardel/x_test.cpp '#include "quardel/entry.h"' '#include "compress/rdc.h"'
  put fuzz/x_fuzz.cpp '#include "compress/rdc.h"' '#include "tests/support/x.h"'
  put bench/x_bench.cpp '#include "replace/roads.h"' '#include "compress/rdc.h"'
  # Not sources, a build tree and a hidden folder: never read.
  put docs/notes.md '#include "compress/rdc.h"'
  put build-x/CMakeCache.txt ''
  put build-x/gen/x.cpp '#include "compress/rdc.h"'
  put .hidden/x.cpp '#include "compress/rdc.h"'
}

# expect NAME STATUS TEXT [TABLE]: runs the check on the tree (with TABLE
# when given); the case passes when it exits STATUS and prints TEXT.
expect() {
  local name=$1 want=$2 text=$3 out status
  shift 3
  out=$(bash "$check" "$tree" "$@" 2>&1)
  status=$?
  if [ "$status" = "$want" ] && grep -qF -- "$text" <<<"$out"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $name: exit $status (wanted $want with \"$text\"); it printed:"
    sed 's/^/    /' <<<"$out"
  fi
}

clean_tree
expect "a tree that keeps the table" 0 "check-layers: 27 includes in 10 files keep to the layers"

# Includes against the table: the folder, the include, and the file's line.
while read -r folder include; do
  clean_tree
  put "$folder/planted.cpp" "// planted" "" "#include \"$include\""
  expect "$folder including $include" 1 \
    "$folder/planted.cpp:3: $folder includes $include, which it may not"
done <<'EOF'
quardel compress/rdc.h
streams cipher/checksum.h
textui replace/roads.h
textui cipher/format.h
replace textui/frame.h
replace quardel/batch.h
pass replace/roads.h
pass quardel/batch.h
cipher pass/pass.h
cipher streams/streams.h
compress cipher/format.h
compress streams/streams.h
platform compress/rdc.h
quarinit textui/frame.h
tools quardel/batch.h
quardel tests/support/temp_dir.h
cipher ../quardel/batch.h
EOF

# The other ways of writing an include, and a header deeper in its folder.
clean_tree
put quardel/sub/deep.h '#pragma once' '  #  include   "compress/container.h"'
expect "spaces around the hash" 1 "quardel/sub/deep.h:2: quardel includes compress/container.h, which it may not"
clean_tree
put textui/pick.cpp '#include <cipher/format.h>'
expect "angle brackets naming a folder" 1 "textui/pick.cpp:1: textui includes cipher/format.h, which it may not"

# Every break is named, and counted.
clean_tree
put streams/feed.h '#include "cipher/checksum.h"' '#include "compress/stream.h"' '#include "cipher/format.h"'
put quardel/pipe.cpp '#include "compress/pipeline.h"'
out=$(bash "$check" "$tree" 2>&1)
if [ "$(grep -c 'which it may not$' <<<"$out")" = 3 ] &&
  grep -qx 'streams/feed.h:1: streams includes cipher/checksum.h, which it may not' <<<"$out" &&
  grep -qx 'streams/feed.h:3: streams includes cipher/format.h, which it may not' <<<"$out" &&
  grep -qx 'quardel/pipe.cpp:1: quardel includes compress/pipeline.h, which it may not' <<<"$out" &&
  grep -qF 'check-layers: 3 breaks of the layers' <<<"$out"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "FAIL: three breaks in two files; it printed:"
  sed 's/^/    /' <<<"$out"
fi

# A folder of sources the table does not place.
clean_tree
put journal/log.cpp '#include "platform/file.h"'
expect "a folder without a row" 1 "journal/: holds sources (journal/log.cpp) but has no row in the table"

# Tables that break the rules themselves, and bad arguments.
clean_tree
table=$work/table
while IFS='|' read -r name rows text; do
  printf '%b' "$rows" >"$table"
  expect "table: $name" 2 "$text" "$table"
done <<'EOF'
two folders reach each other|a: b\nb: a\n|a loop: a > b > a
a loop round about|a: b\nb: c\nc: a\n|a loop: a > b > c > a
a folder it names has no row|a: b\n|a may include b, which has no row
a folder includes a test tree|a: t\nt: *\n|a may include t, a tree beside the program
a second row|a:\na:\n|line 2: a has a second row
a line that is not a row|a b\n|line 1: not a row: a b
a star among folders|a: * b\nb:\n|line 1: "*" stands alone in the row of a
EOF
expect "no such table" 2 "cannot read the table" "$work/none"
rm -rf "$tree"
expect "no such tree" 2 "not a directory"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
