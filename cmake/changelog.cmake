# The built-in changelog: CHANGELOG.md's bytes, unchanged (CRLF included), compiled in as a byte array
# (shared by the Linux and the Windows build). Editing the file re-runs this step on the next build.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/CHANGELOG.md)
file(READ ${CMAKE_SOURCE_DIR}/CHANGELOG.md CHANGELOG_HEX HEX)
file(READ ${CMAKE_SOURCE_DIR}/CHANGELOG.md CHANGELOG_CONTENT)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," CHANGELOG_BYTES "${CHANGELOG_HEX}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/changelog_data.cpp CONTENT [[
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
