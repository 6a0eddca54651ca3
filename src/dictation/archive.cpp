/*
 * Unpacks chosen files from a .tar.bz2 in one forward pass and swaps the result into place. Bytes
 * go from the file descriptor through Bz2Reader, which joins the bzip2 streams, to a loop that
 * reads one tar header at a time. Long-name and pax records are kept until the entry they describe
 * uses them up. Each turn of the loop must consume exactly an entry's data and its padding, or the
 * next header is read from the wrong place. Errors travel up as texts, and unpack_into_place works
 * in a scratch folder, so the installed one is replaced only once every name has arrived.
 */
#include "dictation/archive.h"

#include <bzlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/file_io.h"
#include "core/files.h"
#include "core/text.h"

namespace tovik::dictation {

namespace fs = std::filesystem;

namespace {

// Tar is laid out in blocks of this size: a header fills one, and data is padded up to a whole
// number of them.
constexpr std::size_t kBlock = 512;
constexpr std::size_t kInputBuffer = 8192;
constexpr std::uint64_t kMaxNameRecord = 1 << 20;  // GNU long names and pax headers
const std::string kDamaged = "the archive is damaged";
const std::string kTooShort = "the archive ended too soon";

// The decompressed bytes of a bzip2 file (one or more concatenated streams), read through an 8 KiB buffer.
class Bz2Reader {
public:
    // Takes over fd: the destructor closes it, so the caller must not.
    explicit Bz2Reader(int fd) : fd_(fd), input_(kInputBuffer) {}
    ~Bz2Reader() {
        if (open_) BZ2_bzDecompressEnd(&stream_);
        core::file_io::close(fd_);
    }
    Bz2Reader(const Bz2Reader&) = delete;
    Bz2Reader& operator=(const Bz2Reader&) = delete;

    // Fills out completely, or with fewer bytes only at the end of the data. Errors as texts.
    std::expected<std::size_t, std::string> read(char* out, std::size_t n) {
        // The loop is either inside a stream (open_) or between two. Running out of input between
        // streams is the normal end; inside one it means the file was cut short.
        std::size_t done = 0;
        while (done < n) {
            if (!open_) {
                if (avail_ == 0) {
                    if (auto filled = refill(); !filled) return std::unexpected(filled.error());
                    if (avail_ == 0) {
                        if (!any_stream_) return std::unexpected(kDamaged);  // an empty file
                        break;                                             // the end, after a whole stream
                    }
                }
                // Null allocator fields make libbz2 use malloc and free; zeroing also clears what
                // the previous stream left behind.
                std::memset(&stream_, 0, sizeof stream_);
                if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) return std::unexpected(kDamaged);
                open_ = true;
                any_stream_ = true;
            }
            if (avail_ == 0) {
                if (auto filled = refill(); !filled) return std::unexpected(filled.error());
                if (avail_ == 0) return std::unexpected(kTooShort);
            }
            stream_.next_in = next_;
            stream_.avail_in = avail_;
            stream_.next_out = out + done;
            // avail_out is an unsigned int, so a larger request is served in steps of at most 1
            // GiB.
            stream_.avail_out = static_cast<unsigned>(std::min<std::size_t>(n - done, 1u << 30));
            const unsigned room = stream_.avail_out;
            const int rc = BZ2_bzDecompress(&stream_);
            done += room - stream_.avail_out;
            // The input position is kept outside stream_ because bytes left over at a stream's end
            // are the start of the next stream.
            next_ = stream_.next_in;
            avail_ = stream_.avail_in;
            if (rc == BZ_STREAM_END) {
                BZ2_bzDecompressEnd(&stream_);
                // out may not be full yet; the loop then goes on and opens the next stream from
                // the remaining input.
                open_ = false;
            } else if (rc != BZ_OK) {
                return std::unexpected(kDamaged);
            }
        }
        return done;
    }

private:
    // Overwrites the buffer from its start, so it may be called only when avail_ is 0. If avail_
    // is still 0 afterwards, the file has ended; that is no error here.
    std::expected<void, std::string> refill() {
        for (;;) {
            const long long got = core::file_io::read_some(fd_, input_.data(), input_.size());
            // A read broken off by a signal delivered nothing, so it is simply repeated.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return std::unexpected(core::os_error_text(errno));
            next_ = input_.data();
            avail_ = static_cast<unsigned>(got);
            return {};
        }
    }

    int fd_;
    std::vector<char> input_;
    char* next_ = nullptr;
    unsigned avail_ = 0;
    bz_stream stream_{};
    bool open_ = false;
    bool any_stream_ = false;
};

// Turns the short count that read() gives at the end of the data into an error, for callers that
// know how much must follow.
std::expected<void, std::string> read_exact(Bz2Reader& in, char* out, std::size_t n) {
    auto got = in.read(out, n);
    if (!got) return std::unexpected(got.error());
    if (*got != n) return std::unexpected(kTooShort);
    return {};
}

// Compressed data can't be seeked in, so the bytes are decompressed and thrown away, at most 8 KiB
// at a time.
std::expected<void, std::string> skip(Bz2Reader& in, std::uint64_t n) {
    std::array<char, 16 * kBlock> buffer;
    while (n > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, buffer.size()));
        if (auto done = read_exact(in, buffer.data(), step); !done) return done;
        n -= step;
    }
    return {};
}

// Rounds up to whole blocks: 0 stays 0, 1 and 512 give 512, 513 gives 1024.
std::uint64_t padded(std::uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

// A numeric header field: octal digits (blanks and NULs around them), or base-256 when the first byte
// has its high bit set.
std::optional<std::uint64_t> header_number(const char* field, std::size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(field);
    if (bytes[0] & 0x80) {
        // In base-256 the first byte is only the marker here; the value is big-endian in the bytes
        // after it.
        if (bytes[0] != 0x80) return std::nullopt;  // negative or too large
        std::uint64_t value = 0;
        for (std::size_t i = 1; i < length; ++i) {
            // The top byte must still be empty before the shift by 8, or its bits would be lost.
            if (value >> 56) return std::nullopt;
            value = (value << 8) | bytes[i];
        }
        return value;
    }
    std::size_t i = 0;
    while (i < length && (field[i] == ' ' || field[i] == '\0')) ++i;
    std::uint64_t value = 0;
    bool any = false;
    for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i) {
        // Below 2^60, value * 8 + 7 stays under 2^63, so the next digit can't overflow.
        if (value >> 60) return std::nullopt;
        value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
        any = true;
    }
    // Only blanks and NULs may follow the digits: "0000644" and a NUL give 420, while "12 4" is
    // refused.
    for (; i < length; ++i) {
        if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
    }
    // A field of nothing but blanks and NULs holds no number; it isn't read as 0.
    if (!any) return std::nullopt;
    return value;
}

// Sums all 512 bytes, counting the checksum field itself (bytes 148 to 155) as eight blanks, which
// is how the writer summed it. Some old writers added the bytes as signed chars, so either sum is
// accepted; the two differ only when a byte is above 127.
bool checksum_ok(const char* header) {
    const auto stored = header_number(header + 148, 8);
    if (!stored) return false;
    std::uint64_t unsigned_sum = 0;
    std::int64_t signed_sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
        const bool in_field = i >= 148 && i < 156;
        unsigned_sum += in_field ? ' ' : static_cast<unsigned char>(header[i]);
        signed_sum += in_field ? ' ' : static_cast<signed char>(header[i]);
    }
    return *stored == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum;
}

// A name that fills its field has no NUL after it, so the search for one is bounded by the field's
// length.
std::string field_text(const char* field, std::size_t length) {
    return std::string(field, strnlen(field, length));
}

// A header's name: for a POSIX ustar header its prefix field, a "/" and its name field (an old GNU
// header keeps other fields where the prefix would be).
std::string ustar_name(const char* header) {
    std::string name = field_text(header, 100);
    // Six bytes take in the NUL after "ustar". An old GNU header has a blank there, so it doesn't
    // match and its other fields aren't taken for a prefix.
    if (std::memcmp(header + 257, "ustar", 6) == 0) {
        const std::string prefix = field_text(header + 345, 155);
        if (!prefix.empty()) name = prefix + "/" + name;
    }
    return name;
}

// A path ending in "/" gives an empty text.
std::string last_component(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string link_refusal(const std::string& name) { return "the archive holds " + name + " only as a link"; }

// What the pax header before an entry says of it.
struct PaxFacts {
    // A value left absent here lets a GNU long name or the header's own field stand.
    std::optional<std::string> path;
    std::optional<std::string> link;
    std::optional<std::uint64_t> size;
    std::optional<std::string> sparse_name;  // GNU.sparse.name: the real name of a sparse file
    bool sparse = false;                     // any GNU.sparse.* record: the entry's data is not the file's
};

// Reads the records of a pax header ("len key=value\n") for the keys path, linkpath, size and GNU.sparse.*.
void read_pax(std::string_view data, PaxFacts& facts) {
    while (!data.empty()) {
        const auto space = data.find(' ');
        // A malformed record ends the reading without an error; the facts found before it are
        // kept.
        if (space == std::string_view::npos) return;
        std::uint64_t length = 0;
        for (char c : data.substr(0, space)) {
            // Once the number is past the limit no further digit is taken, so length can't
            // overflow.
            if (c < '0' || c > '9' || length > kMaxNameRecord) return;
            length = length * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // The length counts the whole record, its own digits, the blank and the newline included.
        // In "16 path=a/b.txt" and a newline, space is 2 and the record is the 12 characters from
        // index 3: "path=a/b.txt".
        if (length <= space + 1 || length > data.size() || data[length - 1] != '\n') return;
        const std::string_view record = data.substr(space + 1, length - space - 2);
        const auto equals = record.find('=');
        if (equals != std::string_view::npos) {
            const std::string_view key = record.substr(0, equals);
            const std::string_view value = record.substr(equals + 1);
            if (key == "path") facts.path = std::string(value);
            if (key == "linkpath") facts.link = std::string(value);
            if (key.starts_with("GNU.sparse.")) facts.sparse = true;
            if (key == "GNU.sparse.name") facts.sparse_name = std::string(value);
            if (key == "size") {
                std::uint64_t n = 0;
                bool ok = !value.empty();
                for (char c : value) {
                    // The limit keeps n * 10 + 9 within 64 bits. A size that fails is dropped, and
                    // the header's size field then counts.
                    if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
                        ok = false;
                        break;
                    }
                    n = n * 10 + static_cast<std::uint64_t>(c - '0');
                }
                if (ok) facts.size = n;
            }
        }
        data.remove_prefix(length);
    }
}

std::expected<std::string, std::string> read_record(Bz2Reader& in, std::uint64_t size) {
    // The size comes from the archive, so it is checked before memory is taken for it.
    if (size > kMaxNameRecord) return std::unexpected(kDamaged);
    // The padding is read along with the record and cut off afterwards, which leaves the reader at
    // the next header.
    std::string data(static_cast<std::size_t>(padded(size)), '\0');
    if (auto done = read_exact(in, data.data(), data.size()); !done) return std::unexpected(done.error());
    data.resize(static_cast<std::size_t>(size));
    return data;
}

// Copies size bytes of entry data to folder/name; removes the file again on any failure.
std::expected<void, std::string> write_entry(Bz2Reader& in, const fs::path& target, std::uint64_t size) {
    const int fd = core::file_io::open_truncate(target, 0644, false);
    if (fd < 0) return std::unexpected(core::os_error_text(errno));
    std::vector<char> buffer(64 * 1024);
    std::string failure;
    std::uint64_t left = size;
    while (left > 0 && failure.empty()) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        if (auto done = read_exact(in, buffer.data(), step); !done) {
            failure = done.error();
            break;
        }
        const char* p = buffer.data();
        std::size_t n = step;
        while (n > 0) {
            // A write may take fewer bytes than offered; p and n then move on to the rest.
            const long long wrote = core::file_io::write_some(fd, p, n);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote < 0) {
                failure = core::os_error_text(errno);
                // Leaves only the inner loop; the outer one stops because failure is set.
                break;
            }
            p += wrote;
            n -= static_cast<std::size_t>(wrote);
        }
        left -= step;
    }
    // Closed before the removal below, since Windows may refuse to delete an open file. An error
    // on closing counts too, as a delayed write error can first show there; close returns the
    // error number itself.
    if (const int closed = core::file_io::close(fd); closed != 0 && failure.empty()) failure = core::os_error_text(closed);
    if (failure.empty()) {
        // 700 bytes of data occupy 1024 in the archive, so 324 more are passed over to reach the
        // next header.
        if (auto done = skip(in, padded(size) - size); !done) failure = done.error();
    }
    if (!failure.empty()) {
        std::error_code ec;
        fs::remove(target, ec);
        return std::unexpected(failure);
    }
    return {};
}

}  // namespace

// Each turn reads one header. Records about the next entry are stored; a real entry takes them,
// clears them and is written, copied or skipped. A name that never turns up is no error here:
// unpack_into_place checks for that.
std::expected<void, std::string> unpack_named_files(const fs::path& archive, const fs::path& folder,
                                                    std::span<const std::string> names) {
    const int fd = core::file_io::open_read(archive);
    if (fd < 0) return std::unexpected(core::os_error_text(errno));
    Bz2Reader in(fd);

    std::optional<std::string> long_name;
    std::optional<std::string> long_link;
    PaxFacts pax;
    // Which archive path each unpacked name holds the bytes of, so that a hard link to it can be
    // unpacked too; and the wanted names whose last entry is a link to bytes not unpacked.
    std::map<std::string, std::string> holder;
    // A name leaves this set when a later entry supplies its bytes, so the refusal has to wait for
    // the end of the archive.
    std::set<std::string> only_links;
    const auto finished = [&]() -> std::expected<void, std::string> {
        if (!only_links.empty()) return std::unexpected(link_refusal(*only_links.begin()));
        return {};
    };
    std::array<char, kBlock> header;
    for (;;) {
        auto got = in.read(header.data(), header.size());
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return finished();  // no end marker: the data simply ends after a whole entry
        if (*got != header.size()) return std::unexpected(kTooShort);
        // Must come before the checksum test, which an all-zero block can't pass because its
        // checksum field holds no number.
        if (std::all_of(header.begin(), header.end(), [](char c) { return c == 0; })) return finished();
        if (!checksum_ok(header.data())) return std::unexpected(kDamaged);
        const auto header_size = header_number(header.data() + 124, 12);
        if (!header_size) return std::unexpected(kDamaged);
        const std::uint64_t size = pax.size.value_or(*header_size);
        const char type = header[156];

        // 'L' and 'K' carry a GNU long name and long link target, 'x' carries pax records. Nothing
        // is cleared on this path, since several of them may precede one entry.
        if (type == 'L' || type == 'K' || type == 'x') {
            auto record = read_record(in, size);
            if (!record) return std::unexpected(record.error());
            if (type == 'x') {
                read_pax(*record, pax);
            } else {
                (type == 'L' ? long_name : long_link) = record->substr(0, strnlen(record->data(), record->size()));
            }
            continue;
        }

        std::string name;
        // The sparse name goes first because the path of a pax sparse entry can be a made-up one;
        // the header's short name is the last resort.
        if (pax.sparse_name) {
            name = *pax.sparse_name;
        } else if (pax.path) {
            name = *pax.path;
        } else if (long_name) {
            name = *long_name;
        } else {
            name = ustar_name(header.data());
        }
        std::string link = pax.link ? *pax.link : long_link ? *long_link : field_text(header.data() + 157, 100);
        const bool sparse = pax.sparse || type == 'S';
        // Cleared before any branch below can leave this turn, or the next entry would inherit
        // this one's name, link or size.
        long_name.reset();
        long_link.reset();
        pax = PaxFacts{};

        // An old GNU sparse file's map may go on in extension blocks before its data.
        if (type == 'S') {
            // Byte 482 of the header tells whether an extension block follows, and byte 504 of
            // each block whether another does. They come on top of size, so they must be read
            // here.
            for (bool extended = header[482] != 0; extended;) {
                std::array<char, kBlock> block;
                if (auto done = read_exact(in, block.data(), block.size()); !done) return done;
                extended = block[504] != 0;
            }
        }

        // A NUL type is how old tar marks a regular file; '7' is a contiguous file, stored in the
        // same way.
        const bool regular = type == '0' || type == '\0' || type == '7' || type == 'S';
        const std::string last = last_component(name);
        const bool wanted = core::valid_utf8(last) && std::find(names.begin(), names.end(), last) != names.end();
        // Sparse data leaves out the holes, so copying it as it stands would give a wrong file.
        if (wanted && regular && sparse) return std::unexpected("the archive holds " + last + " as a sparse file");
        if (wanted && regular) {
            if (auto done = write_entry(in, folder / last, size); !done) return done;
            holder[last] = name;
            only_links.erase(last);
            continue;
        }
        // A hard link brings a path instead of the bytes, so they have to come from a file already
        // unpacked.
        if (wanted && type == '1') {
            const std::string target = last_component(link);
            // The full path must match too: if "m/a.bin" and then "n/a.bin" were both written to
            // a.bin, a link to "m/a.bin" would find the other file's bytes.
            if (auto held = holder.find(target); held != holder.end() && held->second == link) {
                // With equal last components, as in "n/a.bin" linking to "m/a.bin", the file is
                // already in place, and copying it onto itself would fail.
                if (target != last) {
                    std::error_code ec;
                    fs::copy_file(folder / target, folder / last, fs::copy_options::overwrite_existing, ec);
                    if (ec) {
                        fs::remove(folder / last, ec);
                        return std::unexpected(core::os_error_text(ec.value()));
                    }
                    holder[last] = link;
                }
                only_links.erase(last);
            } else {
                only_links.insert(last);
            }
        }
        if (auto done = skip(in, padded(size)); !done) return done;
    }
}

}  // namespace tovik::dictation

namespace tovik::dictation {

std::expected<void, std::string> unpack_into_place(const fs::path& archive, const fs::path& work,
                                                   const fs::path& folder, std::span<const std::string> names) {
    std::error_code ec;
    // Files left by an earlier run could otherwise pass the completeness check below.
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    if (ec) return std::unexpected(core::os_error_text(ec.value()));
    const auto fail = [&](std::string error) -> std::expected<void, std::string> {
        std::error_code ignored;
        fs::remove_all(work, ignored);
        return std::unexpected(std::move(error));
    };
    if (auto unpacked = unpack_named_files(archive, work, names); !unpacked) return fail(unpacked.error());
    for (const std::string& name : names) {
        // Catches names the archive doesn't hold at all, which unpack_named_files passes over in
        // silence.
        if (!fs::is_regular_file(work / name, ec)) return fail("the download was incomplete");
    }
    // A rename can't replace a folder that has files in it, so the old one goes first, and only
    // after all checks. work and folder must be on the same file system for the rename to succeed.
    fs::remove_all(folder, ec);
    fs::rename(work, folder, ec);
    if (ec) return fail(core::os_error_text(ec.value()));
    return {};
}

}  // namespace tovik::dictation
