#!/usr/bin/env bash
# Checks that a change kept what kuvet's commands other than a plain
# conversion do (scripts/identity.sh covers that): kuvet info on every XWD of
# the shared corpus, every kuvet cfb subcommand on every compound document of
# it and on copies cut short, and the failures a user meets (a missing
# input, a folder, FIFOs, /dev/full, an output that is a link, a folder the
# user may not write, a file size limit, a bad option, the help pages), run
# by this tree's build and by a reference build of COMMIT.  It compares
# standard output, standard error, exit status, and the files each run left
# (bytes, types and modes).  Prints each difference and then their number;
# exits 1 when there is any.
#
#   scripts/identity_commands.sh [COMMIT]     (default: the commit the tree is at)
#
# The builds are those of scripts/identity.sh (scripts/identity_build.sh).
# The cases that need a user without root's rights run as nobody.
# KUVET_IDENTITY_KEEP=1 keeps both runs' folders, to look at.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
corpus=${KUVET_CORPUS:-$root/../shared/corpus}
if [[ ! -d $corpus/cfb/files || ! -d $corpus/xwd ]]; then
  echo "identity_commands: no corpus at $corpus (set KUVET_CORPUS)" >&2
  exit 2
fi
# shellcheck source=scripts/identity_build.sh
source scripts/identity_build.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/kuvet-identity-commands.XXXXXX")
if [[ -n ${KUVET_IDENTITY_KEEP:-} ]]; then
  echo "identity_commands: the runs stay in $work" >&2
else
  trap 'rm -rf "$work"' EXIT
fi
chmod 755 "$work" # the cases run as nobody reach their folders through it

# The inputs, shared by both runs, which must leave them as they are
# (checked): every compound document, copies cut at half its length, after
# its header and inside its first sectors, and every XWD with a copy holding
# its first half.  They are copies, so that a command writing through a
# path it should not can never reach the corpus.
mkdir -p "$work/in/cfb" "$work/in/xwd"
while IFS= read -r -d '' file; do
  name=$(basename "$file")
  cp "$file" "$work/in/cfb/$name"
  size=$(stat -c %s "$file")
  head -c $((size / 2)) "$file" >"$work/in/cfb/half_$name"
  head -c 512 "$file" >"$work/in/cfb/header_$name"
  head -c 1536 "$file" >"$work/in/cfb/sectors_$name"
done < <(find "$corpus/cfb/files" -type f -print0 | sort -z)
while IFS= read -r -d '' file; do
  name=$(basename "$file")
  cp "$file" "$work/in/xwd/$name"
  size=$(stat -c %s "$file")
  head -c $((size / 2)) "$file" >"$work/in/xwd/half_$name"
done < <(find "$corpus/xwd" -name '*.xwd' -print0 | sort -z)
: >"$work/in/empty"
printf 'not a document at all\n' >"$work/in/text"
printf 'a stream put from a file\n' >"$work/in/source"
# A PseudoColor dump whose rows the PNG driver holds past its memory bound,
# in a temporary file of its own.
if command -v pnmtoxwd >/dev/null; then
  /usr/bin/python3 -c '
import sys
w, h = 2500, 2000
row = lambda y: bytes((x // 10 * 37 + y // 10 * 11) % 200 for x in range(w) for c in range(3))
sys.stdout.buffer.write(b"P6\n%d %d\n255\n" % (w, h) + b"".join(row(y) for y in range(h)))
' | pnmtoxwd 2>/dev/null >"$work/in/held_rows.xwd"
else
  echo "identity_commands: no pnmtoxwd (netpbm): the driver's held rows are not checked" >&2
fi
chmod -R a+rX "$work/in"

# Each document's streams and storages as the command line names them
# (control characters, '%' and '/' inside a name written %XX): the first
# stream at the top, the first inside a storage, and the first storage.
/usr/bin/python3 - "$corpus/cfb/manifest.json" >"$work/in/paths" <<'PY'
import json, sys

def cli(path):
    return "/".join("".join(c if 0x20 <= ord(c) < 0x7f and c not in "%/" else "%%%02X" % ord(c)
                            for c in name) for name in path.split("/"))

for record in json.load(open(sys.argv[1]))["files"]:
    entries = record["entries"]
    streams = [e["path"] for e in entries if e["type"] == "stream"]
    top = [p for p in streams if "/" not in p] or ["-"]
    deep = [p for p in streams if "/" in p] or top
    storages = [e["path"] for e in entries if e["type"] == "storage"] or ["-"]
    print(record["file"].split("/")[-1], cli(top[0]), cli(deep[0]), cli(storages[0]), sep="\t")
PY

# --- running one build ------------------------------------------------------

# Runs kuvet with ARGS in the current case folder: standard output, error
# and exit status go to LABEL.out, LABEL.err and LABEL.status, with the
# build's own folders named alike in both runs.  Set around a call:
# stdin=FILE, pipe=FILE (standard input a pipe that FILE is written to),
# stdout=FILE (in place of LABEL.out), user=nobody, fsize=BLOCKS (ulimit
# -f, with SIGXFSZ ignored when fsize_ignore=1), env='VAR=VALUE'.
kv() { # label args...
  local label=$1 status=0
  shift
  local command=("$kuvet" "$@")
  if [[ -n ${fsize:-} ]]; then
    command=(bash -c "${fsize_ignore:+trap '' XFSZ; }ulimit -f $fsize; exec \"\$@\"" kv "${command[@]}")
  fi
  if [[ -n ${pipe:-} ]]; then
    # shellcheck disable=SC2016 # expanded by that shell
    command=(bash -c 'cat "$0" | "$@"' "$pipe" "${command[@]}")
  fi
  if [[ ${user:-} == nobody ]]; then
    command=(setpriv --reuid=65534 --regid=65534 --clear-groups -- "${command[@]}")
  fi
  # shellcheck disable=SC2086 # env holds VAR=VALUE words
  env ${env:-} timeout 120 "${command[@]}" <"${stdin:-/dev/null}" >"${stdout:-$label.out}" \
    2>"$label.err" || status=$?
  echo "$status" >"$label.status"
  local f
  for f in "$label.out" "$label.err"; do
    [[ -f $f ]] && sed -i -e "s|$kuvet_build|BUILD|g" -e "s|$side|WORK|g" "$f"
  done
  return 0
}

# Makes the folder of a case and enters it.
enter() { # name
  mkdir -p "$side/$1"
  cd "$side/$1"
}

# A writable copy of a shared input in the case folder.
copy() { # input name
  cp "$work/in/$1" "$2"
  chmod u+w "$2"
}

# Leaves a case: FIFOs and what stands only for the run go, so that the
# comparison reads plain files.
leave() {
  find . -type p -delete
  cd "$side"
}

# A FIFO with a writer of FILE (or a reader into FILE, for "read") behind
# it; close_fifo lets either go once the command is done, whether or not it
# opened its end.
open_fifo() { # fifo write|read file
  mkfifo "$1"
  if [[ $2 == write ]]; then
    cat "$3" >"$1" 2>/dev/null &
  else
    cat "$1" >"$3" &
  fi
  fifo_pid=$!
}
close_fifo() { # fifo
  # Opening both ends never blocks; it ends a peer blocked opening its own.
  exec 9<>"$1"
  exec 9>&-
  wait "$fifo_pid" 2>/dev/null || true
}

help_cases() {
  enter help
  local sub
  kv kuvet
  kv help --help
  kv h -h
  kv helpcmd help
  kv version --version
  kv V -V
  kv verbose --version --verbose
  kv help_frob help frob
  for sub in convert info cfb; do
    kv "help_$sub" help "$sub"
    kv "${sub}_help" "$sub" --help
    kv "${sub}_h" "$sub" -h
  done
  for sub in ls cat unpack pack props put rm mv mkdir compact; do
    kv "cfb_${sub}_help" cfb "$sub" --help
    kv "cfb_${sub}_h" cfb "$sub" -h
    kv "help_cfb_$sub" help cfb "$sub"
  done
  leave
}

usage_cases() {
  enter usage
  local doc=../in/cfb/poi_tree.cfb xwd=../in/xwd/ffmpeg_pal8_97x13.xwd
  kv frob frob
  kv dash --frob
  kv convert0 convert
  kv convert1 convert "$xwd"
  kv convert3 convert "$xwd" a.png b.png
  kv convert_bogus convert --bogus "$xwd" a.png
  kv convert_format convert --format bogus "$xwd" a.png
  kv convert_format_empty convert --format "" "$xwd" a.png
  kv convert_format_missing convert "$xwd" a.png --format
  kv convert_effort convert --format png:effort=12 "$xwd" a.png
  kv convert_option convert --format png:colour=1 "$xwd" a.png
  kv convert_extension convert "$xwd" a.gif
  kv convert_noext convert "$xwd" a
  kv convert_jobs0 convert -j 0 -o out "$xwd"
  kv convert_jobs_text convert -j many -o out "$xwd"
  kv convert_jobs_big convert -j 5000 -o out "$xwd"
  kv convert_jobs_single convert -j 2 "$xwd" a.png
  kv convert_o_empty convert -o "" "$xwd"
  kv convert_o_none convert -o out
  kv info0 info
  kv info_bogus info --bogus "$xwd"
  kv cfb0 cfb
  kv cfb_frob cfb frob "$doc"
  kv ls0 cfb ls
  kv ls2 cfb ls "$doc" "$doc"
  kv ls_bogus cfb ls --bogus "$doc"
  kv ls_short cfb ls -x "$doc"
  kv cat1 cfb cat "$doc"
  kv cat3 cfb cat "$doc" a b
  kv unpack1 cfb unpack "$doc"
  kv pack1 cfb pack out
  kv pack_sector cfb pack --sector-size 1000 out x.cfb
  kv pack_sector_missing cfb pack out x.cfb --sector-size
  kv pack_sector_eq cfb pack --sector-size= out x.cfb
  kv props0 cfb props
  kv props_bogus cfb props --bogus "$doc"
  kv put1 cfb put "$doc"
  kv put4 cfb put "$doc" a b c
  kv rm1 cfb rm "$doc"
  kv rm_bogus cfb rm -x "$doc" a
  kv mv2 cfb mv "$doc" a
  kv mkdir1 cfb mkdir "$doc"
  kv compact0 cfb compact
  kv compact2 cfb compact "$doc" "$doc"
  kv dashdash cfb ls -- --json
  leave
}

info_cases() {
  enter info
  local files=(../in/xwd/*.xwd)
  kv text info "${files[@]}"
  kv json info --json "${files[@]}"
  kv strict info --strict "${files[@]}"
  kv strict_json info --strict --json "${files[@]}"
  kv empty info ../in/empty
  kv text_input info ../in/text
  kv document info ../in/cfb/poi_tree.cfb
  kv missing info missing.xwd
  kv missing_json info --json missing.xwd ../in/xwd/ffmpeg_pal8_97x13.xwd
  kv folder info ../in
  kv none_json info --json
  stdin=../in/xwd/ffmpeg_pal8_97x13.xwd kv stdin info -
  stdin=../in/xwd/ffmpeg_pal8_97x13.xwd kv stdin_json info --json -
  open_fifo in.fifo write ../in/xwd/ffmpeg_pal8_97x13.xwd
  kv fifo info in.fifo
  close_fifo in.fifo
  leave
}

# The commands that only read a document, on each document and its cut
# copies; unpack, then pack of what it unpacked.
read_cases() {
  local file top deep storage doc
  while IFS=$'\t' read -r file top deep storage; do
    for doc in "$file" "half_$file" "header_$file" "sectors_$file"; do
      enter "read/$doc"
      local in=../../in/cfb/$doc
      kv ls cfb ls "$in"
      kv ls_l cfb ls -l "$in"
      kv ls_json cfb ls --json "$in"
      kv ls_l_json cfb ls -l --json "$in"
      kv props cfb props "$in"
      kv props_json cfb props --json "$in"
      kv cat_top cfb cat "$in" "$top"
      kv cat_deep cfb cat "$in" "$deep"
      kv cat_storage cfb cat "$in" "$storage"
      kv cat_missing cfb cat "$in" No/Such
      kv unpack cfb unpack "$in" unpacked
      if [[ -d unpacked ]]; then
        kv pack cfb pack unpacked packed.cfb
        kv pack_4096 cfb pack --sector-size 4096 unpacked packed_4096.cfb
        kv unpack_again cfb unpack unpacked/ unpacked
        kv unpack_force cfb unpack --force "$in" unpacked
      fi
      leave
    done
  done <"$work/in/paths"
}

# The commands that change a document in place, one after another on a
# copy of each; then what fails on a copy that is cut short.
edit_cases() {
  local file top deep storage
  while IFS=$'\t' read -r file top deep storage; do
    enter "edit/$file"
    copy "cfb/$file" doc
    kv mkdir cfb mkdir doc Added
    kv mkdir_again cfb mkdir doc Added
    kv put cfb put doc Added/data ../../in/source
    stdin=../../in/xwd/ffmpeg_pal8_97x13.xwd kv put_stdin cfb put doc Added/stdin
    stdin=../../in/source kv put_dash cfb put doc Added/dash -
    kv put_replace cfb put doc "$top" ../../in/source
    kv put_nostorage cfb put doc No/Such ../../in/source
    kv put_missing_src cfb put doc Added/x missing
    kv put_folder_src cfb put doc Added/x ../../in
    kv mv cfb mv doc Added/data Added/renamed
    kv mv_up cfb mv doc Added/renamed moved
    kv mv_onto cfb mv doc moved "$top"
    kv mv_missing cfb mv doc No/Such x
    kv rm cfb rm doc Added/stdin
    kv rm_storage cfb rm doc Added
    kv rm_r cfb rm -r doc Added
    kv rm_missing cfb rm doc No/Such
    kv rm_deep cfb rm doc "$deep"
    kv compact cfb compact doc
    kv ls cfb ls -l doc
    copy "cfb/half_$file" half
    kv half_mkdir cfb mkdir half Added
    kv half_put cfb put half Added ../../in/source
    kv half_rm cfb rm half "$top"
    kv half_compact cfb compact half
    kv missing_doc cfb mkdir missing.cfb Added
    kv folder_doc cfb mkdir ../../in Added
    leave
  done <"$work/in/paths"
}

# Inputs that are not documents or not files, and outputs that are not
# plain files, for each command that takes them.
io_cases() {
  local doc=../in/cfb/poi_tree.cfb xwd=../in/xwd/ffmpeg_pal8_97x13.xwd cmd

  enter inputs
  for cmd in ls props unpack; do
    local out=()
    [[ $cmd == unpack ]] && out=(unpacked_missing)
    kv "${cmd}_missing" cfb "$cmd" missing.cfb "${out[@]}"
    [[ $cmd == unpack ]] && out=(unpacked_folder)
    kv "${cmd}_folder" cfb "$cmd" ../in "${out[@]}"
    [[ $cmd == unpack ]] && out=(unpacked_empty)
    kv "${cmd}_empty" cfb "$cmd" ../in/empty "${out[@]}"
    [[ $cmd == unpack ]] && out=(unpacked_text)
    kv "${cmd}_text" cfb "$cmd" ../in/text "${out[@]}"
    [[ $cmd == unpack ]] && out=(unpacked_stdin)
    stdin=$doc kv "${cmd}_stdin" cfb "$cmd" - "${out[@]}"
    [[ $cmd == unpack ]] && out=(unpacked_fifo)
    open_fifo in.fifo write "$doc"
    kv "${cmd}_fifo" cfb "$cmd" in.fifo "${out[@]}"
    close_fifo in.fifo
    rm -f in.fifo
  done
  kv cat_missing cfb cat missing.cfb x
  kv cat_folder cfb cat ../in x
  stdin=$doc kv cat_stdin cfb cat - Alpha/A_big
  open_fifo in.fifo write "$doc"
  kv cat_fifo cfb cat in.fifo Alpha/A_big
  close_fifo in.fifo
  rm -f in.fifo
  kv pack_missing cfb pack missing packed.cfb
  kv pack_file cfb pack ../in/empty packed.cfb
  env=TMPDIR=./none stdin=$doc kv tmpdir_missing cfb ls -
  copy cfb/poi_tree.cfb compacted.cfb
  env=TMPDIR=./none kv tmpdir_compact cfb compact compacted.cfb
  kv convert_missing convert missing.xwd a.png
  kv convert_folder convert ../in a.png
  kv convert_empty convert ../in/empty a.png
  kv convert_document convert "$doc" a.png
  stdin=$xwd kv convert_stdin convert - stdin.png
  open_fifo in.fifo write "$xwd"
  kv convert_fifo convert in.fifo fifo.png
  close_fifo in.fifo
  leave

  enter outputs
  cfb_outputs
  convert_outputs
  leave

  enter unwritable
  chown nobody: .
  mkdir -p ro/inside
  cp "$work/in/cfb/poi_tree.cfb" ro/doc.cfb
  cp "$work/in/cfb/poi_tree.cfb" mine.cfb
  chown -R nobody: ro mine.cfb
  chmod 444 ro/doc.cfb mine.cfb
  chmod 555 ro
  "$kuvet" cfb unpack "$doc" tree >/dev/null
  chown -R nobody: tree
  user=nobody kv convert_ro convert "$xwd" ro/a.png
  user=nobody kv batch_ro convert -o ro "$xwd"
  user=nobody kv batch_ro_new convert -o ro/new "$xwd"
  user=nobody kv unpack_ro cfb unpack "$doc" ro/unpacked
  user=nobody kv unpack_ro_inside cfb unpack --force "$doc" ro/inside
  user=nobody kv pack_ro cfb pack tree ro/packed.cfb
  user=nobody kv pack_over_readonly cfb pack tree mine.cfb
  user=nobody kv pack_over_readonly_force cfb pack --force tree mine.cfb
  user=nobody kv put_readonly cfb put mine.cfb x ../in/source
  user=nobody kv mkdir_ro_folder cfb mkdir ro/doc.cfb Added
  user=nobody kv compact_ro_folder cfb compact ro/doc.cfb
  user=nobody kv compact_ro_force cfb compact --force ro/doc.cfb
  user=nobody kv convert_over_readonly convert "$xwd" mine.cfb
  user=nobody kv convert_over_readonly_force convert --force --format png "$xwd" mine.cfb
  chmod 000 mine.cfb
  user=nobody kv ls_unreadable cfb ls mine.cfb
  user=nobody kv info_unreadable info mine.cfb
  user=nobody kv convert_unreadable convert mine.cfb a.png
  chmod 755 ro
  leave
}

# Outputs of kuvet cfb: standard output on /dev/full and a FIFO, outputs
# that are links, devices and FIFOs, and a file size limit.
cfb_outputs() {
  local doc=../in/cfb/poi_tree.cfb big=../in/cfb/gsf_difat_7mb.cfb
  stdout=/dev/full kv ls_full cfb ls "$doc"
  stdout=/dev/full kv ls_json_full cfb ls --json "$doc"
  stdout=/dev/full kv props_full cfb props "$doc"
  stdout=/dev/full kv cat_full cfb cat "$doc" Alpha/A_big
  stdout=/dev/full kv cat_big_full cfb cat "$big" Huge
  stdout=/dev/full kv info_full info ../in/xwd/ffmpeg_pal8_97x13.xwd
  stdout=/dev/full kv help_full --help
  "$kuvet" cfb unpack "$doc" unpacked_src >/dev/null
  stdout=/dev/full kv pack_dash_full cfb pack unpacked_src -
  kv pack_devfull cfb pack unpacked_src /dev/full
  kv pack_devnull cfb pack unpacked_src /dev/null
  kv pack_stdout cfb pack unpacked_src -
  open_fifo out.fifo read fifo_packed.cfb
  kv pack_fifo cfb pack unpacked_src out.fifo
  close_fifo out.fifo
  rm -f out.fifo
  open_fifo out.fifo read fifo_cat
  stdout=out.fifo kv cat_fifo cfb cat "$doc" Alpha/A_big
  close_fifo out.fifo
  rm -f out.fifo
  printf 'was here\n' >target
  ln -s target link_to_file
  ln -s nowhere/x dangling
  ln -s . link_to_folder
  ln -s /dev/full link_to_full
  kv pack_link cfb pack unpacked_src link_to_file
  kv pack_dangling cfb pack unpacked_src dangling
  kv pack_link_folder cfb pack unpacked_src link_to_folder
  kv pack_link_full cfb pack unpacked_src link_to_full
  kv pack_folder cfb pack unpacked_src unpacked_src
  kv pack_into_itself cfb pack unpacked_src unpacked_src/inside.cfb
  kv pack_exists cfb pack unpacked_src target
  kv unpack_link cfb unpack "$doc" link_to_file
  kv unpack_dangling cfb unpack "$doc" dangling
  kv unpack_link_folder cfb unpack "$doc" link_to_folder
  kv unpack_devnull cfb unpack "$doc" /dev/null
  kv unpack_onto_file cfb unpack "$doc" target
  cp target target_copy
  kv unpack_force_file cfb unpack --force "$doc" target_copy
  cp "$doc" edit.cfb
  ln -s edit.cfb edit_link
  kv mkdir_through_link cfb mkdir edit_link Added
  kv compact_through_link cfb compact edit_link
  kv compact_devnull cfb compact /dev/null
  kv mkdir_devnull cfb mkdir /dev/null Added
  fsize=8 kv pack_fsize cfb pack unpacked_src limited.cfb
  fsize=8 fsize_ignore=1 kv pack_fsize_ignored cfb pack unpacked_src limited_ignored.cfb
  fsize=8 kv unpack_fsize cfb unpack "$doc" limited_unpacked
  fsize=8 fsize_ignore=1 kv unpack_fsize_ignored cfb unpack "$doc" limited_unpacked_ignored
  fsize=8 stdout=limited_cat kv cat_fsize cfb cat "$doc" Alpha/A_big
  fsize=8 fsize_ignore=1 stdout=limited_cat_ignored kv cat_fsize_ignored cfb cat "$doc" Alpha/A_big
  cp "$big" big.cfb
  fsize=1024 kv compact_fsize cfb compact big.cfb
  fsize=1024 fsize_ignore=1 kv compact_fsize_ignored cfb compact big.cfb
  fsize=1024 fsize_ignore=1 kv put_fsize_ignored cfb put big.cfb Grown "$big"
}

# Outputs of kuvet convert, single and batch.
convert_outputs() {
  local xwd=../in/xwd/ffmpeg_rgb24_320x200.xwd small=../in/xwd/ffmpeg_pal8_97x13.xwd
  kv convert_devfull convert --format png "$xwd" /dev/full
  kv convert_devnull convert --format ppm "$xwd" /dev/null
  stdout=/dev/full kv convert_stdout_full convert --format ppm "$xwd" -
  kv convert_stdout convert --format pam "$xwd" -
  open_fifo out.fifo read fifo.png
  kv convert_fifo convert --format png "$xwd" out.fifo
  close_fifo out.fifo
  rm -f out.fifo
  open_fifo out.png read fifo_named.png
  kv convert_fifo_ext convert "$xwd" out.png
  close_fifo out.png
  rm -f out.png
  printf 'was here\n' >ctarget
  ln -s ctarget clink.png
  ln -s nowhere/x.png cdangling.png
  ln -s /dev/full cfull.png
  mkdir cfolder.png
  kv convert_link convert "$xwd" clink.png
  kv convert_dangling convert "$xwd" cdangling.png
  kv convert_link_full convert "$xwd" cfull.png
  kv convert_onto_folder convert "$xwd" cfolder.png
  kv convert_missing_folder convert "$xwd" nowhere/a.png
  kv convert_cut convert ../in/xwd/half_ffmpeg_rgb24_320x200.xwd cut.png
  kv convert_cut_strict convert --strict ../in/xwd/half_ffmpeg_rgb24_320x200.xwd cut_strict.png
  kv convert_webp convert "$xwd" a.webp
  kv convert_ppm convert "$small" a.ppm
  fsize=8 kv convert_fsize convert --format ppm "$xwd" limited.ppm
  fsize=8 fsize_ignore=1 kv convert_fsize_ignored convert --format ppm "$xwd" limited_ignored.ppm
  fsize=8 fsize_ignore=1 stdout=limited_stdout.ppm kv convert_fsize_stdout convert --format ppm "$xwd" -
  kv batch convert -j 2 -o batch "$xwd" "$small" ../in/xwd/half_ffmpeg_pal8_97x13.xwd missing.xwd
  kv batch_again convert -j 1 -o batch "$small"
  kv batch_onto_file convert -o ctarget "$small"
  kv batch_link convert -o link_to_folder "$small"
  kv batch_dangling convert -o cdangling.png "$small"
  kv batch_same_name convert -o same "$small" "$small"
  fsize=8 fsize_ignore=1 kv batch_fsize_ignored convert -j 1 -o batch_limited "$xwd" "$small"
  kv batch_devnull convert -o /dev/null "$small"
}

# A filter library that is missing or no filter; inputs past the 2 GiB
# the filter reads; pipes; temporary files that cannot be had.
limit_cases() {
  local xwd=../in/xwd/ffmpeg_pal8_97x13.xwd doc=../in/cfb/poi_tree.cfb
  enter library
  mkdir -p alone/bin empty/bin empty/lib other/bin other/lib driver/bin driver/lib
  local folder
  for folder in alone empty other driver; do
    cp "$kuvet" "$folder/bin/kuvet"
  done
  : >empty/lib/libkuvet.so
  cp "$(ldd "$kuvet" | awk '$1 ~ /^libc[.]so/ {print $3}')" other/lib/libkuvet.so
  cp "$kuvet_build/lib/vordel.flt" driver/lib/libkuvet.so
  for folder in alone empty other driver; do
    local saved=$kuvet
    kuvet=$folder/bin/kuvet
    kv "${folder}_info" info "$xwd"
    kv "${folder}_convert" convert "$xwd" "$folder.png"
    kv "${folder}_ls" cfb ls "$doc"
    kv "${folder}_verbose" --version --verbose
    kuvet=$saved
  done
  rm -rf alone empty other driver
  leave

  enter large
  truncate -s 3G large.xwd
  cp large.xwd large.cfb
  kv info info large.xwd
  kv convert convert large.xwd large.png
  stdin=large.xwd kv convert_stdin convert - stdin.png
  stdin=large.xwd kv info_stdin info -
  kv ls cfb ls large.cfb
  rm -f large.xwd large.cfb
  leave

  enter pipes
  pipe=$xwd kv info info -
  pipe=$xwd kv convert convert - pipe.png
  pipe=$xwd kv convert_dev convert /dev/stdin dev.png
  pipe=$doc kv ls cfb ls -
  pipe=$doc kv ls_dev cfb ls /dev/stdin
  pipe=$doc kv unpack cfb unpack - unpacked
  copy cfb/poi_tree.cfb doc.cfb
  pipe=../in/source kv put cfb put doc.cfb Piped
  pipe=../in/source kv put_dash cfb put doc.cfb PipedDash -
  open_fifo src.fifo write ../in/source
  kv put_fifo cfb put doc.cfb FromFifo src.fifo
  close_fifo src.fifo
  env=TMPDIR=./none pipe=../in/source kv put_tmpdir cfb put doc.cfb NoTemporary
  env=TMPDIR=./none pipe=$doc kv ls_tmpdir cfb ls -
  env=TMPDIR=./none pipe=$xwd kv convert_tmpdir convert - tmpdir.png
  fsize=8 fsize_ignore=1 pipe=../in/cfb/gsf_difat_7mb.cfb kv put_fsize cfb put doc.cfb Big
  fsize=8 fsize_ignore=1 pipe=../in/cfb/gsf_difat_7mb.cfb kv ls_fsize cfb ls -
  kv ls_doc cfb ls -l doc.cfb
  leave

  enter temporaries
  if [[ -f $work/in/held_rows.xwd ]]; then
    kv held convert ../in/held_rows.xwd held.png
    env=TMPDIR=./none kv held_tmpdir convert ../in/held_rows.xwd held_tmpdir.png
    fsize=64 fsize_ignore=1 kv held_fsize convert ../in/held_rows.xwd held_fsize.png
  fi
  chown nobody: .
  mkdir ro
  cp "$work/in/xwd/ffmpeg_rgb24_320x200.xwd" ro/existing.png
  cp "$work/in/cfb/poi_tree.cfb" ro/existing.cfb
  chown -R nobody: ro
  chmod 644 ro/existing.png ro/existing.cfb
  chmod 555 ro
  user=nobody kv in_place convert "$xwd" ro/existing.png
  user=nobody kv in_place_force convert --force "$xwd" ro/existing.png
  user=nobody env=TMPDIR=./none kv in_place_tmpdir convert --force "$xwd" ro/existing.png
  user=nobody kv pack_in_place cfb pack ro ro/existing.cfb
  user=nobody env=TMPDIR=./none kv compact_in_place_tmpdir cfb compact --force ro/existing.cfb
  user=nobody kv compact_in_place cfb compact --force ro/existing.cfb
  chmod 755 ro
  leave
}

# --- both runs and their comparison ----------------------------------------

run_all() { # kuvet side-folder build-folder
  kuvet=$1 side=$2 kuvet_build=$3
  mkdir -p "$side"
  chmod 755 "$side"
  ln -s "$work/in" "$side/in"
  cd "$side"
  help_cases
  usage_cases
  info_cases
  read_cases
  edit_cases
  io_cases
  limit_cases
  cd "$root"
  # What each case folder holds beyond the bytes: types, modes, links.
  (cd "$side" && find . -path ./in -prune -o -printf '%P %y %m %l\n' | LC_ALL=C sort) \
    >"$work/$(basename "$side").listing"
  chmod -R u+w "$side"
}
inputs_sum() {
  (cd "$work/in" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
}
inputs_sum >"$work/inputs.sum"
run_all "$reference/build/bin/kuvet" "$work/reference" "$reference/build"
inputs_sum | diff "$work/inputs.sum" - | grep '^[<>]' | sed 's/^/reference changed its inputs: /' \
  >"$work/reference.changed" || true
run_all "$build/bin/kuvet" "$work/tree" "$build"
inputs_sum | diff "$work/inputs.sum" - | grep '^[<>]' | sed 's/^/tree changed its inputs: /' \
  >"$work/tree.changed" || true

# One line per difference (a file that differs or stands on one side only,
# a type or mode, an input changed), each output text shown beneath it.
differences=0
while IFS= read -r line; do
  echo "${line//$work\//}"
  differences=$((differences + 1))
  if [[ $line =~ ^Files\ (.*)\ and\ (.*)\ differ$ ]]; then
    one=${BASH_REMATCH[1]} other=${BASH_REMATCH[2]}
    if [[ $one =~ [.](out|err|status)$ ]]; then
      diff "$one" "$other" | head -20 | sed 's/^/    /' || true
    fi
  fi
done < <(
  diff -rq --no-dereference "$work/reference" "$work/tree" || true
  diff "$work/reference.listing" "$work/tree.listing" | grep '^[<>]' | sed 's/^/listing /' || true
  cat "$work/reference.changed" "$work/tree.changed"
)
cases=$(find "$work/tree" -name '*.status' | wc -l)
echo "identity_commands: $cases commands against ${commit:0:12}: $differences differences"
[[ $differences -eq 0 ]]
