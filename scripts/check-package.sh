#!/usr/bin/env bash
# Builds the Debian package of tavro-rag in a configured build tree and checks
# it the way a user would meet it: its contents, its dependencies, that apt
# can install it, and that the binary, the man page and the bash completion
# work from the unpacked files. Nothing is installed on the machine.
#
#   bash scripts/check-package.sh build/release
#
# Needs (Debian packages): dpkg-dev (dpkg-shlibdeps), file, binutils (readelf),
# man-db, lintian, zsh and fish (to try their completions). Prints one line on success; on failure says what is wrong and exits
# non-zero.
set -euo pipefail

me=check-package
source_dir=$(cd "$(dirname "$0")/.." && pwd)
usage() {
  echo "usage: bash scripts/check-package.sh BUILD_DIR   (a build tree configured with cmake)" >&2
  exit 2
}
(($# == 1)) || usage
build=$1
[[ -f $build/CMakeCache.txt ]] || {
  echo "$me: $build is not a configured build tree; configure it first, e.g. cmake --preset release" >&2
  exit 2
}
build=$(cd "$build" && pwd)
[[ -f $build/CPackConfig.cmake ]] || {
  echo "$me: $build has no CPackConfig.cmake: is packaging/install.cmake included from CMakeLists.txt?" >&2
  exit 1
}

# Tools first, so that a machine without them is told which packages to add.
missing=()
for tool in cmake:cmake cpack:cmake dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev file:file readelf:binutils \
            man:man-db lintian:lintian apt-get:apt; do
  command -v "${tool%%:*}" >/dev/null 2>&1 || [[ " ${missing[*]} " == *" ${tool#*:} "* ]] ||
    missing+=("${tool#*:}")
done
if ((${#missing[@]})); then
  echo "$me: missing tools; install: apt-get install ${missing[*]}" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tavro-check-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=()
fail() { failures+=("$*"); }
# Stops at once, showing the log of the step that broke.
die() {
  echo "$me: FAILED: $1" >&2
  [[ -n ${2:-} && -s $2 ]] && tail -n 40 "$2" >&2
  exit 1
}

# cpack builds nothing itself: the binary, the compressed man page and
# changelog first.
cmake --build "$build" --target tavro-rag tavro-rag-man tavro-rag-doc >"$work/build.log" 2>&1 ||
  die "building tavro-rag in $build" "$work/build.log"

rm -f "$build"/tavro-rag_*.deb
(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || die "cpack -G DEB in $build" "$work/cpack.log"
shopt -s nullglob
debs=("$build"/tavro-rag_*.deb)
shopt -u nullglob
((${#debs[@]} == 1)) || die "cpack left ${#debs[@]} tavro-rag_*.deb files in $build" "$work/cpack.log"
deb=${debs[0]}

# --- control fields --------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
package=$(field Package)
version=$(field Version)
arch=$(field Architecture)
depends=$(field Depends)
[[ $package == tavro-rag ]] || fail "Package is '$package', not tavro-rag"
[[ $arch == "$(dpkg --print-architecture)" ]] || fail "Architecture is '$arch', not $(dpkg --print-architecture)"
[[ $(basename "$deb") == "${package}_${version}_${arch}.deb" ]] ||
  fail "file name $(basename "$deb") is not ${package}_${version}_${arch}.deb"
[[ $(field Section) == utils ]] || fail "Section is '$(field Section)', not utils"
# The maintainer is the one who signs the Debian changelog.
signer=$(sed -n 's/^ -- \(.*>\)  .*/\1/p' "$source_dir/packaging/debian/changelog" | head -n 1)
[[ -n $signer && $(field Maintainer) == "$signer" ]] ||
  fail "Maintainer is '$(field Maintainer)', not '$signer' as in packaging/debian/changelog"
[[ $(field Maintainer) != *.invalid\>* ]] || fail "Maintainer has a placeholder address: $(field Maintainer)"
[[ $(field Recommends) == bash-completion ]] || fail "Recommends is '$(field Recommends)', not bash-completion"
[[ -n $(field Description) ]] || fail "no Description"

# Whether the Depends field names a package, alone or as an alternative, with
# or without a version.
depends_on() {
  local entry
  local -a entries
  IFS=',|' read -ra entries <<<"$depends"
  for entry in "${entries[@]}"; do
    read -r entry _ <<<"$entry"
    [[ $entry == "$1" ]] && return 0
  done
  return 1
}

# libcurl is loaded with dlopen, so nothing but the explicit entry brings it.
[[ ", $depends," =~ ,\ libcurl4\ \(\>=\ [0-9] ]] || fail "Depends lacks 'libcurl4 (>= ...)': $depends"

# --- contents ----------------------------------------------------------------
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents" || die "dpkg-deb -c $deb"
for path in ./usr/bin/tavro-rag \
            ./usr/share/man/man1/tavro-rag.1.gz \
            ./usr/share/bash-completion/completions/tavro-rag \
            ./usr/share/zsh/vendor-completions/_tavro-rag \
            ./usr/share/fish/vendor_completions.d/tavro-rag.fish \
            ./usr/share/doc/tavro-rag/copyright \
            ./usr/share/doc/tavro-rag/changelog.Debian.gz; do
  grep -qxF "$path" "$work/contents" || fail "the package lacks $path"
done
outside=$(grep -v -e '^\./usr/' -e '^\./$' "$work/contents" | tr '\n' ' ' || true)
[[ -z $outside ]] || fail "the package holds files outside /usr: $outside"

# --- unpacked tree -----------------------------------------------------------
root=$work/root
dpkg -x "$deb" "$root" || die "dpkg -x $deb"
bin=$root/usr/bin/tavro-rag
[[ -x $bin ]] || die "the unpacked tree has no executable usr/bin/tavro-rag"
file -b "$bin" | grep -q ', stripped' || fail "usr/bin/tavro-rag is not stripped"

# What a user downloads and installs weighs what the tool does: ICU's data
# library (over 30 MB) stays out, since no call the tool makes reads it.
# SQLite, the local index's engine, is about 1.3 MB of the binary; the
# whole stays within 4 MiB.
max_bin=$((4096 * 1024)) max_deb=$((1900 * 1024))
bin_size=$(stat -c %s "$bin") deb_size=$(stat -c %s "$deb")
((bin_size <= max_bin)) || fail "usr/bin/tavro-rag is $bin_size bytes, over the ceiling of $max_bin"
((deb_size <= max_deb)) || fail "$(basename "$deb") is $deb_size bytes, over the ceiling of $max_deb"

# Every library the binary links must come from a package it depends on.
ldd "$bin" >"$work/ldd" 2>&1 || die "ldd $bin" "$work/ldd"
! grep -q 'not found' "$work/ldd" || fail "libraries not found: $(grep 'not found' "$work/ldd" | tr -s ' \t' ' ')"
needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[[ -n $needed ]] || fail "readelf finds no NEEDED libraries in the binary"
# Each shared library costs every start its loading; all but the C library
# (with libm, which ICU and the C++ runtime refer to) are linked in (libcurl
# is loaded when the first request is made).
extra=$(tr ' ' '\n' <<<"$needed" | grep -vxE 'libc\.so\.6|libm\.so\.6|ld-linux[-.a-z0-9_]*\.so\.[0-9]+' || true)
[[ -z $extra ]] || fail "the binary loads shared libraries besides the C library and libm at every start: $(echo $extra)"
for soname in $needed; do
  # ldd shows the dynamic loader by its path alone, not as "name => path".
  path=$(awk -v so="$soname" '($1 == so && $2 == "=>") {print $3; exit}
                               (substr($1, length($1) - length(so)) == "/" so) {print $1; exit}' "$work/ldd")
  [[ -n $path ]] || { fail "ldd does not resolve $soname"; continue; }
  # dpkg may have the file under /lib or /usr/lib (merged /usr).
  owner=
  for candidate in "$path" "$(realpath "$path")" "/usr${path#/usr}" "${path#/usr}"; do
    owner=$(dpkg-query -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1) && [[ -n $owner ]] && break
  done
  if [[ -z $owner ]]; then
    fail "no package owns $path ($soname)"
  elif ! depends_on "$owner"; then
    fail "Depends lacks $owner, which holds $soname: $depends"
  fi
done

# --- the binary as a user runs it --------------------------------------------
# A home of its own keeps the user's Joplin settings out of the run.
mkdir -p "$work/home"
run() { HOME=$work/home "$bin" "$@" >"$work/out" 2>"$work/err"; }

rc=0; run --describe || rc=$?
[[ $rc == 0 && $(wc -l <"$work/out") == 1 && ! -s $work/err ]] ||
  fail "tavro-rag --describe: exit $rc, $(wc -l <"$work/out") lines out, stderr: $(head -c 200 "$work/err")"
rc=0; run --help || rc=$?
if [[ $rc != 0 ]] || ! grep -q '^usage:' "$work/out"; then
  fail "tavro-rag --help: exit $rc, no usage on stdout"
fi
rc=0; run --version || rc=$?
# The upstream version: the package's without its Debian revision.
[[ $rc == 0 && $(cat "$work/out") == "tavro-rag ${version%-*}" && ! -s $work/err ]] ||
  fail "tavro-rag --version: exit $rc, '$(head -c 200 "$work/out")', not 'tavro-rag ${version%-*}'"
rc=0; run "probe" --no-such-flag || rc=$?
if [[ $rc != 2 ]] || ! grep -q 'unknown flag' "$work/err"; then
  fail "tavro-rag probe --no-such-flag: exit $rc (not 2), stderr: $(head -c 200 "$work/err")"
fi
rc=0; run || rc=$?
[[ $rc == 2 ]] || fail "tavro-rag without arguments: exit $rc, not 2"
rc=0; run ingest doc.md --vertex || rc=$?
[[ $rc == 2 ]] || fail "tavro-rag ingest doc.md --vertex: exit $rc, not 2"

# A search against a closed loopback port loads libcurl and turns the refused
# connection into a warning: exit 0, and the warning is libcurl's, not a
# failure to load it.
rc=0; SURREAL_URL=http://127.0.0.1:1 run "probe" --surreal || rc=$?
if [[ $rc != 0 ]] || ! grep -q '^warn\[surreal\]: ' "$work/err"; then
  fail "search against a closed port: exit $rc, stderr: $(head -c 300 "$work/err")"
elif grep -qi 'libcurl' "$work/err"; then
  fail "libcurl did not load: $(head -c 300 "$work/err")"
fi

# --- man page ----------------------------------------------------------------
page=$root/usr/share/man/man1/tavro-rag.1.gz
rc=0
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >/dev/null 2>"$work/man.err" || rc=$?
[[ $rc == 0 && ! -s $work/man.err ]] || fail "man -l $page: exit $rc: $(head -c 300 "$work/man.err")"

# --- completions ---------------------------------------------------------------
# The bash completion as bash-completion would load it, called the way bash
# calls it.
complete_bash() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
           _tavro_rag; echo "${COMPREPLY[*]}"' _ "$root/usr/share/bash-completion/completions/tavro-rag" "$@" 2>&1
}
got=$(complete_bash tavro-rag --j)
[[ $got == "--joplin --json" ]] || fail "bash completion of '--j': '$got'"
got=$(complete_bash tavro-rag in)
[[ $got == ingest ]] || fail "bash completion of 'in': '$got'"
got=$(complete_bash tavro-rag ingest --v)
[[ $got == --version ]] || fail "bash completion offers '$got' for 'ingest --v', not only --version"
got=$(complete_bash tavro-rag --vers)
[[ $got == --version ]] || fail "bash completion of '--vers': '$got'"
got=$(complete_bash tavro-rag ingest --w)
[[ $got == --words ]] || fail "bash completion of 'ingest --w': '$got'"
got=$(complete_bash tavro-rag ingest --l)
[[ $got == --local ]] || fail "bash completion of 'ingest --l': '$got'"
got=$(complete_bash tavro-rag --m)
[[ $got == --mcp ]] || fail "bash completion of '--m': '$got'"
got=$(complete_bash tavro-rag --json --m)
[[ -z $got ]] || fail "bash completion offers '$got' for '--json --m': --mcp stands alone"

# zsh: the completion file run as zsh's completion system runs it, with its
# helpers replaced by ones that print what they were asked to offer.
complete_zsh() {
  zsh -f -c '
    file=$1 prefix=$2; shift 2
    _describe() { print -r -- "${(j: :)${(@)${(P)4}%%:*}}"; }
    _message() { print -r -- "($*)"; }
    _files() { print -r -- "(files)"; }
    complete() { local -a words; words=("$@"); local CURRENT=$#words PREFIX=$prefix; source $file; }
    complete "$@"' _ "$root/usr/share/zsh/vendor-completions/_tavro-rag" "$@" 2>&1
}
# fish: its own completion engine, given the command line so far.
complete_fish() {
  fish -N -c 'source $argv[1]; complete -C $argv[2]' "$root/usr/share/fish/vendor_completions.d/tavro-rag.fish" \
    "$1" 2>&1 | cut -f1 | tr '\n' ' ' | sed 's/ $//'
}
if command -v zsh >/dev/null 2>&1; then
  zsh -n "$root/usr/share/zsh/vendor-completions/_tavro-rag" 2>"$work/zsh.err" ||
    fail "zsh completion: $(head -c 300 "$work/zsh.err")"
  # Prefix typed, then the words: what is offered.
  while IFS='|' read -r prefix words want; do
    read -ra line <<<"$words"
    got=$(complete_zsh "$prefix" "${line[@]}" "$prefix")
    [[ $got == "$want" ]] || fail "zsh completion of '$words $prefix': '$got', not '$want'"
  done <<'ZSH'
|tavro-rag|(query)
i|tavro-rag|ingest
in|tavro-rag --json|ingest
x|tavro-rag|(query)
--vers|tavro-rag|--joplin --surreal --vertex --local -n --limit --json --words --phrase --describe -h --help -V --version --mcp
--j|tavro-rag --json|--joplin --surreal --vertex --local -n --limit --json --words --phrase --describe -h --help -V --version
|tavro-rag ingest|(files)
ZSH
else
  fail "zsh is not installed (Debian package zsh): its completion cannot be checked"
fi
if command -v fish >/dev/null 2>&1; then
  fish -n "$root/usr/share/fish/vendor_completions.d/tavro-rag.fish" 2>"$work/fish.err" ||
    fail "fish completion: $(head -c 300 "$work/fish.err")"
  while IFS='|' read -r typed want; do
    got=$(complete_fish "$typed")
    [[ $got == "$want" ]] || fail "fish completion of '$typed': '$got', not '$want'"
  done <<'FISH'
tavro-rag |
tavro-rag in|ingest
tavro-rag --json i|ingest
tavro-rag x|
tavro-rag --vers|--version
tavro-rag --m|--mcp
tavro-rag --json --m|
tavro-rag ingest --v|--version
tavro-rag --w|--words
tavro-rag ingest --ph|--phrase
tavro-rag ingest --l|--local
FISH
else
  fail "fish is not installed (Debian package fish): its completion cannot be checked"
fi

# --- Debian's own checks ------------------------------------------------------
# lintian checks the package against Debian policy; errors and warnings fail,
# and each tag it shows is passed on.
rc=0
lintian --allow-root --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || rc=$?
if [[ $rc != 0 ]]; then
  fail "lintian (exit $rc): $(grep -E '^[EW]: |^[a-z]' "$work/lintian.log" | head -n 10 | tr '\n' ';')"
fi
copyright=$root/usr/share/doc/tavro-rag/copyright
head -n 1 "$copyright" | grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "usr/share/doc/tavro-rag/copyright is not in the machine-readable format"
grep -qxF 'License: Expat' "$copyright" || fail "usr/share/doc/tavro-rag/copyright does not name the Expat (MIT) licence"

# --- apt ---------------------------------------------------------------------
# Resolving the dependencies the way `apt-get install ./pkg.deb` would, without
# installing anything.
rc=0
apt-get install --simulate --no-install-recommends "$deb" >"$work/apt.log" 2>&1 || rc=$?
if [[ $rc != 0 ]]; then
  fail "apt-get install --simulate $deb: exit $rc: $(grep -E '^( |E:)' "$work/apt.log" | head -n 10 | tr -s '\n ' ' ')"
elif ! grep -qE "^Inst tavro-rag |tavro-rag is already the newest version" "$work/apt.log"; then
  fail "apt-get install --simulate $deb would not install tavro-rag: $(tail -n 5 "$work/apt.log")"
fi

if ((${#failures[@]})); then
  echo "$me: FAILED: $deb" >&2
  printf '  - %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "$me: ok: ${deb#"$PWD"/} (Depends: $depends)"
