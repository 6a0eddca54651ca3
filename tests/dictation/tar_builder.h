// Builds small .tar.bz2 archives in memory for the archive and install tests.
#pragma once

#include <bzlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tovik::test {

struct TarEntry {
    std::string name;
    std::string data;
    char type = '0';   // '0' file, '5' folder, '1' hard link, '2' symbolic link, 'L' GNU long name, 'x' pax
    std::string link;  // target of a link
};

// Returns one 512-byte ustar header. Numbers are octal text, and a name or link is cut at 100
// bytes, so a longer name needs its own 'L' or 'x' entry before this one.
inline std::string tar_header(const std::string& name, std::size_t size, char type, const std::string& link) {
    std::string h(512, '\0');
    std::memcpy(h.data(), name.data(), std::min<std::size_t>(name.size(), 100));
    std::snprintf(h.data() + 100, 8, "%07o", 0644);
    std::snprintf(h.data() + 108, 8, "%07o", 0);
    std::snprintf(h.data() + 116, 8, "%07o", 0);
    // Eleven octal digits and a NUL: 1000 bytes become "00000001750".
    std::snprintf(h.data() + 124, 12, "%011zo", size);
    std::snprintf(h.data() + 136, 12, "%011o", 0);
    h[156] = type;
    std::memcpy(h.data() + 157, link.data(), std::min<std::size_t>(link.size(), 100));
    // The literal is split because "\000" in one piece would be read as a single octal escape,
    // leaving too few bytes.
    std::memcpy(h.data() + 257,
                "ustar\0"
                "00",
                8);
    // The checksum is summed with its own field as eight spaces, then written over them as six
    // digits, a NUL and a space.
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h.data() + 148, 8, "%06o", sum);
    h[155] = ' ';
    return h;
}

inline std::string tar_bytes(const std::vector<TarEntry>& entries, bool end_marker = true) {
    std::string out;
    for (const auto& e : entries) {
        out += tar_header(e.name, e.data.size(), e.type, e.link);
        out += e.data;
        // Pads data to whole blocks: 700 bytes get 324 zeros, while 0 or 512 get none thanks to
        // the outer remainder.
        out.append((512 - e.data.size() % 512) % 512, '\0');
    }
    if (end_marker) out.append(1024, '\0');
    return out;
}

inline std::string bzip2(const std::string& bytes) {
    // Room for bzip2's worst case of 1% plus 600 bytes; the call then sets length to the bytes
    // written.
    std::vector<char> out(bytes.size() + bytes.size() / 100 + 1024);
    unsigned length = static_cast<unsigned>(out.size());
    BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                             1, 0, 0);
    return std::string(out.data(), length);
}

// A pax record "len key=value\n" with its own length counted.
inline std::string pax_record(const std::string& key, const std::string& value) {
    // The length counts its own digits: " path=a\n" has 8 bytes and gives 9, but a 9-byte body
    // gives 11, since 10 already takes two digits.
    const std::string body = " " + key + "=" + value + "\n";
    std::size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) ++length;
    return std::to_string(length) + body;
}

}  // namespace tovik::test
