#!/usr/bin/env bash
# Checks the C and C++ files changed since BASE (default HEAD~1: the last commit and whatever the work
# tree changed on top of it, new files included) against .clang-format, and the changed .cpp files of
# the Linux build against .clang-tidy, with Debian's clang-format-14 and clang-tidy-16 (clang 14 cannot
# compile libstdc++ 12's std::expected).
#   tools/check_style.sh [BASE]      e.g. tools/check_style.sh main on a branch
# clang-tidy reads the compile commands of build/ (configured by setup.sh). A file breaking either
# fails the check: clang-format's diff or clang-tidy's report is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-HEAD~1}
git rev-parse -q --verify "$base^{commit}" >/dev/null || base=$(git hash-object -t tree /dev/null)

mapfile -t files < <({ git diff --name-only --diff-filter=d "$base" --; git ls-files --others --exclude-standard; } |
  grep -E '\.(c|cpp|h)$' | grep -v '^ui/' | sort -u)
[ ${#files[@]} -gt 0 ] || { echo "style: no C or C++ file changed"; exit 0; }

failed=0
for file in "${files[@]}"; do
  if ! clang-format-14 --style=file --dry-run --Werror "$file" 2>/dev/null; then
    echo "style: $file is not as clang-format lays it out:"
    diff -u "$file" <(clang-format-14 --style=file "$file") | head -n 40 || true
    failed=1
  fi
done

# The changed .cpp files of the Linux build, several at once. The build's compile commands name g++'s
# -std=c++23, which clang 16 spells c++2b; with libstdc++ 12, clang before 19 has <expected> only when it
# claims C++20 concepts in full.
tidy_files=()
for file in "${files[@]}"; do
  [[ $file == *.cpp ]] && grep -qF "\"file\": \"$PWD/$file\"" build/compile_commands.json && tidy_files+=("$file")
done
TIDY_REPORTS=$(mktemp -d)
export TIDY_REPORTS
# The compile commands without the precompiled headers: clang can't read g++'s, and a file must include
# what it uses without them.
sed -E 's# -include [^ ]*/cmake_pch\.hxx##g; s# -Winvalid-pch##g' build/compile_commands.json \
  >"$TIDY_REPORTS/compile_commands.json"
tidy_one() {
  local report
  report="$TIDY_REPORTS/$(tr / _ <<<"$1").report"
  if ! clang-tidy-16 -p "$TIDY_REPORTS" --quiet --extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts \
      --extra-arg=-D__cpp_concepts=202002L "$1" >"$report" 2>&1; then
    { echo "style: clang-tidy on $1:"; grep -v '^[0-9]* warnings\? generated\.$' "$report" | head -n 60; } >"$report.failed"
  fi
}
export -f tidy_one
[ ${#tidy_files[@]} -eq 0 ] || printf '%s\0' "${tidy_files[@]}" | xargs -0 -n1 -P "$(nproc)" bash -c 'tidy_one "$1"' _
if compgen -G "$TIDY_REPORTS/*.failed" >/dev/null; then
  cat "$TIDY_REPORTS"/*.failed
  failed=1
fi
rm -rf "$TIDY_REPORTS"
[ $failed = 0 ] && echo "style: ${#files[@]} changed files as .clang-format and .clang-tidy want them"
exit $failed
