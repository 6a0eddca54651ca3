# The Windows cross build (cmake --toolchain cmake/mingw-w64-x86_64.cmake): the Win32 platform backends
# and their checks, tried under Wine by the tests registered here. Included by CMakeLists.txt when the
# target system is Windows; the Linux build never reads this file.

set(TOVIK_DEPS "$ENV{HOME}/.cache/tovik-deps" CACHE PATH "where setup.sh keeps third-party builds")
set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
# Line tables only: a backtrace under Wine keeps its files and lines, while full debugging information
# made tovik.exe over 200 MB and cost a good share of the build's time.
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
# Windows 10's API, UTF-16 ("W") calls throughout.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# Header-only libraries of the build host that the target shares: nlohmann-json (through a folder of
# its own, so the host's other headers stay out of reach).
find_path(TOVIK_HOST_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(TOVIK_HOST_HEADERS ${CMAKE_BINARY_DIR}/host_headers)
file(MAKE_DIRECTORY ${TOVIK_HOST_HEADERS})
file(CREATE_LINK ${TOVIK_HOST_NLOHMANN_DIR}/nlohmann ${TOVIK_HOST_HEADERS}/nlohmann SYMBOLIC)

# The UI Automation client interfaces: MinGW-w64's header lacks them, so they are generated from Wine's
# IDL with MinGW-w64's IDL compiler.
find_program(TOVIK_WIDL x86_64-w64-mingw32-widl REQUIRED)
find_path(TOVIK_WINE_IDL_DIR uiautomationclient.idl PATHS /usr/include/wine/wine/windows
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(TOVIK_WIN_GENERATED ${CMAKE_BINARY_DIR}/generated_win32)
file(MAKE_DIRECTORY ${TOVIK_WIN_GENERATED})
set(TOVIK_UIA_HEADERS)
foreach(idl uiautomationcore uiautomationclient)
  add_custom_command(OUTPUT ${TOVIK_WIN_GENERATED}/${idl}.h
    COMMAND ${TOVIK_WIDL} -I ${TOVIK_WINE_IDL_DIR} -I /usr/share/mingw-w64/include -h
      -o ${TOVIK_WIN_GENERATED}/${idl}.h ${TOVIK_WINE_IDL_DIR}/${idl}.idl
    DEPENDS ${TOVIK_WINE_IDL_DIR}/${idl}.idl
    COMMENT "Generating ${idl}.h from Wine's IDL" VERBATIM)
  list(APPEND TOVIK_UIA_HEADERS ${TOVIK_WIN_GENERATED}/${idl}.h)
endforeach()
add_custom_target(tovik_uia_headers DEPENDS ${TOVIK_UIA_HEADERS})

# Include roots as in the Linux build: a layer's headers through a link named after its folder.
set(TOVIK_LAYER_INCLUDE ${CMAKE_BINARY_DIR}/layer_include)
foreach(layer core platform)
  file(MAKE_DIRECTORY ${TOVIK_LAYER_INCLUDE}/${layer})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${layer} ${TOVIK_LAYER_INCLUDE}/${layer}/${layer} SYMBOLIC)
endforeach()

# The Win32 backend of every platform facility, with the platform's tables of words and of the update
# target, whose Windows rows are among the backend's files.
file(GLOB WINDOWS_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/windows/*.cpp)
set(WINDOWS_ROWS ${CMAKE_SOURCE_DIR}/src/platform/windows/words_windows.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/windows/update_target_windows.cpp)
add_library(tovik_platform_windows STATIC ${WINDOWS_SOURCES} ${CMAKE_SOURCE_DIR}/src/platform/words.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/update_target.cpp)
add_dependencies(tovik_platform_windows tovik_uia_headers)
target_include_directories(tovik_platform_windows BEFORE PRIVATE ${TOVIK_WIN_GENERATED})
target_include_directories(tovik_platform_windows PUBLIC ${TOVIK_LAYER_INCLUDE}/core ${TOVIK_LAYER_INCLUDE}/platform)
target_include_directories(tovik_platform_windows SYSTEM PUBLIC ${TOVIK_HOST_HEADERS})
target_link_libraries(tovik_platform_windows PUBLIC ole32 oleaut32 uuid user32 advapi32 shell32 wtsapi32)
tovik_common_headers(tovik_platform_windows)

enable_testing()

# The checks of the backends, run under Wine in Xvfb by the scripts in tests/platform/windows.
add_executable(platform_windows_check ${CMAKE_SOURCE_DIR}/tests/platform/windows/platform_windows_check.cpp)
target_link_libraries(platform_windows_check PRIVATE tovik_platform_windows version)
target_link_options(platform_windows_check PRIVATE -municode)

file(GLOB WINE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/platform/windows/*_wine_test.sh)
foreach(script ${WINE_TESTS})
  get_filename_component(name ${script} NAME_WE)
  add_test(NAME ${name} COMMAND xvfb-run -a -s "-screen 0 1280x720x24" ${script} $<TARGET_FILE:platform_windows_check>)
  set_tests_properties(${name} PROPERTIES LABELS wine TIMEOUT 360 SKIP_RETURN_CODE 77)
endforeach()

# core for Windows: each OS-specific piece in a *_win32.cpp beside its *_posix.cpp. What Windows lacks is
# cross-built by setup.sh from Debian's source packages (libsodium, PCRE2, libcurl with Schannel) or
# taken from them (the time zone library's source, the time zone database as text); ICU's case mapping
# and properties come from tables generated from this host's ICU.
file(GLOB SODIUM_WIN_DIRS ${TOVIK_DEPS}/libsodium-win-*)
file(GLOB PCRE2_WIN_DIRS ${TOVIK_DEPS}/pcre2-win-*)
file(GLOB CURL_WIN_DIRS ${TOVIK_DEPS}/curl-win-*)
file(GLOB DATE_WIN_DIRS ${TOVIK_DEPS}/date-win-*)
file(GLOB TZDATA_WIN_DIRS ${TOVIK_DEPS}/tzdata-win-*)
foreach(dep SODIUM PCRE2 CURL)
  string(TOLOWER ${dep} name)
  if(dep STREQUAL "PCRE2")
    set(lib libpcre2-8.a)
  else()
    set(lib lib${name}.a)
  endif()
  find_path(TOVIK_${dep}_WIN_INCLUDE NAMES sodium.h pcre2.h curl/curl.h PATHS ${${dep}_WIN_DIRS} PATH_SUFFIXES include
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_library(TOVIK_${dep}_WIN_LIBRARY NAMES ${lib} PATHS ${${dep}_WIN_DIRS} PATH_SUFFIXES lib NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH)
endforeach()
find_file(TOVIK_DATE_TZ_SOURCE tz.cpp PATHS ${DATE_WIN_DIRS} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_path(TOVIK_TZDATA_WIN_DIR version PATHS ${TZDATA_WIN_DIRS} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_path(TOVIK_HOST_DATE_DIR date/tz.h PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
set(core_windows_ready TRUE)
foreach(need TOVIK_SODIUM_WIN_LIBRARY TOVIK_PCRE2_WIN_LIBRARY TOVIK_CURL_WIN_LIBRARY TOVIK_DATE_TZ_SOURCE
    TOVIK_TZDATA_WIN_DIR TOVIK_HOST_DATE_DIR)
  if(NOT ${need})
    message(WARNING "${need} not found in ${TOVIK_DEPS} (setup.sh makes it): core is not built")
    set(core_windows_ready FALSE)
  endif()
endforeach()

if(core_windows_ready)
  file(CREATE_LINK ${TOVIK_HOST_DATE_DIR}/date ${TOVIK_HOST_HEADERS}/date SYMBOLIC)
  # Generators that run on this host and read its ICU.
  find_program(TOVIK_HOST_CXX NAMES g++ c++ NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  foreach(generator unicode_tables windows_zones)
    add_custom_command(OUTPUT ${TOVIK_WIN_GENERATED}/gen_${generator}
      COMMAND ${TOVIK_HOST_CXX} -std=c++20 -O1 ${CMAKE_SOURCE_DIR}/tools/gen_${generator}.cpp
        -o ${TOVIK_WIN_GENERATED}/gen_${generator} -licuuc
      DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_${generator}.cpp
      COMMENT "Building the host generator gen_${generator}" VERBATIM)
  endforeach()
  add_custom_command(OUTPUT ${TOVIK_WIN_GENERATED}/unicode_tables.inc
    COMMAND ${TOVIK_WIN_GENERATED}/gen_unicode_tables ${TOVIK_WIN_GENERATED}/unicode_tables.inc
    DEPENDS ${TOVIK_WIN_GENERATED}/gen_unicode_tables
    COMMENT "Generating the Unicode tables from ICU" VERBATIM)
  # The time zone database beside the programs, as the Windows program ships it: "tzdata" with the
  # Windows zone names' table.
  file(GLOB tzdata_files ${TOVIK_TZDATA_WIN_DIR}/*)
  set(tzdata_copies)
  foreach(file ${tzdata_files})
    get_filename_component(name ${file} NAME)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/tzdata/${name}
      COMMAND ${CMAKE_COMMAND} -E copy ${file} ${CMAKE_BINARY_DIR}/tzdata/${name} DEPENDS ${file} VERBATIM)
    list(APPEND tzdata_copies ${CMAKE_BINARY_DIR}/tzdata/${name})
  endforeach()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/tzdata/windowsZones.xml
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tzdata
    COMMAND ${TOVIK_WIN_GENERATED}/gen_windows_zones ${CMAKE_BINARY_DIR}/tzdata/windowsZones.xml
    DEPENDS ${TOVIK_WIN_GENERATED}/gen_windows_zones
    COMMENT "Generating windowsZones.xml from ICU" VERBATIM)
  add_custom_target(tovik_tzdata ALL DEPENDS ${tzdata_copies} ${CMAKE_BINARY_DIR}/tzdata/windowsZones.xml)

  # The time zone library, read from the text database (it offers no other way on Windows).
  add_library(tovik_date_tz_windows STATIC ${TOVIK_DATE_TZ_SOURCE})
  target_include_directories(tovik_date_tz_windows SYSTEM PUBLIC ${TOVIK_HOST_HEADERS})
  target_compile_options(tovik_date_tz_windows PRIVATE -w)
  target_link_libraries(tovik_date_tz_windows PUBLIC ole32 shell32)
  add_dependencies(tovik_date_tz_windows tovik_tzdata)

  file(GLOB core_windows_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/core/*.cpp)
  list(FILTER core_windows_sources EXCLUDE REGEX "_posix\\.cpp$")
  add_library(tovik_core_windows STATIC ${core_windows_sources} ${TOVIK_WIN_GENERATED}/unicode_tables.inc)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/core/unicode_tables.cpp PROPERTIES
    INCLUDE_DIRECTORIES ${TOVIK_WIN_GENERATED})
  target_include_directories(tovik_core_windows PUBLIC ${TOVIK_LAYER_INCLUDE}/core)
  target_include_directories(tovik_core_windows SYSTEM PUBLIC ${TOVIK_HOST_HEADERS} ${TOVIK_SODIUM_WIN_INCLUDE}
    ${TOVIK_PCRE2_WIN_INCLUDE} ${TOVIK_CURL_WIN_INCLUDE})
  target_compile_definitions(tovik_core_windows PUBLIC SODIUM_STATIC PCRE2_STATIC CURL_STATICLIB
    TOVIK_VERSION="${PROJECT_VERSION}")
  target_link_libraries(tovik_core_windows PUBLIC tovik_date_tz_windows ${TOVIK_CURL_WIN_LIBRARY}
    ${TOVIK_PCRE2_WIN_LIBRARY} ${TOVIK_SODIUM_WIN_LIBRARY} ws2_32 crypt32 secur32 bcrypt advapi32 normaliz)
  tovik_common_headers(tovik_core_windows)
endif()

# The recognition library from its Windows npm package (setup.sh unpacks it), with ONNX Runtime's DLLs.
set(TOVIK_SHERPA_WIN_DIR "${TOVIK_DEPS}/sherpa-onnx-win-x64-2.0.3" CACHE PATH
  "folder of sherpa-onnx-c-api.dll and the ONNX Runtime DLLs")
# Puts those DLLs beside TARGET's program, where Windows looks first.
function(tovik_recognition_dlls_beside target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${TOVIK_SHERPA_WIN_DIR}/sherpa-onnx-c-api.dll"
      "${TOVIK_SHERPA_WIN_DIR}/onnxruntime.dll" "${TOVIK_SHERPA_WIN_DIR}/onnxruntime_providers_shared.dll"
      $<TARGET_FILE_DIR:${target}>)
endfunction()

# The layers above core (src/layers.cmake, as in the Linux build) but the page shell: each folder of src/
# one library, tovik_win_<folder>, linking only the layers beneath it, its headers reachable through its
# own include root, and the build settings of CMakeLists.txt. The Win32 backends sit on the platform layer,
# as the Linux backends do.
# llama.cpp's Windows libraries and headers (setup.sh), built with OpenMP: programs that link them link
# MinGW's libgomp too (statically, as the rest of the compiler's runtime).
set(TOVIK_LLAMA_WIN_DIR "${TOVIK_DEPS}/llama-win-openmp-3.22.3")
if(TARGET tovik_core_windows AND EXISTS "${TOVIK_LLAMA_WIN_DIR}/lib/libllama.a")
  include(${CMAKE_SOURCE_DIR}/src/layers.cmake)
  add_library(tovik_win_core INTERFACE)
  target_link_libraries(tovik_win_core INTERFACE tovik_core_windows)
  foreach(entry ${TOVIK_LAYERS})
    tovik_layer_entry("${entry}" layer deps)
    # core is tovik_core_windows above; the page shell is not built for Windows.
    if(layer STREQUAL "core" OR layer STREQUAL "shell")
      continue()
    endif()
    list(TRANSFORM deps PREPEND tovik_win_)
    if(NOT layer STREQUAL "platform")
      file(MAKE_DIRECTORY ${TOVIK_LAYER_INCLUDE}/${layer})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${layer} ${TOVIK_LAYER_INCLUDE}/${layer}/${layer} SYMBOLIC)
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${layer}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "_(posix|linux|gtk)\\.cpp$")
    add_library(tovik_win_${layer} STATIC ${sources})
    target_include_directories(tovik_win_${layer} PUBLIC ${TOVIK_LAYER_INCLUDE}/${layer})
    target_link_libraries(tovik_win_${layer} PUBLIC ${deps})
    tovik_common_headers(tovik_win_${layer})
  endforeach()
  tovik_service_definitions()
  set(TOVIK_GENERATED ${CMAKE_BINARY_DIR}/generated)
  include(${CMAKE_SOURCE_DIR}/cmake/embed.cmake)
  tovik_embed_changelog(${TOVIK_GENERATED}/changelog_data.cpp)
  target_sources(tovik_win_app PRIVATE ${TOVIK_GENERATED}/changelog_data.cpp)
  # The platform's tables and their Windows rows move from the backends' library to its layer, so the
  # layers above find this build's rows where they find the tables.
  list(REMOVE_ITEM WINDOWS_SOURCES ${WINDOWS_ROWS})
  set_property(TARGET tovik_platform_windows PROPERTY SOURCES ${WINDOWS_SOURCES})
  target_sources(tovik_win_platform PRIVATE ${WINDOWS_ROWS})
  target_link_libraries(tovik_platform_windows PUBLIC tovik_win_platform)

  # The page shell on Win32 and WebView2, outside the layers' table: the shell folder's portable files and
  # its Windows half (src/shell/windows), above app as in the Linux build. The pages come from the asset
  # table, packed from ui/ by the host's generator; Brotli's decoder is cross-built by setup.sh.
  include(${CMAKE_SOURCE_DIR}/cmake/webview2.cmake)
  file(GLOB BROTLI_WIN_DIRS ${TOVIK_DEPS}/brotli-win-*)
  find_path(TOVIK_BROTLI_WIN_INCLUDE brotli/decode.h PATHS ${BROTLI_WIN_DIRS} PATH_SUFFIXES include NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH)
  find_library(TOVIK_BROTLI_WIN_LIBRARY libbrotlidec.a PATHS ${BROTLI_WIN_DIRS} PATH_SUFFIXES lib NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH)
  if(EXISTS ${TOVIK_WEBVIEW2_INCLUDE}/WebView2.h AND TOVIK_BROTLI_WIN_LIBRARY)
    tovik_webview2_shim()
    file(MAKE_DIRECTORY ${TOVIK_LAYER_INCLUDE}/shell)
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/shell ${TOVIK_LAYER_INCLUDE}/shell/shell SYMBOLIC)
    add_custom_command(OUTPUT ${TOVIK_WIN_GENERATED}/gen_assets
      COMMAND ${TOVIK_HOST_CXX} -std=c++23 -O1 ${CMAKE_SOURCE_DIR}/tools/gen_assets.cpp
        ${CMAKE_SOURCE_DIR}/tools/asset_pack.cpp -I${CMAKE_SOURCE_DIR}/tools -o ${TOVIK_WIN_GENERATED}/gen_assets
        -lbrotlienc -lsodium
      DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_assets.cpp ${CMAKE_SOURCE_DIR}/tools/asset_pack.cpp
      COMMENT "Building the host generator gen_assets" VERBATIM)
    file(GLOB_RECURSE UI_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
    add_custom_command(OUTPUT ${TOVIK_GENERATED}/assets_table.cpp
      COMMAND ${TOVIK_WIN_GENERATED}/gen_assets ${CMAKE_SOURCE_DIR}/ui ${TOVIK_GENERATED}/assets_table.cpp 9
      DEPENDS ${TOVIK_WIN_GENERATED}/gen_assets ${UI_FILES}
      COMMENT "Packing ui/ into the asset table" VERBATIM)
    tovik_embed_text(${CMAKE_SOURCE_DIR}/src/shell/page_bridge.js ${TOVIK_GENERATED}/page_bridge_js.inc kPageBridgeJs)
    tovik_embed_text(${CMAKE_SOURCE_DIR}/src/shell/windows/page_host.js ${TOVIK_GENERATED}/page_host_js.inc kPageHostJs)
    file(GLOB shell_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/*.cpp ${CMAKE_SOURCE_DIR}/src/shell/windows/*.cpp)
    list(FILTER shell_sources EXCLUDE REGEX "_(posix|linux|gtk)\\.cpp$")
    add_library(tovik_win_shell STATIC ${shell_sources} ${TOVIK_GENERATED}/assets_table.cpp)
    target_include_directories(tovik_win_shell PUBLIC ${TOVIK_LAYER_INCLUDE}/shell)
    target_include_directories(tovik_win_shell PRIVATE ${TOVIK_GENERATED})
    target_include_directories(tovik_win_shell SYSTEM PRIVATE ${TOVIK_WEBVIEW2_SHIM} ${TOVIK_WEBVIEW2_INCLUDE}
      ${TOVIK_BROTLI_WIN_INCLUDE})
    target_link_libraries(tovik_win_shell PUBLIC tovik_win_app tovik_platform_windows ${TOVIK_BROTLI_WIN_LIBRARY}
      shlwapi shcore)
    tovik_common_headers(tovik_win_shell)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/src/shell/app_context.cpp PROPERTIES COMPILE_DEFINITIONS
      "TOVIK_UPDATE_FEED_URL=\"${TOVIK_UPDATE_FEED_URL}\";TOVIK_UPDATE_PUBKEY=\"${TOVIK_UPDATE_PUBKEY}\"")
  else()
    message(FATAL_ERROR "No WebView2 SDK in ${TOVIK_WEBVIEW2_DIR} or no Brotli decoder for Windows: run setup.sh")
  endif()

  # The local tidy-up model: llama.cpp cross-built by setup.sh.
  target_include_directories(tovik_win_tidy SYSTEM PRIVATE ${TOVIK_LLAMA_WIN_DIR}/include)
  target_link_libraries(tovik_win_tidy PRIVATE ${TOVIK_LLAMA_WIN_DIR}/lib/libllama.a ${TOVIK_LLAMA_WIN_DIR}/lib/ggml.a
    ${TOVIK_LLAMA_WIN_DIR}/lib/ggml-cpu.a ${TOVIK_LLAMA_WIN_DIR}/lib/ggml-base.a)
  target_link_options(tovik_win_tidy INTERFACE -fopenmp)
  # Recognition: the recognition library and ONNX Runtime from the Windows npm package (MinGW's linker
  # takes a DLL in place of an import library), ONNX Runtime's C API headers, libbz2 cross-built.
  file(GLOB BZIP2_WIN_DIRS ${TOVIK_DEPS}/bzip2-win-*)
  find_path(TOVIK_BZIP2_WIN_INCLUDE bzlib.h PATHS ${BZIP2_WIN_DIRS} PATH_SUFFIXES include NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_library(TOVIK_BZIP2_WIN_LIBRARY libbz2.a PATHS ${BZIP2_WIN_DIRS} PATH_SUFFIXES lib NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  target_include_directories(tovik_win_dictation SYSTEM PRIVATE "${TOVIK_DEPS}/ort-headers-0.4.9/Headers"
    ${TOVIK_BZIP2_WIN_INCLUDE})
  target_link_libraries(tovik_win_dictation PUBLIC "${TOVIK_SHERPA_WIN_DIR}/sherpa-onnx-c-api.dll"
    "${TOVIK_SHERPA_WIN_DIR}/onnxruntime.dll" ${TOVIK_BZIP2_WIN_LIBRARY})

  # tovik.exe's resources (packaging/windows): the manifest and the version information from the
  # project's version, and the icon, made from the app's PNG icons by a generator of this host.
  set(TOVIK_VERSION_FOUR "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(TOVIK_MANIFEST ${TOVIK_WIN_GENERATED}/tovik.manifest)
  set(TOVIK_ICON ${TOVIK_WIN_GENERATED}/tovik.ico)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/tovik.manifest.in ${TOVIK_MANIFEST} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/tovik.rc.in ${TOVIK_WIN_GENERATED}/tovik.rc @ONLY)
  add_custom_command(OUTPUT ${TOVIK_WIN_GENERATED}/gen_ico
    COMMAND ${TOVIK_HOST_CXX} -std=c++20 -O1 ${CMAKE_SOURCE_DIR}/tools/gen_ico.cpp -o ${TOVIK_WIN_GENERATED}/gen_ico
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_ico.cpp
    COMMENT "Building the host generator gen_ico" VERBATIM)
  set(TOVIK_ICON_IMAGES ${CMAKE_SOURCE_DIR}/icons/32x32.png ${CMAKE_SOURCE_DIR}/icons/128x128.png
    ${CMAKE_SOURCE_DIR}/icons/128x128@2x.png)
  add_custom_command(OUTPUT ${TOVIK_ICON}
    COMMAND ${TOVIK_WIN_GENERATED}/gen_ico ${TOVIK_ICON} ${TOVIK_ICON_IMAGES}
    DEPENDS ${TOVIK_WIN_GENERATED}/gen_ico ${TOVIK_ICON_IMAGES}
    COMMENT "Making tovik.ico from the app's icons" VERBATIM)
  add_custom_command(OUTPUT ${TOVIK_WIN_GENERATED}/tovik_resources.o
    COMMAND ${CMAKE_RC_COMPILER} -O coff -i ${TOVIK_WIN_GENERATED}/tovik.rc -o ${TOVIK_WIN_GENERATED}/tovik_resources.o
    DEPENDS ${TOVIK_WIN_GENERATED}/tovik.rc ${TOVIK_MANIFEST} ${TOVIK_ICON}
    COMMENT "Compiling tovik.exe's resources" VERBATIM)
  set_source_files_properties(${TOVIK_WIN_GENERATED}/tovik_resources.o PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)

  # tovik.exe: the console trials (the page shell is not built), a GUI program with its resources, with
  # the recognition library's DLLs beside it and the time zone database in "tzdata".
  add_executable(tovik ${CMAKE_SOURCE_DIR}/src/main_windows.cpp ${TOVIK_WIN_GENERATED}/tovik_resources.o)
  target_link_libraries(tovik PRIVATE tovik_win_app tovik_platform_windows)
  target_link_libraries(tovik PRIVATE tovik_win_shell)
  # WebView2's loader beside the program, where the shell loads it from.
  add_custom_command(TARGET tovik POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${TOVIK_WEBVIEW2_LOADER}" $<TARGET_FILE_DIR:tovik>)
  target_link_options(tovik PRIVATE -mwindows)
  add_dependencies(tovik tovik_tzdata)
  tovik_recognition_dlls_beside(tovik)
  add_test(NAME wine_trials_e2e COMMAND ${CMAKE_SOURCE_DIR}/tests/platform/windows/wine_trials_e2e.sh
    $<TARGET_FILE:tovik> "${TOVIK_DEPS}/test-models-2" $<TARGET_FILE:platform_windows_check> "${PROJECT_VERSION}")
  set_tests_properties(wine_trials_e2e PROPERTIES LABELS wine TIMEOUT 600 SKIP_RETURN_CODE 77)

  # The installer, tovik-setup-<version>.exe, by Debian's makensis (packaging/windows/tovik.nsi): tovik.exe,
  # the DLLs beside it and the time zone database, installed per user. What it packs is gathered in
  # setup-files/ first, tovik.exe without its debugging information (as the Debian package strips its
  # program): about 16 MB where the build's own is over 200, which the user would download for nothing.
  find_program(TOVIK_MAKENSIS makensis NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(TOVIK_SETUP ${CMAKE_BINARY_DIR}/tovik-setup-${PROJECT_VERSION}.exe)
  set(TOVIK_SETUP_FILES ${CMAKE_BINARY_DIR}/setup-files)
  add_custom_command(OUTPUT ${TOVIK_SETUP_FILES}/tovik.exe
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${TOVIK_SETUP_FILES}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TOVIK_SETUP_FILES}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_BINARY_DIR}/tzdata ${TOVIK_SETUP_FILES}/tzdata
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE_DIR:tovik>/WebView2Loader.dll
      $<TARGET_FILE_DIR:tovik>/sherpa-onnx-c-api.dll $<TARGET_FILE_DIR:tovik>/onnxruntime.dll
      $<TARGET_FILE_DIR:tovik>/onnxruntime_providers_shared.dll ${TOVIK_SETUP_FILES}
    COMMAND ${CMAKE_OBJCOPY} --strip-debug $<TARGET_FILE:tovik> ${TOVIK_SETUP_FILES}/tovik.exe
    DEPENDS tovik tovik_tzdata
    COMMENT "Gathering the installer's files" VERBATIM)
  add_custom_command(OUTPUT ${TOVIK_SETUP}
    COMMAND ${TOVIK_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DPROGRAM_DIR=${TOVIK_SETUP_FILES}
      -DICON=${TOVIK_ICON} -DOUTPUT=${TOVIK_SETUP} ${CMAKE_SOURCE_DIR}/packaging/windows/tovik.nsi
    DEPENDS ${TOVIK_SETUP_FILES}/tovik.exe ${CMAKE_SOURCE_DIR}/packaging/windows/tovik.nsi ${TOVIK_ICON}
    COMMENT "Making tovik-setup-${PROJECT_VERSION}.exe" VERBATIM)
  add_custom_target(tovik_setup ALL DEPENDS ${TOVIK_SETUP})

  add_test(NAME wine_installer_e2e COMMAND xvfb-run -a ${CMAKE_SOURCE_DIR}/tests/package/wine_installer_e2e.sh
    ${TOVIK_SETUP} $<TARGET_FILE:platform_windows_check> $<TARGET_FILE:shell_windows_check> "${PROJECT_VERSION}"
    ${TOVIK_SETUP_FILES} ${TOVIK_ICON})
  set_tests_properties(wine_installer_e2e PROPERTIES LABELS wine TIMEOUT 360 SKIP_RETURN_CODE 77)

  # The page shell's windows, pages, bridge, events, tray and single instance under Wine, with fake web
  # views (no WebView2 runtime runs there); tovik.exe itself for the missing runtime and link hand-over.
  add_executable(shell_windows_check ${CMAKE_SOURCE_DIR}/tests/shell/windows/shell_windows_check.cpp)
  target_include_directories(shell_windows_check PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(shell_windows_check PRIVATE tovik_win_shell)
  target_link_options(shell_windows_check PRIVATE -municode -mwindows)
  add_dependencies(shell_windows_check tovik_tzdata)
  tovik_recognition_dlls_beside(shell_windows_check)
  add_test(NAME wine_shell_e2e COMMAND xvfb-run -a -s "-screen 0 1920x1080x24"
    ${CMAKE_SOURCE_DIR}/tests/shell/windows/wine_shell_e2e.sh $<TARGET_FILE:shell_windows_check> $<TARGET_FILE:tovik>)
  set_tests_properties(wine_shell_e2e PROPERTIES LABELS wine TIMEOUT 300 SKIP_RETURN_CODE 77)

  # The program's dictation road on the Win32 backends, composed and started as the program does, with
  # stand-ins for the page shell's windows: Right Alt held over notepad while speech plays into the
  # virtual microphone puts the tidied text into notepad.
  add_executable(windows_dictation_check ${CMAKE_SOURCE_DIR}/tests/platform/windows/windows_dictation_check.cpp)
  target_link_libraries(windows_dictation_check PRIVATE tovik_win_app tovik_platform_windows)
  target_link_options(windows_dictation_check PRIVATE -municode)
  add_dependencies(windows_dictation_check tovik_tzdata)
  tovik_recognition_dlls_beside(windows_dictation_check)
  add_test(NAME wine_dictation_e2e COMMAND xvfb-run -a -s "-screen 0 1280x720x24"
    ${CMAKE_SOURCE_DIR}/tests/platform/windows/wine_dictation_e2e.sh $<TARGET_FILE:windows_dictation_check>
    $<TARGET_FILE:platform_windows_check> "${TOVIK_DEPS}/test-models-2")
  set_tests_properties(wine_dictation_e2e PROPERTIES LABELS wine TIMEOUT 240 SKIP_RETURN_CODE 77)
endif()

# The recognition library through our own declarations of its C API: the transcription and the talk-key
# road on the Win32 backends, under Wine.
if(EXISTS "${TOVIK_SHERPA_WIN_DIR}/sherpa-onnx-c-api.dll")
  file(MAKE_DIRECTORY ${TOVIK_LAYER_INCLUDE}/dictation)
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/dictation ${TOVIK_LAYER_INCLUDE}/dictation/dictation SYMBOLIC)
  add_executable(windows_road_check ${CMAKE_SOURCE_DIR}/tests/platform/windows/windows_road_check.cpp)
  target_include_directories(windows_road_check PRIVATE ${TOVIK_LAYER_INCLUDE}/dictation)
  # MinGW's linker takes the DLL itself in place of an import library.
  target_link_libraries(windows_road_check PRIVATE tovik_platform_windows "${TOVIK_SHERPA_WIN_DIR}/sherpa-onnx-c-api.dll")
  target_link_options(windows_road_check PRIVATE -municode)
  tovik_recognition_dlls_beside(windows_road_check)
  add_test(NAME wine_road_e2e COMMAND xvfb-run -a -s "-screen 0 1280x720x24"
    ${CMAKE_SOURCE_DIR}/tests/platform/windows/wine_road_e2e.sh $<TARGET_FILE:windows_road_check>
    $<TARGET_FILE:platform_windows_check> "${TOVIK_DEPS}/test-models-2/fake-nemo")
  set_tests_properties(wine_road_e2e PROPERTIES LABELS wine TIMEOUT 240 SKIP_RETURN_CODE 77)
else()
  message(WARNING "No recognition library for Windows in ${TOVIK_SHERPA_WIN_DIR}: the road test is not built")
endif()

# Unit tests of the backends with GoogleTest, built from Debian's googletest sources for Windows.
set(TOVIK_GTEST_SOURCE /usr/src/googletest/googletest CACHE PATH "GoogleTest's sources")
if(EXISTS ${TOVIK_GTEST_SOURCE}/CMakeLists.txt)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TOVIK_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest's one large file builds in a fraction of the time without optimisation and debug data.
  target_compile_options(gtest PRIVATE -O0 -g0)
  add_executable(platform_windows_unit_test ${CMAKE_SOURCE_DIR}/tests/platform/windows/platform_windows_unit_test.cpp)
  target_link_libraries(platform_windows_unit_test PRIVATE tovik_platform_windows gtest gtest_main)
  if(TARGET tovik_core_windows)
    # core's own unit tests of the parts that build for Windows, under Wine.
    set(core_windows_tests json json_writer model_install semver text time files_win32 http)
    list(TRANSFORM core_windows_tests PREPEND ${CMAKE_SOURCE_DIR}/tests/core/)
    list(TRANSFORM core_windows_tests APPEND _test.cpp)
    add_executable(core_windows_unit_test ${core_windows_tests})
    target_link_libraries(core_windows_unit_test PRIVATE tovik_core_windows gtest gtest_main)
    target_compile_options(core_windows_unit_test PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/platform/windows/posix_env.h)
    # The loopback servers of the HTTP tests: cpp-httplib's single header (setup.sh takes it from Debian's
    # source package).
    file(GLOB HTTPLIB_WIN_DIRS ${TOVIK_DEPS}/httplib-win-*)
    find_path(TOVIK_HTTPLIB_WIN_DIR httplib.h PATHS ${HTTPLIB_WIN_DIRS} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    target_include_directories(core_windows_unit_test SYSTEM PRIVATE ${TOVIK_HTTPLIB_WIN_DIR})
    target_include_directories(core_windows_unit_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    add_test(NAME core_windows_unit COMMAND xvfb-run -a ${CMAKE_SOURCE_DIR}/tests/platform/windows/wine_unit.sh
      $<TARGET_FILE:core_windows_unit_test>)
    set_tests_properties(core_windows_unit PROPERTIES LABELS wine TIMEOUT 180 SKIP_RETURN_CODE 77)
  endif()
  add_test(NAME platform_windows_unit COMMAND xvfb-run -a ${CMAKE_SOURCE_DIR}/tests/platform/windows/wine_unit.sh
    $<TARGET_FILE:platform_windows_unit_test>)
  set_tests_properties(platform_windows_unit PROPERTIES LABELS wine TIMEOUT 180 SKIP_RETURN_CODE 77)
endif()

# llama.cpp for Windows, cross-built by setup.sh from the same source bundle as the Linux build's: a model
# loaded and decoded under Wine gives the Linux build's text.
if(EXISTS "${TOVIK_LLAMA_WIN_DIR}/lib/libllama.a")
  add_executable(llama_windows_check ${CMAKE_SOURCE_DIR}/tests/platform/windows/llama_windows_check.cpp)
  target_include_directories(llama_windows_check PRIVATE ${TOVIK_LLAMA_WIN_DIR}/include)
  target_include_directories(llama_windows_check SYSTEM PRIVATE ${TOVIK_HOST_HEADERS})
  target_link_libraries(llama_windows_check PRIVATE ${TOVIK_LLAMA_WIN_DIR}/lib/libllama.a
    ${TOVIK_LLAMA_WIN_DIR}/lib/ggml.a ${TOVIK_LLAMA_WIN_DIR}/lib/ggml-cpu.a ${TOVIK_LLAMA_WIN_DIR}/lib/ggml-base.a)
  target_link_options(llama_windows_check PRIVATE -fopenmp)
  add_test(NAME wine_llama_e2e COMMAND ${CMAKE_SOURCE_DIR}/tests/platform/windows/wine_llama_e2e.sh
    $<TARGET_FILE:llama_windows_check> "${TOVIK_DEPS}/llama-3.22.3/bin/llama-server" "${TOVIK_DEPS}/test-models-2/tiny-qwen.gguf")
  set_tests_properties(wine_llama_e2e PROPERTIES LABELS wine TIMEOUT 240 SKIP_RETURN_CODE 77)
else()
  message(WARNING "No llama.cpp for Windows in ${TOVIK_LLAMA_WIN_DIR}: its test is not built")
endif()

# The test programs' own code compiles lightly optimised and with line tables only; the libraries they
# try keep the build's optimisation. (Not -O0: MinGW-w64's GCC 12 then emits C++23's constexpr
# type_info::operator== out of line, clashing with libstdc++'s own copy at the static link.)
foreach(test_program platform_windows_check shell_windows_check windows_dictation_check windows_road_check
    platform_windows_unit_test core_windows_unit_test llama_windows_check)
  if(TARGET ${test_program})
    target_compile_options(${test_program} PRIVATE -O1 -g1)
  endif()
endforeach()
