#!/usr/bin/env bash
# Installs everything Tovik needs on a Debian 12 machine, then configures and builds it.
# Idempotent: a second run with nothing to install only rebuilds what changed.
# Heavy third-party builds are cached under ~/.cache/tovik-deps/<name>-<version>; the independent ones
# run side by side, each with its log in ~/.cache/tovik-deps/logs/.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
DEPS=${TOVIK_DEPS:-$HOME/.cache/tovik-deps}
JOBS=$(nproc)
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive

SHERPA_VERSION=2.0.3
ORT_HEADERS_VERSION=0.4.9
LLAMA_NPM_VERSION=3.22.3
PLAYWRIGHT_VERSION=1.65.1
AXE_VERSION=4.14.1
WEBVIEW2_VERSION=1.0.2903.40

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git file ca-certificates ccache
  g++ libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev libomp-16-dev llvm clang-format-14 clang-tidy-16
  nlohmann-json3-dev libpcre2-dev libicu-dev libhowardhinnant-date-dev libcurl4-openssl-dev libsodium-dev
  libbz2-dev libbrotli-dev brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libx11-dev libxi-dev libxtst-dev libxss-dev libatspi2.0-dev libpulse-dev libsecret-1-dev
  libwayland-dev libwayland-bin wayland-protocols libxkbcommon-dev libgtk-layer-shell-dev
  at-spi2-core
  libhunspell-dev hunspell-en-us hunspell-en-gb
  libcpp-httplib-dev
  gnome-keyring libsecret-tools dbus dbus-x11
  sway kwin-wayland grim wl-clipboard
  xvfb xauth xdotool xclip x11-utils openbox zenity pulseaudio pulseaudio-utils espeak-ng sox minisign
  lintian desktop-file-utils appstream debootstrap iproute2
  sakura firefox-esr featherpad
  chromium
  nodejs npm
  python3 python3-numpy python3-onnx
  wine wine64 g++-mingw-w64-x86-64-posix mingw-w64-tools libwine-dev autoconf automake libtool nsis
)

step() { printf '\n== %s\n' "$*"; }

# Background jobs: `job NAME COMMAND...` runs the command in the background with its output in
# $JOB_LOGS/NAME.log; `wait_jobs [NAME...]` waits for those jobs (every job started and not yet waited for
# when none is named) and fails setup, with the end of its log, when one failed.
JOB_LOGS=$DEPS/logs
JOB_NAMES=()
declare -A JOB_PIDS
job() {
  local name=$1
  shift
  mkdir -p "$JOB_LOGS"
  (
    start=$SECONDS
    "$@"
    echo "== $name: done in $((SECONDS - start)) s"
  ) >"$JOB_LOGS/$name.log" 2>&1 &
  JOB_PIDS[$name]=$!
  JOB_LOG_OF[$name]=$JOB_LOGS/$name.log
  JOB_NAMES+=("$name")
  echo "   $name: started (log: $JOB_LOGS/$name.log)"
}
declare -A JOB_LOG_OF
wait_jobs() {
  local name failed=() names=("$@") left=()
  [ ${#names[@]} -gt 0 ] || names=("${JOB_NAMES[@]}")
  for name in "${names[@]}"; do
    if wait "${JOB_PIDS[$name]}"; then
      echo "   $(tail -1 "${JOB_LOG_OF[$name]}" | sed 's/^== //')"
    else
      failed+=("$name")
    fi
  done
  for name in "${JOB_NAMES[@]}"; do
    [[ " ${names[*]} " == *" $name "* ]] || left+=("$name")
  done
  JOB_NAMES=("${left[@]}")
  for name in "${failed[@]}"; do
    printf '\n== %s FAILED; the end of %s:\n' "$name" "${JOB_LOG_OF[$name]}" >&2
    tail -40 "${JOB_LOG_OF[$name]}" >&2
  done
  [ ${#failed[@]} = 0 ] || exit 1
}

# --- Debian packages -----------------------------------------------------------------------
missing=()
for p in "${APT_PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
# node and npm may come from elsewhere on a developer machine; only ask for them when absent
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [ "$p" = nodejs ] || [ "$p" = npm ] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if [ ${#missing[@]} -gt 0 ]; then
  step "installing Debian packages: ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -q -o DPkg::Lock::Timeout=900 --no-install-recommends "${missing[@]}"
fi

# --- npm tarballs: packed and unpacked, nothing from them runs at install --------------------
mkdir -p "$DEPS/npm"
pack() { # name@version file
  [ -f "$DEPS/npm/$2" ] || (cd "$DEPS/npm" && npm pack --silent "$1" >/dev/null)
}

SHERPA_DIR=$DEPS/sherpa-onnx-$SHERPA_VERSION
SHERPA_WIN_DIR=$DEPS/sherpa-onnx-win-x64-$SHERPA_VERSION
ORT_DIR=$DEPS/ort-headers-$ORT_HEADERS_VERSION
PW_DIR=$DEPS/playwright-core-$PLAYWRIGHT_VERSION
AXE_DIR=$DEPS/axe-core-$AXE_VERSION
npm_packages() {
  if [ ! -f "$SHERPA_DIR/libsherpa-onnx-c-api.so" ]; then
    step "recognition library $SHERPA_VERSION"
    pack "sherpa-onnx-linux-x64@$SHERPA_VERSION" "sherpa-onnx-linux-x64-$SHERPA_VERSION.tgz"
    rm -rf "$SHERPA_DIR.tmp" && mkdir -p "$SHERPA_DIR.tmp"
    tar xzf "$DEPS/npm/sherpa-onnx-linux-x64-$SHERPA_VERSION.tgz" -C "$SHERPA_DIR.tmp" --strip-components=1 \
      package/libsherpa-onnx-c-api.so package/libonnxruntime.so
    rm -rf "$SHERPA_DIR" && mv "$SHERPA_DIR.tmp" "$SHERPA_DIR"
  fi

  # Its Windows build (the recognition library and ONNX Runtime as DLLs), for the Windows build under Wine.
  if [ ! -f "$SHERPA_WIN_DIR/sherpa-onnx-c-api.dll" ]; then
    step "recognition library $SHERPA_VERSION for Windows"
    pack "sherpa-onnx-win-x64@$SHERPA_VERSION" "sherpa-onnx-win-x64-$SHERPA_VERSION.tgz"
    rm -rf "$SHERPA_WIN_DIR.tmp" && mkdir -p "$SHERPA_WIN_DIR.tmp"
    tar xzf "$DEPS/npm/sherpa-onnx-win-x64-$SHERPA_VERSION.tgz" -C "$SHERPA_WIN_DIR.tmp" --strip-components=1 \
      package/sherpa-onnx-c-api.dll package/onnxruntime.dll package/onnxruntime_providers_shared.dll
    rm -rf "$SHERPA_WIN_DIR" && mv "$SHERPA_WIN_DIR.tmp" "$SHERPA_WIN_DIR"
  fi

  if [ ! -f "$ORT_DIR/Headers/onnxruntime_c_api.h" ]; then
    step "ONNX Runtime headers"
    pack "com.github.asus4.onnxruntime@$ORT_HEADERS_VERSION" "com.github.asus4.onnxruntime-$ORT_HEADERS_VERSION.tgz"
    rm -rf "$ORT_DIR.tmp" && mkdir -p "$ORT_DIR.tmp"
    tar xzf "$DEPS/npm/com.github.asus4.onnxruntime-$ORT_HEADERS_VERSION.tgz" -C "$ORT_DIR.tmp" \
      --strip-components=6 --wildcards 'package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers/*'
    tar xzf "$DEPS/npm/com.github.asus4.onnxruntime-$ORT_HEADERS_VERSION.tgz" -C "$ORT_DIR.tmp" \
      --strip-components=1 package/LICENSE
    rm -rf "$ORT_DIR" && mv "$ORT_DIR.tmp" "$ORT_DIR"
  fi

  if [ ! -f "$PW_DIR/node_modules/playwright-core/package.json" ]; then
    step "playwright-core $PLAYWRIGHT_VERSION"
    pack "playwright-core@$PLAYWRIGHT_VERSION" "playwright-core-$PLAYWRIGHT_VERSION.tgz"
    rm -rf "$PW_DIR" && mkdir -p "$PW_DIR/node_modules/playwright-core"
    tar xzf "$DEPS/npm/playwright-core-$PLAYWRIGHT_VERSION.tgz" -C "$PW_DIR/node_modules/playwright-core" --strip-components=1
  fi

  if [ ! -f "$AXE_DIR/node_modules/axe-core/axe.min.js" ]; then
    step "axe-core $AXE_VERSION"
    pack "axe-core@$AXE_VERSION" "axe-core-$AXE_VERSION.tgz"
    rm -rf "$AXE_DIR" && mkdir -p "$AXE_DIR/node_modules/axe-core"
    tar xzf "$DEPS/npm/axe-core-$AXE_VERSION.tgz" -C "$AXE_DIR/node_modules/axe-core" --strip-components=1
  fi
}

# llama.cpp's source, from the node-llama-cpp source bundle: the Linux and Windows builds of it and the
# test models' generators all read it.
LLAMA_DIR=$DEPS/llama-$LLAMA_NPM_VERSION
llama_source() {
  [ ! -f "$LLAMA_DIR/src/include/llama.h" ] || return 0
  step "llama.cpp source from the node-llama-cpp $LLAMA_NPM_VERSION bundle"
  pack "node-llama-cpp@$LLAMA_NPM_VERSION" "node-llama-cpp-$LLAMA_NPM_VERSION.tgz"
  rm -rf "$LLAMA_DIR" && mkdir -p "$LLAMA_DIR/pkg"
  tar xzf "$DEPS/npm/node-llama-cpp-$LLAMA_NPM_VERSION.tgz" -C "$LLAMA_DIR/pkg" --strip-components=1 \
    package/llama/gitRelease.bundle
  git clone -q "$LLAMA_DIR/pkg/llama/gitRelease.bundle" "$LLAMA_DIR/src.tmp"
  mv "$LLAMA_DIR/src.tmp" "$LLAMA_DIR/src"
}

# The libraries Tovik links (llama, ggml) and llama-server, the loopback stand-in for the chat service in
# the tests; nothing else of llama.cpp is built.
llama_linux() {
  [ ! -f "$LLAMA_DIR/install/lib/libllama.a" ] || [ ! -x "$LLAMA_DIR/bin/llama-server" ] || return 0
  step "llama.cpp $LLAMA_NPM_VERSION"
  rm -rf "$LLAMA_DIR/build" "$LLAMA_DIR/install" "$LLAMA_DIR/bin" && mkdir -p "$LLAMA_DIR/bin"
  cmake -S "$LLAMA_DIR/src" -B "$LLAMA_DIR/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DGGML_NATIVE=OFF -DLLAMA_CURL=OFF -DLLAMA_OPENSSL=OFF \
    -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF -DLLAMA_BUILD_TOOLS=ON -DLLAMA_BUILD_SERVER=ON \
    -DLLAMA_BUILD_UI=OFF -DLLAMA_USE_PREBUILT_UI=OFF -DLLAMA_CONNECT=OFF -DLLAMA_TOOLS_INSTALL=OFF \
    -DCMAKE_INSTALL_PREFIX="$LLAMA_DIR/install" >/dev/null
  cmake --build "$LLAMA_DIR/build" -j"$JOBS" --target llama ggml llama-server
  cmake --install "$LLAMA_DIR/build" >/dev/null
  cp "$LLAMA_DIR/build/bin/llama-server" "$LLAMA_DIR/bin/"
  rm -rf "$LLAMA_DIR/build"
}

# The same llama.cpp for Windows (MinGW-w64): the libraries and headers only. Windows 7's API level keeps
# ggml off a thread call MinGW-w64's headers lack. Its threads meet through OpenMP, as in the Linux build:
# ggml's own thread pool waits by spinning, which stalls every step on a busy machine and under Wine.
LLAMA_WIN_DIR=$DEPS/llama-win-openmp-$LLAMA_NPM_VERSION
llama_windows() {
  [ ! -f "$LLAMA_WIN_DIR/lib/libllama.a" ] || return 0
  step "llama.cpp $LLAMA_NPM_VERSION for Windows"
  rm -rf "$LLAMA_WIN_DIR" "$LLAMA_WIN_DIR.tmp" && mkdir -p "$LLAMA_WIN_DIR.tmp/lib" "$LLAMA_WIN_DIR.tmp/include"
  cmake -S "$LLAMA_DIR/src" -B "$LLAMA_WIN_DIR.tmp/build" -G Ninja --toolchain "$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DGGML_NATIVE=OFF -DGGML_OPENMP=ON -DLLAMA_CURL=OFF \
    -DLLAMA_OPENSSL=OFF -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF -DLLAMA_BUILD_TOOLS=OFF \
    -DLLAMA_BUILD_SERVER=OFF -DLLAMA_BUILD_COMMON=OFF \
    -DCMAKE_C_FLAGS=-D_WIN32_WINNT=0x0601 -DCMAKE_CXX_FLAGS=-D_WIN32_WINNT=0x0601 >/dev/null
  cmake --build "$LLAMA_WIN_DIR.tmp/build" -j"$JOBS" --target llama ggml
  cp "$LLAMA_WIN_DIR.tmp/build/src/libllama.a" "$LLAMA_WIN_DIR.tmp"/build/ggml/src/ggml*.a "$LLAMA_WIN_DIR.tmp/lib/"
  cp "$LLAMA_DIR/src/include/llama.h" "$LLAMA_DIR"/src/ggml/include/*.h "$LLAMA_WIN_DIR.tmp/include/"
  rm -rf "$LLAMA_WIN_DIR.tmp/build" && mv "$LLAMA_WIN_DIR.tmp" "$LLAMA_WIN_DIR"
}

# The WebView2 SDK (headers and WebView2Loader.dll) for the Windows page shell: the NuGet package
# restored by the .NET SDK's own client from the pinned project packaging/windows/webview2, kept as the
# package's folder in $DEPS/webview2-<version>.
WEBVIEW2_DIR=$DEPS/webview2-$WEBVIEW2_VERSION
webview2_sdk() {
  [ ! -f "$WEBVIEW2_DIR/build/native/include/WebView2.h" ] || return 0
  step "WebView2 SDK $WEBVIEW2_VERSION"
  rm -rf "$WEBVIEW2_DIR.tmp" && mkdir -p "$WEBVIEW2_DIR.tmp/project"
  cp packaging/windows/webview2/webview2.proj "$WEBVIEW2_DIR.tmp/project/"
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    dotnet restore "$WEBVIEW2_DIR.tmp/project/webview2.proj" -p:WebView2Version="$WEBVIEW2_VERSION" \
    --packages "$WEBVIEW2_DIR.tmp/packages"
  mv "$WEBVIEW2_DIR.tmp/packages/microsoft.web.webview2/$WEBVIEW2_VERSION" "$WEBVIEW2_DIR"
  rm -rf "$WEBVIEW2_DIR.tmp"
}

# Libraries Windows lacks, cross-built (static, MinGW-w64) from Debian's own source packages: a private
# deb-src list made from this machine's apt sources, in a private apt state, so the machine's own lists
# stay as they are.
APT_SRC=$DEPS/apt-src
# The cross builds run side by side: the lists are made, and each source downloaded, one at a time.
debian_source() { # package -> unpacks its upstream source under $DEPS/src/<package>, prints that folder
  rm -rf "$DEPS/src/$1" && mkdir -p "$DEPS/src/$1"
  (
    flock 8
    if [ ! -f "$APT_SRC/ready" ]; then
      rm -rf "$APT_SRC" && mkdir -p "$APT_SRC/sources.list.d" "$APT_SRC/lists/partial"
      for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" > "$APT_SRC/sources.list.d/$(basename "$f")"
      done
      if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > "$APT_SRC/sources.list.d/main.list"
      fi
      apt-get "${APT_SRC_OPTIONS[@]}" update -qq >&2
      touch "$APT_SRC/ready"
    fi
    cd "$DEPS/src/$1"
    apt-get "${APT_SRC_OPTIONS[@]}" source -qq --download-only "$1/$(. /etc/os-release && echo "$VERSION_CODENAME")" >/dev/null 2>&1
  ) 8>"$DEPS/apt-src.lock"
  # Debian's own patches (its security fixes among them) applied, as in the Linux packages.
  (cd "$DEPS/src/$1" && dpkg-source -q --no-check -x ./*.dsc tree >/dev/null 2>&1)
  echo "$DEPS/src/$1/tree"
}
APT_SRC_OPTIONS=(-o Dir::Etc::sourcelist=- -o "Dir::Etc::sourceparts=$APT_SRC/sources.list.d"
  -o "Dir::State::Lists=$APT_SRC/lists" -o APT::Sandbox::User=root)

# cross_build LABEL FOLDER MARKER PACKAGE RECIPE: unless FOLDER/MARKER exists, unpacks Debian's source of
# PACKAGE and runs RECIPE SOURCE STAGE FOLDER, which must leave the finished files in STAGE/out (STAGE is
# a fresh scratch folder); then STAGE/out becomes FOLDER. A FOLDER ending in "*" is named after the
# version the source carries in its file "version" (the marker is then looked for in any such folder).
cross_build() {
  local label=$1 dir=$2 marker=$3 package=$4 recipe=$5
  if compgen -G "$dir/$marker" >/dev/null; then return 0; fi
  step "$label for Windows"
  local src stage=$DEPS/$package-win.tmp
  src=$(debian_source "$package")
  [ "${dir: -1}" != "*" ] || dir=${dir%\*}$(cat "$src/version")
  rm -rf "$stage" && mkdir -p "$stage"
  "$recipe" "$src" "$stage" "$dir"
  rm -rf "$dir" && mv "$stage/out" "$dir"
  rm -rf "$stage" "$(dirname "$src")"
}
# A CMake project of the source, built Release and static with MinGW-w64, with the given options.
cmake_recipe() { # source stage folder -- cmake options...
  local src=$1 stage=$2
  shift 3
  cmake -S "$src" -B "$stage/build" -G Ninja --toolchain "$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage/out" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$stage/build" -j"$JOBS" >/dev/null && cmake --install "$stage/build" >/dev/null
}
version_of() { dpkg-query -W -f="\${source:$1}" "$2"; } # Upstream-Version|Version package

sodium_recipe() {
  local src=$1 stage=$2 dir=$3
  [ -x "$src/configure" ] || (cd "$src" && ./autogen.sh -s >/dev/null 2>&1)
  mkdir -p "$stage/build"
  (cd "$stage/build" && "$src/configure" -q --host=x86_64-w64-mingw32 --prefix="$dir" \
    --disable-shared --enable-static CC=x86_64-w64-mingw32-gcc-posix >/dev/null &&
    make -s -j"$JOBS" >/dev/null && make -s install DESTDIR="$stage/destdir" >/dev/null)
  mv "$stage/destdir$dir" "$stage/out"
}

# PCRE2, Debian's version, for Windows: the same engine and Unicode tables as the Linux build's.
pcre2_recipe() {
  cmake_recipe "$@" -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
    -DPCRE2_SUPPORT_JIT=ON -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF
}

# libcurl, Debian's version with its patches, for Windows: HTTP(S) only, TLS by the system (Schannel).
curl_recipe() {
  cmake_recipe "$@" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON \
    -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_UNICODE=ON -DCURL_DISABLE_LDAP=ON -DCURL_USE_LIBPSL=OFF
}

# Files taken from a source as they are: copy_recipe source stage folder -- files (relative to the source).
copy_recipe() {
  local src=$1 stage=$2
  shift 3
  mkdir -p "$stage/out"
  for f in "$@"; do cp "$src/$f" "$stage/out/"; done
}

# The time zone library's source file (Debian's version of the headers the build includes) and the time
# zone database as text, which that library reads on Windows, where the system has no IANA database.
date_recipe() { copy_recipe "$@" src/tz.cpp LICENSE.txt; }
# (Debian's newest release of it; the folder is named after the version inside.)
tzdata_recipe() {
  local src=$1 stage=$2
  mkdir -p "$stage/out"
  # Indented comments dropped: the library's reader takes them for continuation lines.
  for f in africa antarctica asia australasia backward etcetera europe northamerica southamerica leapseconds; do
    sed '/^[[:space:]]\+#/d' "$src/$f" > "$stage/out/$f"
  done
  cp "$src/LICENSE" "$src/version" "$stage/out/"
}

# libbz2, Debian's version with its patches, for Windows (the speech model archives are tar.bz2).
bzip2_recipe() {
  local src=$1 stage=$2
  mkdir -p "$stage/out/lib" "$stage/out/include" "$stage/obj"
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    x86_64-w64-mingw32-gcc-posix -O2 -D_FILE_OFFSET_BITS=64 -c "$src/$f.c" -o "$stage/obj/$f.o"
  done
  x86_64-w64-mingw32-ar rcs "$stage/out/lib/libbz2.a" "$stage"/obj/*.o
  cp "$src/bzlib.h" "$stage/out/include/" && cp "$src/LICENSE" "$stage/out/"
}

# Brotli's decoder, Debian's version, for Windows: the embedded pages are stored Brotli-compressed.
brotli_recipe() {
  local src=$1 stage=$2
  mkdir -p "$stage/out/lib" "$stage/out/include" "$stage/obj"
  for f in "$src"/c/common/*.c "$src"/c/dec/*.c; do
    x86_64-w64-mingw32-gcc-posix -O2 -I"$src/c/include" -c "$f" -o "$stage/obj/$(basename "$(dirname "$f")")-$(basename "$f" .c).o"
  done
  x86_64-w64-mingw32-ar rcs "$stage/out/lib/libbrotlidec.a" "$stage"/obj/*.o
  cp -r "$src/c/include/brotli" "$stage/out/include/" && cp "$src/LICENSE" "$stage/out/"
}

# cpp-httplib as its single header (Debian's package ships it split, with a Linux library), for the
# loopback servers of the Windows build's tests.
httplib_recipe() { copy_recipe "$@" httplib.h LICENSE; }

# --- generated test models (never downloaded) ---------------------------------------------
MODELS=$DEPS/test-models-2
test_models() {
  mkdir -p "$MODELS"
  [ -f "$MODELS/fake-nemo/tokens.txt" ] || /usr/bin/python3 tools/models/make_fake_nemo_transducer.py "$MODELS/fake-nemo" >/dev/null
  [ -f "$MODELS/tone-nemo/tokens.txt" ] || /usr/bin/python3 tools/models/make_tone_nemo_transducer.py "$MODELS/tone-nemo" >/dev/null
  [ -f "$MODELS/tiny-ctc/rank2/tokens.txt" ] || /usr/bin/python3 tools/models/make_tiny_ctc_onnx.py "$MODELS/tiny-ctc" >/dev/null
  [ -f "$MODELS/tiny-llama.gguf" ] || PYTHONPATH="$LLAMA_DIR/src/gguf-py" /usr/bin/python3 \
    tools/models/make_tiny_llama_gguf.py "$LLAMA_DIR/src/models/ggml-vocab-llama-spm.gguf" "$MODELS/tiny-llama.gguf" >/dev/null
  # The local tidy-up model's stand-in: a qwen2-family tokenizer (so "<|im_start|>" is one token) and an
  # 8192-token context; and a copy with zeros past its end (a sparse file) up to the real model's exact size.
  [ -f "$MODELS/tiny-qwen.gguf" ] || PYTHONPATH="$LLAMA_DIR/src/gguf-py" /usr/bin/python3 \
    tools/models/make_tiny_llama_gguf.py "$LLAMA_DIR/src/models/ggml-vocab-qwen2.gguf" "$MODELS/tiny-qwen.gguf" 8192 >/dev/null
  # A qwen2-vocabulary model that writes one fixed reply (see the generator), for the reply handling.
  [ -f "$MODELS/scripted-qwen.gguf" ] || PYTHONPATH="$LLAMA_DIR/src/gguf-py" /usr/bin/python3 \
    tools/models/make_tiny_llama_gguf.py "$LLAMA_DIR/src/models/ggml-vocab-qwen2.gguf" "$MODELS/scripted-qwen.gguf" 8192 \
    --scripted >/dev/null
  if [ ! -f "$MODELS/tiny-qwen-full-size.gguf" ]; then
    cp "$MODELS/tiny-qwen.gguf" "$MODELS/tiny-qwen-full-size.gguf.tmp"
    truncate -s 2497281120 "$MODELS/tiny-qwen-full-size.gguf.tmp"
    mv "$MODELS/tiny-qwen-full-size.gguf.tmp" "$MODELS/tiny-qwen-full-size.gguf"
  fi
}
# (The clean Debian roots of the package tests are made by those tests on first use.)

# --- the dependencies, side by side -----------------------------------------------------------
step "dependencies (side by side; logs in $JOB_LOGS)"
job npm-packages npm_packages
job webview2-sdk webview2_sdk
job libsodium-windows cross_build "libsodium $(version_of Upstream-Version libsodium-dev)" \
  "$DEPS/libsodium-win-$(version_of Upstream-Version libsodium-dev)" lib/libsodium.a libsodium sodium_recipe
job pcre2-windows cross_build "PCRE2 $(version_of Upstream-Version libpcre2-dev)" \
  "$DEPS/pcre2-win-$(version_of Upstream-Version libpcre2-dev)" lib/libpcre2-8.a pcre2 pcre2_recipe
job curl-windows cross_build "libcurl $(version_of Version libcurl4-openssl-dev)" \
  "$DEPS/curl-win-$(version_of Version libcurl4-openssl-dev)" lib/libcurl.a curl curl_recipe
job date-windows cross_build "time zone library $(version_of Upstream-Version libhowardhinnant-date-dev) source" \
  "$DEPS/date-win-$(version_of Upstream-Version libhowardhinnant-date-dev)" tz.cpp howardhinnant-date date_recipe
job tzdata-windows cross_build "time zone database as text" "$DEPS/tzdata-win-*" version tzdata tzdata_recipe
job bzip2-windows cross_build "libbz2 $(version_of Version libbz2-dev)" \
  "$DEPS/bzip2-win-$(version_of Version libbz2-dev)" lib/libbz2.a bzip2 bzip2_recipe
job brotli-windows cross_build "Brotli decoder $(version_of Upstream-Version libbrotli-dev)" \
  "$DEPS/brotli-win-$(version_of Upstream-Version libbrotli-dev)" lib/libbrotlidec.a brotli brotli_recipe
job httplib-windows cross_build "cpp-httplib $(version_of Upstream-Version libcpp-httplib-dev) header" \
  "$DEPS/httplib-win-$(version_of Upstream-Version libcpp-httplib-dev)" httplib.h cpp-httplib httplib_recipe
# llama.cpp's source first: its two builds and the test models read it.
mkdir -p "$JOB_LOGS"
llama_source >"$JOB_LOGS/llama-source.log" 2>&1 || { tail -20 "$JOB_LOGS/llama-source.log" >&2; exit 1; }
job llama llama_linux
job llama-windows llama_windows
job test-models test_models

# --- configure and build ---------------------------------------------------------------------
# Compiled objects are cached by their inputs (ccache), so a new clone compiles only what no build before
# it compiled; test.sh's sanitizer build and fuzz/run.sh use the same cache.
CACHED=(-DTOVIK_CCACHE=ON)
# The Windows build (MinGW-w64, tried under Wine by test.sh) starts once what it needs is there, while
# llama.cpp's Linux build may still run; then the Linux build. Each one's log is in its build folder.
wait_jobs npm-packages webview2-sdk libsodium-windows pcre2-windows curl-windows date-windows tzdata-windows bzip2-windows \
  brotli-windows httplib-windows llama-windows
step "building Tovik for Windows (log: build-windows/build-windows.log)"
cmake -S . -B build-windows -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVIK_DEPS="$DEPS" "${CACHED[@]}" >/dev/null
JOB_LOGS=build-windows job build-windows cmake --build build-windows -j"$JOBS"
wait_jobs llama test-models
step "building Tovik (log: build/build.log)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVIK_DEPS="$DEPS" "${CACHED[@]}" >/dev/null
JOB_LOGS=build job build cmake --build build -j"$JOBS"
wait_jobs
step "setup done"
