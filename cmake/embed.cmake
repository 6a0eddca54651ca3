# Files embedded at configure time into ${TOVIK_GENERATED}, each as one constant of a generated .inc file
# that the code including it defines nothing else in. Editing the input re-runs the configure step.

# tovik_embed_text(INPUT OUTPUT SYMBOL): the text of INPUT as `constexpr char SYMBOL[]`.
function(tovik_embed_text input output symbol)
  file(READ ${input} content)
  string(FIND "${content}" ")tovik_embed\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${input} holds the raw-string delimiter")
  endif()
  file(CONFIGURE OUTPUT ${output} CONTENT "constexpr char ${symbol}[] = R\"tovik_embed(@content@)tovik_embed\";\n" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
endfunction()

# tovik_embed_bytes(INPUT OUTPUT SYMBOL): the bytes of INPUT as `constexpr unsigned char SYMBOL[]`.
function(tovik_embed_bytes input output symbol)
  file(READ ${input} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(CONFIGURE OUTPUT ${output} CONTENT "constexpr unsigned char ${symbol}[] = {@bytes@};\n" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
endfunction()

# tovik_embed_changelog(OUTPUT): the source file of app::builtin_changelog(), CHANGELOG.md's bytes unchanged
# (CRLF included) as a byte array. Editing the file re-runs the configure step.
function(tovik_embed_changelog output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md)
  file(READ ${CMAKE_SOURCE_DIR}/CHANGELOG.md CHANGELOG_HEX HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," CHANGELOG_BYTES "${CHANGELOG_HEX}")
  file(CONFIGURE OUTPUT ${output} CONTENT [[
// Generated from CHANGELOG.md at build time; do not edit.
#include "app/changelog.h"

namespace tovik::app {

namespace {
// The file's bytes and a final 0 (so that an empty file still makes an array).
const unsigned char kBytes[] = {@CHANGELOG_BYTES@ 0x00};
}  // namespace

std::string_view builtin_changelog() {
    return std::string_view(reinterpret_cast<const char*>(kBytes), sizeof kBytes - 1);
}

}  // namespace tovik::app
]] @ONLY)
endfunction()
