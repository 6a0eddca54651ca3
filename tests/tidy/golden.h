// Reads expected texts kept in tests/tidy/golden/.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace tovik::test {

// The file's bytes exactly; empty when it cannot be read (the comparison then fails).
inline std::string read_golden(const std::string& name) {
    std::ifstream in(std::string(TOVIK_TIDY_GOLDEN_DIR) + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace tovik::test
