#!/usr/bin/env bash
# Times encrypting and decoding with our engine and with the tools a user
# would otherwise pick, on one corpus in a RAM-backed directory, in one run:
# MB/s each way, the encrypted size as a share of the original, and peak
# memory. Then runs the codec against LZ4 through the compression benchmark.
# Usage: bench/peers.sh [MiB per corpus file, default 64]
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x /usr/bin/time ] || { echo "peers.sh needs GNU time (apt-get install time)" >&2; exit 1; }
mib=${1:-64}
bytes=$((mib * 1024 * 1024))
build=build-bench
work=/dev/shm/quardel-peers.$$
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/gnupg"
chmod 700 "$work/gnupg"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUARDEL_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target road_tool compress_bench >/dev/null

# Fills $2 with the files found by `find $1`, repeated, cut at $bytes; gives
# up when a round adds nothing.
fill_from() {
  local out=$2 before
  : > "$out"
  while [ "$(stat -c %s "$out")" -lt "$bytes" ]; do
    before=$(stat -c %s "$out")
    find $1 -type f -size +1k 2>/dev/null | sort | head -n 4000 | xargs cat >> "$out" 2>/dev/null || true
    [ "$(stat -c %s "$out")" -gt "$before" ] || { echo "peers.sh: no readable files in $1" >&2; exit 1; }
  done
  truncate -s "$bytes" "$out"
}
fill_from "/usr/share/doc /usr/include /usr/share/perl" "$work/corpus/text"
fill_from "/usr/bin /usr/lib/x86_64-linux-gnu" "$work/corpus/binaries"
head -c "$bytes" /dev/urandom > "$work/corpus/random"
# Mostly zeros: a zero-filled file with 4 KiB of random bytes in every MiB.
truncate -s "$bytes" "$work/corpus/zeros"
for ((i = 0; i < mib; i++)); do
  head -c 4096 /dev/urandom | dd of="$work/corpus/zeros" bs=4096 seek=$((i * 256)) conv=notrunc status=none
done

road="$build/bench/road_tool"
export GNUPGHOME="$work/gnupg"
gpg_opts=(--batch --yes --quiet --pinentry-mode loopback --passphrase bench)
ossl_opts=(-aes-256-ctr -pbkdf2 -pass pass:bench)

# encrypt_cmd/decode_cmd TOOL FILE: the commands that turn FILE into FILE.enc
# and FILE.enc back into FILE.out (ours works in place).
encrypt_cmd() {
  case $1 in
    quardel) echo "$road encrypt $2" ;;
    gpg) echo "gpg ${gpg_opts[*]} --symmetric -o $2.enc $2" ;;
    lz4+openssl) echo "lz4 -1 -q -c $2 | openssl enc ${ossl_opts[*]} -out $2.enc" ;;
  esac
}
decode_cmd() {
  case $1 in
    quardel) echo "$road decode $2" ;;
    gpg) echo "gpg ${gpg_opts[*]} -d -o $2.out $2.enc" ;;
    lz4+openssl) echo "openssl enc -d ${ossl_opts[*]} -in $2.enc | lz4 -d -q -c > $2.out" ;;
  esac
}

# Runs a shell command; prints "seconds peak-KiB".
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" sh -c "$1" >/dev/null 2>&1
  cat "$work/time"
}

mbps() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.0f", (s > 0 ? b / 1048576 / s : 0) }'; }

printf '| corpus | tool | encrypt MB/s | decode MB/s | size | peak memory (encrypt / decode) |\n'
printf '|---|---|---|---|---|---|\n'
for corpus in text binaries random zeros; do
  for tool in quardel gpg lz4+openssl; do
    command -v "${tool%%+*}" >/dev/null || [ "$tool" = quardel ] || continue
    f="$work/$corpus"
    cp "$work/corpus/$corpus" "$f"
    read -r enc_s enc_kb < <(measure "$(encrypt_cmd "$tool" "$f")")
    if [ "$tool" = quardel ]; then size=$(stat -c %s "$f"); else size=$(stat -c %s "$f.enc"); fi
    read -r dec_s dec_kb < <(measure "$(decode_cmd "$tool" "$f")")
    out="$f.out"; [ "$tool" = quardel ] && out="$f"
    cmp -s "$out" "$work/corpus/$corpus" || { echo "$tool did not give back $corpus" >&2; exit 1; }
    ratio=$(awk -v a="$size" -v b="$bytes" 'BEGIN { printf "%.1f%%", 100 * a / b }')
    printf '| %s | %s | %s | %s | %s | %s / %s MiB |\n' "$corpus" "$tool" "$(mbps "$enc_s")" \
      "$(mbps "$dec_s")" "$ratio" "$((enc_kb / 1024))" "$((dec_kb / 1024))"
    rm -f "$f" "$f.enc" "$f.out"
  done
done

echo
echo "The codec against LZ4's fastest mode:"
"$build/bench/compress_bench" --benchmark_min_time=0.3 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "^Benchmark|_median" || true
