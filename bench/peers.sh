#!/usr/bin/env bash
# Times encrypting and decoding with our road (in the compatible format and
# in the modern one) and with the tools a user would otherwise pick, on one
# corpus in a RAM-backed directory, in one run: MB/s each way (medians), the
# encrypted size as a share of the original, peak memory, and how fast each
# of our roads is against each tool; then the fixed time a modern file's
# Argon2id adds to each road. Then times a pipe: quardel.exe encrypt - and
# decode - (both formats) against age and age -d, standard input and output
# both pipes, on one larger text file. Then times a batch of 1000 small
# files (2-64 KiB) through one quardel.exe against a loop of ccrypt, one
# ccrypt for them all and a loop of age, and a copied tree of a few thousand
# real small files through quardel.exe encrypt -r against ccrypt -r; with
# --disk, the corpora on a disk against age followed by a sync of its
# output, and the batch and the tree on the disk too. Then runs the codec
# against LZ4 through the compression benchmark. Prints Markdown tables,
# every one once per CPU count given to --cpus.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/peers.sh [options] [MiB...]
  MiB...            sizes of the corpus files, each timed in a table of its own (default 64)
  --runs N          timed runs of every tool each way; medians are printed (default 3)
  --vs PATH         a second road_tool (say, a baseline build) timed in the same run
  --two-cores       run our roads (both, with --vs) under taskset -c 0,1
  --cpus N[,M...]   run every timed command, ours and the peers', under taskset -c 0-(N-1);
                    with a list, every table once per count
  --corpus LIST     comma-separated subset of text,binaries,random,zeros
  --peers LIST      comma-separated subset of age,age+shred,ccrypt,gpg,lz4+openssl,cp for the
                    corpus tables (default all)
  --no-codec        skip the codec-against-LZ4 benchmark at the end
  --pipe-mib N      size of the text streamed through the pipes (default 256)
  --no-pipe         skip the pipes
  --batch N         files in the batch of small files (default 1000; 0 skips it)
  --tree DIR        the tree of small files copied for the tree table (default /usr/include;
                    its first 4000 regular files in name order)
  --no-tree         skip the tree
  --disk DIR        also time the corpora in DIR (a disk), against age followed by sync,
                    and the batch and the tree there, the other tools followed by sync
EOF
  exit 2
}

sizes=()
runs=3
batch=1000
disk_dir=
vs_road=
two_cores=0
cpus=
cpu_counts=()
tree_src=/usr/include
tree=1
corpora=(text binaries random zeros)
peers=(age age+shred ccrypt gpg lz4+openssl cp)
codec=1
pipe_mib=256
pipe=1
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=${2:?}; shift ;;
    --vs) vs_road=${2:?}; shift ;;
    --two-cores) two_cores=1 ;;
    --cpus) cpus=${2:?}; shift ;;
    --corpus) IFS=, read -r -a corpora <<< "${2:?}"; shift ;;
    --peers) IFS=, read -r -a peers <<< "${2:?}"; shift ;;
    --no-codec) codec=0 ;;
    --pipe-mib) pipe_mib=${2:?}; shift ;;
    --no-pipe) pipe=0 ;;
    --batch) batch=${2:?}; shift ;;
    --tree) tree_src=${2:?}; shift ;;
    --no-tree) tree=0 ;;
    --disk) disk_dir=${2:?}; shift ;;
    -h|--help) usage ;;
    [0-9]*) sizes+=("$1") ;;
    *) echo "peers.sh: unknown argument $1" >&2; usage ;;
  esac
  shift
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "peers.sh: --runs needs a positive count" >&2; exit 2; }
[ ${#sizes[@]} -gt 0 ] || sizes=(64)
for mib in "${sizes[@]}"; do
  [[ $mib =~ ^[1-9][0-9]*$ ]] || { echo "peers.sh: a size is a positive number of MiB" >&2; exit 2; }
done
[[ $batch =~ ^[0-9]+$ ]] || { echo "peers.sh: --batch needs a count" >&2; exit 2; }
if [ -n "$disk_dir" ]; then
  [ -d "$disk_dir" ] && [ -w "$disk_dir" ] || { echo "peers.sh: --disk $disk_dir is no writable directory" >&2; exit 2; }
  disk_dir=$(realpath "$disk_dir")
fi
if [ -n "$cpus" ]; then
  IFS=, read -r -a cpu_counts <<< "$cpus"
  [ ${#cpu_counts[@]} -gt 0 ] || { echo "peers.sh: --cpus needs a count of CPUs" >&2; exit 2; }
  for n in "${cpu_counts[@]}"; do
    [[ $n =~ ^[1-9][0-9]*$ ]] && [ "$n" -le "$(nproc)" ] ||
      { echo "peers.sh: --cpus needs counts of CPUs from 1 to $(nproc)" >&2; exit 2; }
  done
  [ "$two_cores" = 0 ] || { echo "peers.sh: --cpus and --two-cores do not go together" >&2; exit 2; }
fi
if [ "$tree" = 1 ]; then
  [ -d "$tree_src" ] && [ -r "$tree_src" ] || { echo "peers.sh: --tree $tree_src is no readable directory" >&2; exit 2; }
  tree_src=$(realpath "$tree_src")
fi
[[ $pipe_mib =~ ^[1-9][0-9]*$ ]] || { echo "peers.sh: --pipe-mib needs a positive number of MiB" >&2; exit 2; }
if [ -n "$vs_road" ]; then
  [ -x "$vs_road" ] || { echo "peers.sh: --vs $vs_road is not an executable" >&2; exit 2; }
  vs_road=$(realpath "$vs_road")
fi

cd "$(dirname "$0")/.."
[ -x /usr/bin/time ] || { echo "peers.sh needs GNU time (apt-get install time)" >&2; exit 1; }
[ "$two_cores" = 0 ] && [ -z "$cpus" ] || command -v taskset >/dev/null ||
  { echo "peers.sh: --two-cores and --cpus need taskset (apt-get install util-linux)" >&2; exit 1; }

# Every peer, the commands it needs and the Debian package they come from.
declare -A needs=([age]="age age-keygen" [age+shred]="age age-keygen shred" [ccrypt]=ccrypt
                  [gpg]=gpg [lz4+openssl]="lz4 openssl" [cp]=cp)
for peer in "${peers[@]}"; do
  [ -n "${needs[$peer]:-}" ] || { echo "peers.sh: no peer called $peer" >&2; exit 2; }
done
declare -A package=([age]=age [age-keygen]=age [shred]=coreutils [ccrypt]=ccrypt [gpg]=gnupg
                    [lz4]=lz4 [openssl]=openssl [cp]=coreutils)
tools=(road modern)
[ -n "$vs_road" ] && tools+=(vs)
ours=(road modern)
[ -n "$vs_road" ] && ours+=(vs)
missing=()
for peer in "${peers[@]}"; do
  absent=()
  for c in ${needs[$peer]}; do command -v "$c" >/dev/null || absent+=("$c"); done
  if [ ${#absent[@]} -eq 0 ]; then
    tools+=("$peer")
  else
    for c in "${absent[@]}"; do missing+=("${package[$c]}"); done
    echo "peers.sh: skipping $peer: ${absent[*]} not installed" >&2
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "peers.sh: to time every peer: apt-get install $(printf '%s\n' "${missing[@]}" | sort -u | paste -sd ' ')" >&2
fi

build="build-bench"
work=/dev/shm/quardel-peers.$$
disk_work=${disk_dir:+$disk_dir/quardel-peers.$$}
trap 'rm -rf "$work" ${disk_work:+"$disk_work"}' EXIT
mkdir -p "$work/corpus" "$work/gnupg" "$work/keys"
chmod 700 "$work/gnupg" "$work/keys"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUARDEL_BENCH=ON >/dev/null
cmake --build "$build" -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target road_tool compress_bench quardel.exe quarinit.exe >/dev/null
road=$(realpath "$build/bench/road_tool")

# Fills the file $1 with the files found under the directories that follow,
# repeated, cut at $bytes; gives up when a round adds nothing.
fill_from() {
  local out=$1 before
  shift
  : > "$out"
  while [ "$(stat -c %s "$out")" -lt "$bytes" ]; do
    before=$(stat -c %s "$out")
    find "$@" -type f -size +1k 2>/dev/null | sort | head -n 4000 | xargs cat >> "$out" 2>/dev/null || true
    [ "$(stat -c %s "$out")" -gt "$before" ] || { echo "peers.sh: no readable files in $*" >&2; exit 1; }
  done
  truncate -s "$bytes" "$out"
}
make_corpus() {
  local out="$work/corpus/$1" i
  case $1 in
    text) fill_from "$out" /usr/share/doc /usr/include /usr/share/perl ;;
    binaries) fill_from "$out" /usr/bin /usr/lib/x86_64-linux-gnu ;;
    random) head -c "$bytes" /dev/urandom > "$out" ;;
    # Mostly zeros: a zero-filled file with 4 KiB of random bytes in every MiB.
    zeros)
      truncate -s "$bytes" "$out"
      for ((i = 0; i < mib; i++)); do
        head -c 4096 /dev/urandom | dd of="$out" bs=4096 seek=$((i * 256)) conv=notrunc status=none
      done ;;
    *) echo "peers.sh: no corpus called $1" >&2; exit 2 ;;
  esac
}

# Keys for the peers. age's passphrase mode only reads a terminal, so age
# encrypts to a generated X25519 identity; ccrypt reads its key from a file.
export GNUPGHOME="$work/gnupg"
gpg_opts=(--batch --yes --quiet --pinentry-mode loopback --passphrase bench)
ossl_opts=(-aes-256-ctr -pbkdf2 -pass pass:bench)
if command -v age-keygen >/dev/null; then
  age-keygen -o "$work/keys/age" 2>/dev/null
  age_recipient=$(age-keygen -y "$work/keys/age")
fi
echo bench > "$work/keys/ccrypt"
pin=()
[ "$two_cores" = 1 ] && pin=(taskset -c "0,1")
# What every timed command runs under: all of it, on the first $cpus CPUs
# (every CPU when $cpus is empty). use_cpus N sets it for the tables to come.
on_cpus=()
cpus_said=
use_cpus() {
  cpus=$1
  on_cpus=()
  cpus_said=
  if [ "$cpus" = 1 ]; then on_cpus=(taskset -c 0); cpus_said="one CPU"; fi
  if [ -n "$cpus" ] && [ "$cpus" != 1 ]; then on_cpus=(taskset -c "0-$((cpus - 1))"); cpus_said="$cpus CPUs"; fi
}
# The line under each table that says where the commands ran.
cpus_note() {
  if [ -n "$cpus" ]; then echo "Every timed command, ours and the other tools, ran under ${on_cpus[*]} ($cpus_said)."; fi
}
# What each table's heading says of the CPUs: ", on 4 CPUs", or nothing.
cpus_heading() {
  if [ -n "$cpus" ]; then echo ", on $cpus_said"; fi
}

# encrypt_cmd/decode_cmd TOOL FILE: the shell command for one direction.
# Ours and ccrypt work in place; the others write FILE.enc, then FILE.out.
encrypt_cmd() {
  case $1 in
    road) echo "${pin[*]} $road encrypt $2" ;;
    modern) echo "${pin[*]} $road encrypt $2 modern" ;;
    vs) echo "${pin[*]} $vs_road encrypt $2" ;;
    age) echo "age -r $age_recipient -o $2.enc $2" ;;
    age+shred) echo "age -r $age_recipient -o $2.enc $2 && shred -n 1 -u $2" ;;
    age+sync) echo "age -r $age_recipient -o $2.enc $2 && sync $2.enc" ;;
    ccrypt) echo "ccrypt -e -f -q -k $work/keys/ccrypt $2" ;;
    gpg) echo "gpg ${gpg_opts[*]} --symmetric -o $2.enc $2" ;;
    lz4+openssl) echo "lz4 -1 -q -c $2 | openssl enc ${ossl_opts[*]} -out $2.enc" ;;
    cp) echo "cp $2 $2.enc" ;;
  esac
}
decode_cmd() {
  case $1 in
    road|modern) echo "${pin[*]} $road decode $2" ;;
    vs) echo "${pin[*]} $vs_road decode $2" ;;
    age|age+shred) echo "age -d -i $work/keys/age -o $2.out $2.enc" ;;
    age+sync) echo "age -d -i $work/keys/age -o $2.out $2.enc && sync $2.out" ;;
    ccrypt) echo "ccrypt -d -f -q -k $work/keys/ccrypt $2.cpt" ;;
    gpg) echo "gpg ${gpg_opts[*]} -d -o $2.out $2.enc" ;;
    lz4+openssl) echo "openssl enc -d ${ossl_opts[*]} -in $2.enc | lz4 -d -q -c > $2.out" ;;
    cp) echo "cp $2.enc $2.out" ;;
  esac
}
# encrypted_of/decoded_of TOOL FILE: where each direction leaves its result.
encrypted_of() {
  case $1 in road|modern|vs) echo "$2" ;; ccrypt) echo "$2.cpt" ;; *) echo "$2.enc" ;; esac
}
decoded_of() {
  case $1 in road|modern|vs|ccrypt) echo "$2" ;; *) echo "$2.out" ;; esac
}

# Runs a shell command; prints "wall-seconds peak-KiB" (GNU time gives the
# largest resident set among the processes the shell waited for).
measure() {
  local start end
  start=$EPOCHREALTIME
  "${on_cpus[@]}" /usr/bin/time -f "%M" -o "$work/time" sh -c "$1" >/dev/null 2>"$work/err" ||
    { echo "peers.sh: failed: $1" >&2; cat "$work/err" >&2; exit 1; }
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" -v k="$(tail -n 1 "$work/time")" 'BEGIN { printf "%.6f %d\n", e - s, k }'
}

# One round trip of TOOL on a fresh copy of CORPUS: appends the seconds and
# peaks to the per-tool lists and checks that the original came back.
declare -A enc_s dec_s enc_kb dec_kb size
place=$work  # where the round trips' files lie
round_trip() {
  local tool=$1 corpus=$2 f="$place/$2" s kb
  rm -f "$f" "$f.enc" "$f.out" "$f.cpt"
  cp "$work/corpus/$corpus" "$f"
  read -r s kb < <(measure "$(encrypt_cmd "$tool" "$f")")
  enc_s[$tool,$corpus]+="$s "; enc_kb[$tool,$corpus]+="$kb "
  [ "$tool" = age+shred ] && [ -e "$f" ] && { echo "peers.sh: shred left $f" >&2; exit 1; }
  size[$tool,$corpus]=$(stat -c %s "$(encrypted_of "$tool" "$f")")
  read -r s kb < <(measure "$(decode_cmd "$tool" "$f")")
  dec_s[$tool,$corpus]+="$s "; dec_kb[$tool,$corpus]+="$kb "
  cmp -s "$(decoded_of "$tool" "$f")" "$work/corpus/$corpus" ||
    { echo "peers.sh: $tool did not give back $corpus" >&2; exit 1; }
  rm -f "$f" "$f.enc" "$f.out" "$f.cpt"
}

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
largest() { tr ' ' '\n' | sed '/^$/d' | sort -n | tail -n 1; }
mbps() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.0f", b / 1048576 / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }'; }
ms_per_file() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.2f", 1000 * s / n }'; }

# The tables: every run's seconds and peak KiB are kept in enc_s, dec_s,
# enc_kb and dec_kb under "TOOL,CASE", CASE being a corpus, pipe, or batch@DIR or
# tree@DIR for the batch and the tree in DIR.

# The head of a Markdown table: a row of the column names given, then its rule.
table_head() {
  local head='|' rule='|' column
  for column in "$@"; do head+=" $column |"; rule+='---|'; done
  echo "$head"
  echo "$rule"
}
# A row of a Markdown table made of the cells given.
table_row() {
  local row='|' cell
  for cell in "$@"; do row+=" $cell |"; done
  echo "$row"
}
# median_of enc|dec TOOL CASE: the median seconds of TOOL's runs one way.
median_of() {
  local -n times=${1}_s
  median <<< "${times[$2,$3]}"
}
# peaks TOOL CASE: the largest resident sets in MiB, "encrypt / decode".
peaks() {
  echo "$(( $(largest <<< "${enc_kb[$1,$2]}") / 1024 )) / $(( $(largest <<< "${dec_kb[$1,$2]}") / 1024 ))"
}
# versus US THEM CASE: how fast US is against THEM, "encrypt / decode"
# (above 1: US is faster); "—" on US's own row.
versus() {
  if [ "$1" = "$2" ]; then echo "—"; return; fi
  echo "$(ratio "$(median_of enc "$1" "$3")" "$(median_of enc "$2" "$3")")" \
       "/ $(ratio "$(median_of dec "$1" "$3")" "$(median_of dec "$2" "$3")")"
}

# The corpora of $mib MiB, timed with every tool in $place, and their table.
corpus_tables() {
bytes=$((mib * 1024 * 1024))
enc_s=(); dec_s=(); enc_kb=(); dec_kb=(); size=()
# Runs go round the tools in turn, so that a change in the machine's load
# falls on every tool alike.
for corpus in "${corpora[@]}"; do
  make_corpus "$corpus"
  for ((r = 0; r < runs; r++)); do
    for tool in "${tools[@]}"; do round_trip "$tool" "$corpus"; done
  done
done

declare -A label=([road]="our road" [modern]="our road, modern" [vs]="our road (--vs)")
[ "$two_cores" = 1 ] && label=([road]="our road, 2 cores" [modern]="our road, modern, 2 cores"
                                [vs]="our road (--vs), 2 cores")
# age+shred decodes as age does: its decode column would repeat age's.
no_decode() { [ "$1" = age+shred ]; }

local columns=(corpus tool "encrypt MB/s" "decode MB/s" size "peak MiB (encrypt / decode)"
               "our road / tool (encrypt / decode)" "modern / tool (encrypt / decode)")
[ -n "$vs_road" ] && columns+=("our road (--vs) / tool (encrypt / decode)")
echo
echo "$mib MiB per file on $(df --output=fstype "$place" | tail -n 1)$(cpus_heading), medians of $runs runs"
echo
table_head "${columns[@]}"
for corpus in "${corpora[@]}"; do
  for tool in "${tools[@]}"; do
    share=$(awk -v a="${size[$tool,$corpus]}" -v b="$bytes" 'BEGIN { printf "%.1f%%", 100 * a / b }')
    dcol=$(mbps "$(median_of dec "$tool" "$corpus")"); no_decode "$tool" && dcol="(as age)"
    against=()
    for one in "${ours[@]}"; do
      against+=("$(versus "$one" "$tool" "$corpus")")
      no_decode "$tool" && against[-1]="${against[-1]% / *} / —"
    done
    table_row "$corpus" "${label[$tool]:-$tool}" "$(mbps "$(median_of enc "$tool" "$corpus")")" "$dcol" "$share" \
              "$(peaks "$tool" "$corpus")" "${against[@]}"
  done
done
echo
echo "MB/s are MiB (2^20 bytes) of plain text per second of the whole process's wall time."
echo "Ratios above 1 mean our road is faster. \"modern\" is our road writing the modern format"
echo "(decoding reads either format by its signature)."

if [ "$two_cores" = 1 ]; then echo "Our roads ran under taskset -c 0,1; the other tools on every core."; fi
cpus_note
}

# The modern format's fixed cost: each road runs Argon2id once per file,
# whatever its size. Timed as the modern road on a 1 KiB file less the
# compatible one, medians of 5 runs each way.
tiny="$work/tiny"
fixed_cost() {  # DIRECTION: the median seconds modern takes more than compatible
  local tool s kb t
  declare -A took
  for ((r = 0; r < 5; r++)); do
    for tool in road modern; do
      head -c 1024 "$work/corpus/${corpora[0]}" > "$tiny"
      [ "$1" = decode ] && { measure "$(encrypt_cmd "$tool" "$tiny")" >/dev/null; }
      read -r s kb < <(measure "$("${1}_cmd" "$tool" "$tiny")")
      took[$tool]+="$s "
      [ "$tool" = modern ] && t=$kb
    done
  done
  awk -v m="$(median <<< "${took[modern]}")" -v c="$(median <<< "${took[road]}")" -v k="$t" \
    'BEGIN { printf "%.0f ms (peak %d MiB)", 1000 * (m - c), k / 1024 }'
}
fixed_costs() {
  echo
  echo "Fixed Argon2id time per modern file (a 1 KiB file, modern less compatible$(cpus_heading)):"\
       "encrypt $(fixed_cost encrypt), decode $(fixed_cost decode)."
}
# The corpora of 64 MiB in the disk's directory, against age and age+sync.
disk_tables() {
  mkdir -p "$disk_work"
  local saved_tools=("${tools[@]}")
  tools=(road modern)
  [ -n "$vs_road" ] && tools+=(vs)
  command -v age >/dev/null && tools+=(age age+sync)
  place=$disk_work
  mib=64
  corpus_tables
  echo "age+sync syncs its output (GNU sync FILE), as our road syncs its result."
  place=$work
  tools=("${saved_tools[@]}")
}

# The pipes: an initialized copy of quardel.exe with its code on a
# descriptor, and age with its identity, each between two `cat`s so that
# standard input and output are pipes; the same text stream for all.
pipe_cmd() {
  local tool=$1 dir=$2 in=$3 out=$4
  case $tool,$dir in
    age,encrypt) echo "cat $in | age -r $age_recipient | cat > $out" ;;
    age,decode) echo "cat $in | age -d -i $work/keys/age | cat > $out" ;;
    *,encrypt) echo "cat $in | ${pin[*]} $work/copy/quardel.exe encrypt --format $tool --code-fd 3 - 3<$work/keys/code | cat > $out" ;;
    *,decode) echo "cat $in | ${pin[*]} $work/copy/quardel.exe decode --code-fd 3 - 3<$work/keys/code | cat > $out" ;;
  esac
}
# An initialized copy of quardel.exe in $work/copy, its code in $work/keys/code.
init_copy() {
  [ -x "$work/copy/quardel.exe" ] && return
  mkdir -p "$work/copy"
  cp "$build/quardel.exe" "$work/copy/quardel.exe"
  local init
  init=$(realpath "$build/quarinit.exe")
  (cd "$work/copy" && "$init" >/dev/null 2>&1)
  echo 'b3nch' > "$work/keys/code"
}
run_pipes() {
  local f="$work/pipe" tool s kb r
  local pipe_tools=(compatible modern)
  command -v age >/dev/null && pipe_tools+=(age)
  init_copy
  local saved=$bytes
  bytes=$((pipe_mib * 1024 * 1024))
  fill_from "$f" /usr/share/doc /usr/include /usr/share/perl
  for ((r = 0; r < runs; r++)); do
    for tool in "${pipe_tools[@]}"; do
      read -r s kb < <(measure "$(pipe_cmd "$tool" encrypt "$f" "$f.enc")")
      enc_s[$tool,pipe]+="$s "; enc_kb[$tool,pipe]+="$kb "
      read -r s kb < <(measure "$(pipe_cmd "$tool" decode "$f.enc" "$f.out")")
      dec_s[$tool,pipe]+="$s "; dec_kb[$tool,pipe]+="$kb "
      cmp -s "$f.out" "$f" || { echo "peers.sh: the $tool pipe did not give back the text" >&2; exit 1; }
      rm -f "$f.enc" "$f.out"
    done
  done
  echo
  echo "A pipe of $pipe_mib MiB of text (cat | tool | cat)$(cpus_heading), medians of $runs runs:"
  echo
  table_head tool "encrypt MB/s" "decode MB/s" "peak MiB (encrypt / decode)" "quardel.exe / age (encrypt / decode)"
  local name against
  for tool in "${pipe_tools[@]}"; do
    case $tool in age) name="age / age -d" ;; *) name="quardel.exe encrypt - / decode -, $tool" ;; esac
    against="—"
    [ "$tool" != age ] && [ -n "${enc_s[age,pipe]:-}" ] && against=$(versus "$tool" age pipe)
    table_row "$name" "$(mbps "$(median_of enc "$tool" pipe)")" "$(mbps "$(median_of dec "$tool" pipe)")" \
              "$(peaks "$tool" pipe)" "$against"
  done
  echo
  echo "The modern format's times include its one Argon2id run per stream (64 MiB, two passes)."
  cpus_note
  bytes=$saved
  rm -f "$f"
}

# Puts a fresh copy of the batch or the tree on the disk before a tool is
# timed on it, as a user's files are: otherwise its write-back falls into
# the timed command, for a tool whose syncs take the whole file system
# along (ours) though not for one that syncs its own files (the others).
sync_copy() {
  find "$1" -print0 | xargs -0 sync
}

# The batch: $batch files of 2-64 KiB (text and binaries in turn), each tool
# over all of them, both ways, in $batch_dir (tmpfs, or the disk); checked
# against the originals. On a disk the other tools' commands end in a sync of
# the files and their directory, as our road syncs each result.
batch_cmd() {
  local d=$batch_dir/files then=
  [ "$batch_dir" != "$work/batch" ] && then=" && sync f* ."
  case $1,$2 in
    ours,encrypt) echo "cd $d && ${pin[*]} $work/copy/quardel.exe encrypt --code-fd 3 f* 3<$work/keys/code" ;;
    ours,decode) echo "cd $d && ${pin[*]} $work/copy/quardel.exe decode --code-fd 3 f* 3<$work/keys/code" ;;
    ccrypt-loop,encrypt) echo "cd $d && for f in f*; do ccrypt -e -f -q -k $work/keys/ccrypt \$f; done$then" ;;
    ccrypt-loop,decode) echo "cd $d && for f in f*.cpt; do ccrypt -d -f -q -k $work/keys/ccrypt \$f; done$then" ;;
    ccrypt-one,encrypt) echo "cd $d && ccrypt -e -f -q -k $work/keys/ccrypt f*$then" ;;
    ccrypt-one,decode) echo "cd $d && ccrypt -d -f -q -k $work/keys/ccrypt f*.cpt$then" ;;
    age-loop,encrypt) echo "cd $d && for f in f*; do age -r $age_recipient -o \$f.age \$f && rm \$f; done$then" ;;
    age-loop,decode) echo "cd $d && for f in f*.age; do age -d -i $work/keys/age -o \${f%.age} \$f && rm \$f; done$then" ;;
  esac
}
run_batch() {  # DIR: where the batch's files lie
  local tool s kb r i n size key=batch@$1
  local batch_dir=$1/batch
  local batch_tools=(ours)
  command -v ccrypt >/dev/null && batch_tools+=(ccrypt-loop ccrypt-one)
  command -v age >/dev/null && batch_tools+=(age-loop)
  init_copy
  mkdir -p "$batch_dir/orig"
  local text="$batch_dir/text" bin="$batch_dir/bin"
  find /usr/share/doc /usr/include -type f -size +1k 2>/dev/null | sort | head -n 400 | xargs cat 2>/dev/null |
    head -c 65536 > "$text" || true
  find /usr/bin -type f -size +64k 2>/dev/null | sort | head -n 1 | xargs head -c 65536 > "$bin"
  for ((i = 0; i < batch; i++)); do
    size=$(( 2048 + (i * 7919) % (62 * 1024) ))
    n=$(printf 'f%04d' "$i")
    if ((i % 2)); then head -c "$size" "$bin"; else head -c "$size" "$text"; fi > "$batch_dir/orig/$n"
  done
  local total count=$batch
  total=$(du -cb "$batch_dir/orig" | tail -n 1 | cut -f1)
  for ((r = 0; r < runs; r++)); do
    for tool in "${batch_tools[@]}"; do
      rm -rf "$batch_dir/files"; cp -r "$batch_dir/orig" "$batch_dir/files"; sync_copy "$batch_dir/files"
      read -r s kb < <(measure "$(batch_cmd "$tool" encrypt)")
      enc_s[$tool,$key]+="$s "
      read -r s kb < <(measure "$(batch_cmd "$tool" decode)")
      dec_s[$tool,$key]+="$s "
      diff -r -q "$batch_dir/files" "$batch_dir/orig" >/dev/null ||
        { echo "peers.sh: the $tool batch did not give back the files" >&2; exit 1; }
    done
  done
  echo
  echo "A batch of $batch files of 2-64 KiB ($((total / 1024)) KiB) in $(df --output=fstype "$batch_dir" | tail -n 1)$(cpus_heading), medians of $runs runs:"
  echo
  table_head tool "encrypt ms/file" "decode ms/file" "quardel.exe / tool (encrypt / decode)"
  local name
  for tool in "${batch_tools[@]}"; do
    case $tool in
      ours) name="quardel.exe encrypt/decode f1 ... f$batch (one process)" ;;
      ccrypt-loop) name="a loop of one ccrypt per file" ;;
      ccrypt-one) name="ccrypt f1 ... f$batch (one process)" ;;
      age-loop) name="a loop of age per file (and rm)" ;;
    esac
    [ "$tool" != ours ] && [ "$batch_dir" != "$work/batch" ] && name+=", then sync"
    table_row "$name" "$(ms_per_file "$(median_of enc "$tool" "$key")" "$count")" \
              "$(ms_per_file "$(median_of dec "$tool" "$key")" "$count")" \
              "$(versus ours "$tool" "$key")"
  done
  echo
  echo "Our journal lies in \${XDG_STATE_HOME:-~/.local/state}/quardel, on $(df --output=fstype "${XDG_STATE_HOME:-$HOME}" | tail -n 1)."
  [ "$batch_dir" != "$work/batch" ] && echo "\"then sync\" is GNU sync on every file and the directory after the last one."
  cpus_note
  rm -rf "$batch_dir"
}

# The tree: the first $tree_cap regular files (in name order) of $tree_src,
# names beginning with a dot left out as quardel.exe -r passes them by, copied
# with their directories into $1/tree; quardel.exe encrypt -r and decode -r
# over it against ccrypt -r, which on a disk is followed by a sync of every
# file and directory in the tree. Checked: every file encrypted, then the
# tree given back.
tree_cap=4000
tree_cmd() {  # TOOL DIRECTION DIR
  local d=$3/tree/files then=
  [ "$3" != "$work" ] && then=" && find $d -print0 | xargs -0 sync"
  case $1,$2 in
    ours,encrypt) echo "${pin[*]} $work/copy/quardel.exe encrypt -r -q --code-fd 3 $d 3<$work/keys/code" ;;
    ours,decode) echo "${pin[*]} $work/copy/quardel.exe decode -r -q --code-fd 3 $d 3<$work/keys/code" ;;
    ccrypt,encrypt) echo "ccrypt -r -e -f -q -K bench $d$then" ;;
    ccrypt,decode) echo "ccrypt -r -d -f -q -K bench $d$then" ;;
  esac
}
# tree_encrypted TOOL DIR: whether every file of the tree is encrypted now
# (each of ours differs from its original; ccrypt's all end in .cpt).
tree_encrypted() {
  local files=$2/tree/files orig=$2/tree/orig count
  count=$(find "$orig" -type f | wc -l)
  case $1 in
    ours) [ "$(diff -r -q "$files" "$orig" | grep -c ' differ$')" = "$count" ] ;;
    ccrypt) [ "$(find "$files" -type f -name '*.cpt' | wc -l)" = "$count" ] ;;
  esac
}
run_tree() {  # DIR: where the tree lies
  local tool s kb r key=tree@$1 dir=$1/tree
  local tree_tools=(ours)
  command -v ccrypt >/dev/null && tree_tools+=(ccrypt)
  init_copy
  mkdir -p "$dir/orig"
  (cd "$tree_src" && find . -name '.?*' -prune -o -type f -readable -print0 | sort -z | sed -z -n "1,${tree_cap}p" |
     tar -c --null -T - -f -) | tar -x -f - -C "$dir/orig"
  local count total dirs
  count=$(find "$dir/orig" -type f | wc -l)
  dirs=$(find "$dir/orig" -type d | wc -l)
  total=$(du -cb "$dir/orig" | tail -n 1 | cut -f1)
  [ "$count" -gt 0 ] || { echo "peers.sh: no readable files in $tree_src" >&2; exit 1; }
  for ((r = 0; r < runs; r++)); do
    for tool in "${tree_tools[@]}"; do
      rm -rf "$dir/files"; cp -a "$dir/orig" "$dir/files"; sync_copy "$dir/files"
      read -r s kb < <(measure "$(tree_cmd "$tool" encrypt "$1")")
      enc_s[$tool,$key]+="$s "
      tree_encrypted "$tool" "$1" || { echo "peers.sh: $tool left files of the tree unencrypted" >&2; exit 1; }
      read -r s kb < <(measure "$(tree_cmd "$tool" decode "$1")")
      dec_s[$tool,$key]+="$s "
      diff -r -q "$dir/files" "$dir/orig" >/dev/null ||
        { echo "peers.sh: $tool did not give back the tree" >&2; exit 1; }
    done
  done
  echo
  echo "A tree of $count files in $dirs directories ($((total / 1024)) KiB, from $tree_src) in $(df --output=fstype "$dir" | tail -n 1)$(cpus_heading), medians of $runs runs:"
  echo
  table_head tool "encrypt ms/file" "decode ms/file" "quardel.exe / tool (encrypt / decode)"
  local name
  for tool in "${tree_tools[@]}"; do
    case $tool in
      ours) name="quardel.exe encrypt -r / decode -r" ;;
      ccrypt) name="ccrypt -r -e / -d" ;;
    esac
    [ "$tool" != ours ] && [ "$1" != "$work" ] && name+=", then sync of every file and directory"
    table_row "$name" "$(ms_per_file "$(median_of enc "$tool" "$key")" "$count")" \
              "$(ms_per_file "$(median_of dec "$tool" "$key")" "$count")" \
              "$(versus ours "$tool" "$key")"
  done
  echo
  cpus_note
  rm -rf "$dir"
}

codec_table() {
  echo
  echo "The codec against LZ4's fastest mode$(cpus_heading):"
  "${on_cpus[@]}" "$build/bench/compress_bench" --benchmark_min_time=0.3 --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "^Benchmark|_median" || true
}

# Every table, on the CPUs use_cpus set.
all_tables() {
  for mib in "${sizes[@]}"; do corpus_tables; done
  fixed_costs
  if [ -n "$disk_dir" ]; then disk_tables; fi
  if [ "$pipe" = 1 ]; then run_pipes; fi
  if [ "$batch" -gt 0 ]; then
    run_batch "$work"
    if [ -n "$disk_dir" ]; then run_batch "$disk_work"; fi
  fi
  if [ "$tree" = 1 ]; then
    run_tree "$work"
    if [ -n "$disk_dir" ]; then run_tree "$disk_work"; fi
  fi
  if [ "$codec" = 1 ]; then codec_table; fi
}
if [ ${#cpu_counts[@]} -eq 0 ]; then
  use_cpus ""
  all_tables
else
  for n in "${cpu_counts[@]}"; do
    use_cpus "$n"
    all_tables
  done
fi
