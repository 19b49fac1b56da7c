#!/usr/bin/env bash
# The libraries' declared dependencies against what their objects need at link time (a CTest test,
# label invariants): every symbol a quilm library leaves undefined and another quilm library
# defines must come from a library it reaches through its declarations (its DEPS, theirs, and so
# on: what the linker is handed for it). cmake/check_layering.cmake holds DEPS to exactly the
# libraries a library's files include; this catches what includes cannot see: a header declaring
# what a library it does not reach defines (a body moved away from its declaration), which links
# only in binaries that happen to bring that library along. A symbol used through a declared
# library's inline code (a parser node calling syntax) lies within reach and is fine.
# usage: check_links.sh <manifest>
#   one "<library>|<static library file>|<declared libraries, comma-separated>" line per library
# Prints each undeclared use (with up to two of its symbols) and fails if there is any that is not
# among the known findings below.
#
# Second rule, on the same archives: only the libraries that may touch the disk import the symbols
# that open, probe, list, move or delete files (std::filesystem's operations, the file streams,
# the POSIX calls). The source-level check reads spellings, which an argument-dependent call, an
# alias in another header, a macro or a header of an unusual suffix slip past; what the linker is
# asked for cannot be spelt around.
set -euo pipefail
manifest=$1

# Known findings, "<library>:<library it uses undeclared>@<why it stands for now>": each is printed
# but does not fail the check. Empty it as each is resolved; an entry that no longer applies fails.
known=()

# The libraries that read or probe the disk: core's readers and walks, the Python runner and its
# cache, and the analysis's loader. Everything else gets file contents from them.
disk_libraries=(core python analysis)
# Symbols that reach the disk, matched on the demangled name without its arguments. Path
# arithmetic (std::filesystem::path's members, hash_value) touches nothing and is not among them.
disk_symbols='^(open|open64|openat|openat64|creat|creat64|fopen|fopen64|freopen|freopen64|popen|opendir|fdopendir|scandir|scandir64|stat|stat64|lstat|lstat64|fstat|fstat64|fstatat|fstatat64|statx|__xstat|__xstat64|__lxstat|__lxstat64|__fxstat|__fxstat64|__fxstatat|__fxstatat64|access|faccessat|euidaccess|eaccess|realpath|canonicalize_file_name|readlink|readlinkat|nftw|nftw64|ftw|unlink|unlinkat|remove|rename|renameat|renameat2|mkdir|mkdirat|rmdir|chdir|fchdir|getcwd|truncate|truncate64|symlink|symlinkat|link|linkat|mkstemp|mkstemp64|tmpfile|tmpfile64)$|^std::filesystem::(__cxx11::)?(status|symlink_status|canonical|weakly_canonical|absolute|relative|proximate|read_symlink|equivalent|file_size|hard_link_count|last_write_time|permissions|create_directory|create_directories|create_directory_symlink|create_symlink|create_hard_link|copy|copy_file|copy_symlink|remove|remove_all|rename|resize_file|space|current_path|temp_directory_path|is_empty)$|^std::filesystem::(__cxx11::)?(recursive_)?directory_iterator::|^std::filesystem::(__cxx11::)?directory_entry::|fstream<|filebuf<'

# Third rule, doors: "<library>|<the libraries whose symbols it may import>|<regex on the demangled
# names it may import from the first of them>@<why>". Its DEPS reach further (what the linker is
# handed), but the library calls only through the door: nothing of the libraries behind it, and of
# the door's library only the members of the classes named.
doors=(
  "lsp|analysis,lspfw,runtime,incremental|^quilm::analysis::(Analysis|AnalysisHandle|AnalysisHost|WarmUp|DiagnosticsStamp)::@the edge asks the analysis through its host, its snapshots and the warm-up alone (a stamp is a publication's record); what the disk holds is read behind the host"
)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Strong definitions only: a weak or unique symbol (an inline function, a template's instance) is
# emitted by every object that uses it, so it says nothing about where a body lives.
while IFS='|' read -r lib file deps; do
  [[ -z $lib ]] && continue
  if [[ ! -f $file ]]; then
    echo "$file: not built (quilm_$lib)"
    exit 1
  fi
  nm -g --defined-only --format=posix "$file" 2>/dev/null |
    awk -v lib="$lib" 'NF >= 2 && $1 !~ /:$/ { print $1, $2, lib }' >>"$tmp/defined"
  nm -u --format=posix "$file" 2>/dev/null |
    awk -v lib="$lib" 'NF >= 2 && $1 !~ /:$/ { print $1, lib }' >>"$tmp/undefined"
  echo "$lib $deps" >>"$tmp/declared"
done <"$manifest"

printf '%s\n' "${known[@]}" | sed -n 's/@.*//p' >"$tmp/known"

awk '
  FILENAME == ARGV[1] {
    libs[$1] = 1
    n = split($2, d, ",")
    for (i = 1; i <= n; i++) if (d[i] != "") { reach[$1, d[i]] = 1; direct[$1] = direct[$1] " " d[i] }
    next
  }
  FILENAME != ARGV[1] && !closed {
    closed = 1
    # What each library reaches, to a fixed point.
    do {
      changed = 0
      for (pair in reach) {
        split(pair, p, SUBSEP)
        m = split(direct[p[2]], next_libs, " ")
        for (j = 1; j <= m; j++)
          if (!((p[1], next_libs[j]) in reach)) { reach[p[1], next_libs[j]] = 1; changed = 1 }
      }
    } while (changed)
  }
  FILENAME == ARGV[2] { known[$1] = 1; next }
  FILENAME == ARGV[3] {
    own[$1, $3] = 1
    if ($2 ~ /^[TDBRGSC]$/) strong[$1] = strong[$1] " " $3
    next
  }
  {
    sym = $1; lib = $2
    if ((sym, lib) in own || !(sym in strong)) next
    n = split(strong[sym], defs, " ")
    ok = 0
    for (i = 1; i <= n; i++) if (defs[i] == lib || (lib, defs[i]) in reach) ok = 1
    if (ok) next
    pair = lib ":" defs[1]
    count[pair]++
    if (count[pair] <= 2) example[pair] = example[pair] " " sym
  }
  END {
    for (pair in count) {
      split(pair, p, ":")
      status = (pair in known) ? "known" : "new"
      print status, p[1], p[2], count[pair], example[pair]
    }
    for (pair in known) if (!(pair in count)) print "stale", pair
  }
' "$tmp/declared" "$tmp/known" "$tmp/defined" "$tmp/undefined" | sort >"$tmp/found"

failures=0
while read -r status lib def n syms; do
  case $status in
    stale)
      echo "known finding $lib no longer holds: remove it from scripts/check_links.sh"
      failures=$((failures + 1)) ;;
    *)
      examples=$(printf '%s\n' $syms | c++filt | sed 's/^/    /')
      echo "quilm_$lib uses $n symbol(s) of quilm_$def, which it does not reach through its DEPS ($status):"
      echo "$examples"
      [[ $status == new ]] && failures=$((failures + 1)) ;;
  esac
done <"$tmp/found"

disk_failures=0
while IFS='|' read -r lib file deps; do
  [[ -z $lib ]] && continue
  [[ " ${disk_libraries[*]} " == *" $lib "* ]] && continue
  found=$(nm -u --format=posix "$file" 2>/dev/null | awk 'NF >= 2 && $1 !~ /:$/ { print $1 }' |
    c++filt | sed 's/(.*//' | grep -E "$disk_symbols" | sort -u || true)
  [[ -z $found ]] && continue
  echo "quilm_$lib imports file access outside ${disk_libraries[*]}:"
  printf '%s\n' "$found" | head -5 | sed 's/^/    /'
  disk_failures=$((disk_failures + 1))
done <"$manifest"

door_failures=0
for door in "${doors[@]}"; do
  rule=${door%%@*}
  IFS='|' read -r lib allowed names <<<"$rule"
  file=$(awk -F'|' -v lib="$lib" '$1 == lib { print $2 }' "$manifest")
  [[ -z $file ]] && continue
  door_lib=${allowed%%,*}
  # Each symbol the library needs that another quilm library defines: "<defining library> <name>".
  found=$(nm -u --format=posix "$file" 2>/dev/null | awk 'NF >= 2 && $1 !~ /:$/ { print $1 }' |
    sort -u | awk -v lib="$lib" '
      FILENAME == ARGV[1] { if ($2 ~ /^[TDBRGSC]$/ && $3 != lib) def[$1] = $3; next }
      ($1 in def) { print def[$1], $1 }' "$tmp/defined" - |
    while read -r def sym; do
      name=$(c++filt "$sym")
      if [[ ",$allowed," != *",$def,"* ]]; then
        echo "$def $name"
      elif [[ $def == "$door_lib" ]] && ! grep -qE "$names" <<<"$name"; then
        echo "$def $name"
      fi
    done)
  [[ -z $found ]] && continue
  echo "quilm_$lib calls past its door (${door#*@}):"
  printf '%s\n' "$found" | head -5 | sed 's/^/    quilm_/'
  door_failures=$((door_failures + 1))
done

if ((failures > 0 || disk_failures > 0 || door_failures > 0)); then
  ((failures > 0)) && echo "$failures undeclared link dependencies"
  ((disk_failures > 0)) && echo "$disk_failures libraries import file access they may not"
  ((door_failures > 0)) && echo "$door_failures libraries call past their doors"
  exit 1
fi
echo "$(wc -l <"$tmp/declared") libraries: every symbol they use comes from a library they reach;" \
  "only ${disk_libraries[*]} import file access; ${#doors[@]} door(s) kept"
