// Build-time generator (runs on the build host): writes the Windows program's icon file from the app's PNG
// icons, each image kept as the PNG it is (Windows reads PNG images inside an icon file). Sizes come from
// each PNG's header; an image wider than 256 pixels is refused.
// Usage: gen_ico <out.ico> <image.png>...
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::uint32_t be32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void put16(std::string& out, unsigned value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: gen_ico <out.ico> <image.png>...\n");
        return 2;
    }
    static const std::string kPngSignature = "\x89PNG\r\n\x1a\n";
    std::vector<std::string> images;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (bytes.size() < 24 || bytes.compare(0, 8, kPngSignature) != 0 || bytes.compare(12, 4, "IHDR") != 0) {
            std::fprintf(stderr, "%s is not a PNG image\n", argv[i]);
            return 1;
        }
        if (be32(bytes, 16) == 0 || be32(bytes, 16) > 256 || be32(bytes, 20) == 0 || be32(bytes, 20) > 256) {
            std::fprintf(stderr, "%s is larger than 256 pixels\n", argv[i]);
            return 1;
        }
        images.push_back(std::move(bytes));
    }
    std::string out;
    put16(out, 0);  // reserved
    put16(out, 1);  // an icon
    put16(out, static_cast<unsigned>(images.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (const std::string& image : images) {
        const std::uint32_t width = be32(image, 16), height = be32(image, 20);
        out.push_back(static_cast<char>(width == 256 ? 0 : width));  // 0 stands for 256
        out.push_back(static_cast<char>(height == 256 ? 0 : height));
        out.push_back(0);  // no palette
        out.push_back(0);  // reserved
        put16(out, 1);     // colour planes
        put16(out, 32);    // bits per pixel
        put32(out, static_cast<std::uint32_t>(image.size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(image.size());
    }
    for (const std::string& image : images) out += image;
    const std::string tmp = std::string(argv[1]) + ".tmp";
    {
        std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
        file.write(out.data(), static_cast<std::streamsize>(out.size()));
        if (!file.flush()) return 1;
    }
    return std::rename(tmp.c_str(), argv[1]) == 0 ? 0 : 1;
}
