/*
 * Reads version texts into SemVer values, ranks them and writes them back. parse cuts the text
 * from its right end, first the build metadata, then the pre-release, then the three numbers, and
 * answers with a message at the first rule that is broken. The ordering goes the other way: the
 * numbers, then the pre-release list, then the build metadata, with compare_identifiers ranking
 * both lists.
 */
#include "core/semver.h"

#include <algorithm>
#include <charconv>

namespace tovik::core {

namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// Empty parts are kept, so there is at least one part: "" gives one empty part and "a..b" gives
// three. parse relies on this to refuse "1.2.3-" and "1.2.3+".
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

std::string invalid(std::string_view text, std::string_view reason) {
    return "invalid version \"" + std::string(text) + "\": " + std::string(reason);
}

// Numeric identifiers by value (leading zeros, allowed in build metadata, are skipped).
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    // Without leading zeros the longer number is the larger, and equal lengths compare digit by
    // digit. No conversion means no overflow for long identifiers: "007" becomes "7" and ranks
    // below "12".
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

// Identifier lists in order: numeric ones by value and below alphanumeric ones, alphanumeric ones by
// their bytes; when one list is a prefix of the other, the shorter ranks lower.
template <typename List>
std::strong_ordering compare_identifiers(const List& left, const List& right) {
    const std::size_t n = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view a = left[i];
        const std::string_view b = right[i];
        const bool an = is_digits(a), bn = is_digits(b);
        std::strong_ordering c = std::strong_ordering::equal;
        if (an && bn) {
            // By value 2 ranks below 11, although its text sorts above.
            c = compare_numeric(a, b);
        } else if (an != bn) {
            c = an ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            c = a.compare(b) <=> 0;
        }
        if (c != 0) return c;
    }
    return left.size() <=> right.size();
}

}  // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
    SemVer v;
    std::string_view rest = text;
    // The build metadata is cut off first because it may hold a "-" itself: "1.0.0+a-b" has no
    // pre-release.
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        const std::string_view build = rest.substr(plus + 1);
        for (auto id : split_dots(build)) {
            if (id.empty()) return std::unexpected(invalid(text, "empty build metadata identifier"));
            if (!std::all_of(id.begin(), id.end(), is_identifier_char)) {
                return std::unexpected(invalid(text, "unexpected character in build metadata"));
            }
        }
        v.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-x-y" has the
    // single identifier "x-y".
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (auto id : split_dots(rest.substr(dash + 1))) {
            if (id.empty()) return std::unexpected(invalid(text, "empty pre-release identifier"));
            if (!std::all_of(id.begin(), id.end(), is_identifier_char)) {
                return std::unexpected(invalid(text, "unexpected character in pre-release"));
            }
            // "0" passes and "01" is refused, while "01a" passes because it is not numeric.
            if (is_digits(id) && id.size() > 1 && id[0] == '0') {
                return std::unexpected(invalid(text, "leading zero in a numeric pre-release identifier"));
            }
            v.pre.emplace_back(id);
        }
        rest = rest.substr(0, dash);
    }
    const auto core = split_dots(rest);
    if (core.size() != 3) return std::unexpected(invalid(text, "expected major.minor.patch"));
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string_view n = core[i];
        if (!is_digits(n)) return std::unexpected(invalid(text, "version numbers must be digits"));
        if (n.size() > 1 && n[0] == '0') return std::unexpected(invalid(text, "leading zero in a version number"));
        const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), *fields[i]);
        // from_chars reports a value beyond 64 bits, such as 18446744073709551616, through ec.
        if (ec != std::errc() || end != n.data() + n.size()) {
            return std::unexpected(invalid(text, "version number too large"));
        }
    }
    return v;
}

std::string SemVer::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    // The first identifier follows a dash and the others a dot: "beta" and "1" give "-beta.1".
    for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
    if (!build.empty()) out += "+" + build;
    return out;
}

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
    if (auto c = major <=> other.major; c != 0) return c;
    if (auto c = minor <=> other.minor; c != 0) return c;
    if (auto c = patch <=> other.patch; c != 0) return c;
    // A version without pre-release identifiers ranks above every pre-release of it.
    if (pre.empty() != other.pre.empty()) return pre.empty() <=> other.pre.empty();
    if (auto c = compare_identifiers(pre, other.pre); c != 0) return c;
    // With metadata on one side only, that side ranks higher; with none on either side the
    // versions are equal.
    if (build.empty() || other.build.empty()) return !build.empty() <=> !other.build.empty();
    // Numeric identifiers count by value here too, so "+01" and "+1" compare equal although
    // to_string keeps them apart.
    return compare_identifiers(split_dots(build), split_dots(other.build));
}

}  // namespace tovik::core
