#!/bin/bash
# Runs a GoogleTest program of the Windows build under Wine, in a prefix made for it.
# usage (under xvfb-run): wine_unit.sh program.exe [gtest options]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/wine_prefix.sh"
trap wine_cleanup EXIT
wine "$@"
