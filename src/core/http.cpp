/*
 * Sends HTTP requests through libcurl, one fresh connection per request, and returns the reply or
 * a typed error. http_send checks the address with parse_url, hands each hop to send_once and
 * follows redirects itself, so that the address rules and the dropping of credentials apply again
 * at each step. During a transfer libcurl feeds on_header and on_body, which fill one Transfer.
 * The certificate file for tests is the one setting shared between threads, and it sits behind a
 * mutex. global_init has to run before other libcurl calls, so both entry points that reach
 * libcurl start with it.
 */
#include "core/http.h"

#include "core/process_state.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace tovik::core {

namespace {

// One deleter for the three libcurl handle types; the overload is picked by pointer type.
// unique_ptr doesn't call it for null.
struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
template <typename T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// curl_global_init must not run twice at the same time, so concurrent first callers wait here
// until one of them has finished it.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Guards test_ca_path, which a test may replace while another thread sends. Empty means the normal
// certificates.
std::mutex test_ca_mutex;
std::string test_ca_path;

// Returns a copy, so the lock is not held during the transfer.
std::string test_ca_file() {
    std::lock_guard lock(test_ca_mutex);
    return test_ca_path;
}

// Independent of the locale, unlike tolower, and leaves bytes above 127 as they are, so UTF-8 text
// survives.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

// The result points into the caller's text and lives no longer than it. Text of blanks alone gives
// an empty view.
std::string_view trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// One part of a parsed URL, still percent-encoded as libcurl holds it. A part that is absent and a
// failed call both give an empty string, so callers test for empty. libcurl allocates the value,
// hence curl_free after copying.
std::string part(CURLU* url, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

// An address that passed parse_url. The handle is what libcurl connects with, so the address
// checked and the address asked are the same parse.
struct ParsedUrl {
    CurlPtr<CURLU> handle;
    bool loopback = false;
    bool https = false;
    std::string host;    // lower case, without brackets
    std::string origin;  // scheme, host and port: "https://example.com:443"
};

// The address if it may be asked: https to any host, http to a loopback host, or http to any host when
// `plain_http` allows it.
std::expected<ParsedUrl, std::string> parse_url(std::string_view url, bool plain_http = false) {
    const std::string bad = "bad address: " + std::string(url);
    // The length 3 is needed: without it the view would end at the leading NUL and search for
    // nothing. A NUL in the address must be refused here because c_str() below would silently cut
    // the text at it.
    if (url.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return std::unexpected(bad);
    CurlPtr<CURLU> handle(curl_url());
    if (!handle) return std::unexpected(std::string("out of memory"));
    // With no flags libcurl guesses no scheme, so "example.com/x" is a bad address.
    if (curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
        return std::unexpected(bad);
    }
    const std::string scheme = lower_ascii(part(handle.get(), CURLUPART_SCHEME));
    std::string host = part(handle.get(), CURLUPART_HOST);
    // libcurl gives an IPv6 host as "[::1]"; inet_pton in is_loopback_host reads only "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) return std::unexpected(bad);
    const bool loopback = is_loopback_host(host);
    if (scheme == "https" || (scheme == "http" && (loopback || plain_http))) {
        char* port = nullptr;
        std::string port_text;
        if (curl_url_get(handle.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) {
            port_text = port;
            curl_free(port);
        }
        std::string origin = scheme + "://" + lower_ascii(host) + ":" + port_text;
        return ParsedUrl{std::move(handle), loopback, scheme == "https", lower_ascii(host), std::move(origin)};
    }
    // Plain http to another host gets its own message; other schemes, such as ftp, fall through to
    // "bad address".
    if (scheme == "http")
        return std::unexpected(std::string("only https addresses are allowed, except for this computer"));
    return std::unexpected(bad);
}

// Sorts libcurl's codes for the caller: Connection covers name lookup, connecting, TLS and
// certificate failures, and a connection lost midway. The abort that on_body causes doesn't get
// here, because send_once looks at too_large first.
HttpError::Kind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpError::Kind::Timeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return HttpError::Kind::Connection;
        default:
            return HttpError::Kind::Other;
    }
}

// What the two callbacks share during one transfer. The body never grows past `cap`; `cut` chooses
// what happens when more arrives: keep the first `cap` bytes, or fail the request. `too_large`
// records that it happened, since libcurl itself reports just a write error.
struct Transfer {
    std::size_t cap = 0;
    bool cut = false;
    bool too_large = false;
    HttpResponse response;
};

// Called once per piece of body. Example with cap 10, 8 bytes held and 5 arriving: 13 > 10, so
// with `cut` 2 more are kept, and the transfer stops. The subtraction can't wrap because the held
// size is at most `cap`.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (transfer->response.body.size() + n > transfer->cap) {
        if (transfer->cut) transfer->response.body.append(data, transfer->cap - transfer->response.body.size());
        transfer->too_large = true;
        // Any count other than n aborts; n is above 0 here, since an empty piece can't exceed the
        // cap.
        return 0;  // aborts the transfer with CURLE_WRITE_ERROR
    }
    transfer->response.body.append(data, n);
    return n;
}

// libcurl calls this once per header line, line end included and without a closing NUL. "Location:
// /a" is stored as "location" and "/a"; repeated headers stay as separate entries in the order
// they came.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        transfer->response.headers.clear();  // a new response (after 100 Continue): keep only the last
        return n;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    transfer->response.headers.emplace_back(lower_ascii(trim_blanks(line.substr(0, colon))),
                                            std::string(trim_blanks(line.substr(colon + 1))));
    return n;
}

// True for CR, LF or NUL. In a header, a line break would start another header line and a NUL
// would cut the C string.
bool has_line_break(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

HttpError other(std::string message) { return HttpError{HttpError::Kind::Other, std::move(message)}; }

// Whether an address is one anybody on the internet could reach: not loopback, private (10/8,
// 172.16/12, 192.168/16, 100.64/10), link-local, unique-local, multicast, unspecified or reserved.
bool is_public_address(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
        const auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
        return !(in(0x00000000, 8) || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0x64400000, 10) ||
                 in(0xA9FE0000, 16) || in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0xC0000000, 24) ||
                 in(0xE0000000, 4) || in(0xF0000000, 4));
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            sockaddr_in v4{};
            v4.sin_family = AF_INET;
            std::memcpy(&v4.sin_addr, v6.s6_addr + 12, 4);
            return is_public_address(reinterpret_cast<const sockaddr*>(&v4));
        }
        // The last test is unique-local, fc00::/7: the mask drops the lowest bit, so first bytes
        // 0xFC and 0xFD both match.
        return !(IN6_IS_ADDR_UNSPECIFIED(&v6) || IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_LINKLOCAL(&v6) ||
                 IN6_IS_ADDR_SITELOCAL(&v6) || IN6_IS_ADDR_MULTICAST(&v6) || (v6.s6_addr[0] & 0xFE) == 0xFC);
    }
    // Neither IPv4 nor IPv6: refused.
    return false;
}

// libcurl calls this with the address it is about to connect to, after the name was looked up.
// Judging that address, not the host name, covers a public name that resolves to a private
// address.
curl_socket_t open_public_socket(void*, curlsocktype, curl_sockaddr* address) {
    if (!is_public_address(&address->addr)) return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype, address->protocol);
}

}  // namespace

// Applies to requests sent from now on, in the whole process; an empty string goes back to the
// normal certificates.
void set_http_ca_file_for_tests(std::string pem_file) {
    std::lock_guard lock(test_ca_mutex);
    test_ca_path = std::move(pem_file);
}

bool is_loopback_host(std::string_view host) {
    if (lower_ascii(host) == "localhost") return true;
    const std::string text(host);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        static const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
        return std::equal(std::begin(v6.s6_addr), std::end(v6.s6_addr), std::begin(loopback.s6_addr));
    }
    return false;
}

// Keeps ASCII letters, digits and the characters in `keep`; other bytes become "%" and two
// upper-case hex digits. A space gives "%20", and the two UTF-8 bytes of "é" give "%C3%A9".
std::string percent_encode(std::string_view bytes, std::string_view keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // Without the cast, a byte above 127 could be negative and index kHex out of bounds.
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                           (u != 0 && keep.find(c) != std::string_view::npos);
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

// Applies the rules of a request without allow_plain_http; nothing is sent and no name is looked
// up.
std::expected<void, std::string> check_http_url(std::string_view url) {
    global_init();
    auto parsed = parse_url(url);
    if (!parsed) return std::unexpected(parsed.error());
    return {};
}

namespace {

// One request to one address, as http_send describes it, without following redirects.
std::expected<HttpResponse, HttpError> send_once(const HttpRequest& request, const ParsedUrl& address,
                                                 const HttpHeaders& request_headers) {
    CurlPtr<CURL> curl(curl_easy_init());
    if (!curl) return std::unexpected(other("out of memory"));
    CURL* h = curl.get();

    CurlPtr<curl_slist> headers;
    for (const auto& [name, value] : request_headers) {
        // The error names the header but leaves out its value, which may be a credential; a name
        // with a line break isn't echoed either.
        if (name.empty() || has_line_break(name) || name.find(':') != std::string::npos || has_line_break(value)) {
            return std::unexpected(other("bad header " + (has_line_break(name) ? std::string("name") : name)));
        }
        // "Name;" sends a header with an empty value; "Name:" alone would remove it.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        // Appending to a non-empty list returns the same head, so `headers` must let go before
        // taking `next`; a plain reset would free the list just extended. On failure the old list
        // is still owned and gets freed.
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next == nullptr) return std::unexpected(other("out of memory"));
        headers.release();
        headers.reset(next);
    }
    // libcurl adds "Expect: 100-continue" to larger bodies; it only costs a round trip here.
    if (request.method != "GET") {
        curl_slist* next = curl_slist_append(headers.get(), "Expect:");
        if (next == nullptr) return std::unexpected(other("out of memory"));
        headers.release();
        headers.reset(next);
    }

    Transfer transfer;
    transfer.cap = request.max_body_bytes;
    transfer.cut = request.cut_body;
    char error_buffer[CURL_ERROR_SIZE] = {};

    // A stall limit replaces the need for a total time-out, for long downloads. Without one, a
    // total of 0 or less becomes 1 ms, because libcurl reads 0 as no limit.
    const bool stall_limit = request.stall_time.count() > 0;
    // 0: no total time-out (only with a stall limit).
    const long total_ms = stall_limit && request.total_timeout.count() <= 0
                              ? 0L
                              : std::max<long>(1, static_cast<long>(request.total_timeout.count()));
    // Connecting can't be given longer than the whole request: 10000 ms with a total of 5000 ms
    // becomes 5000. At least 1, because 0 would select libcurl's own default.
    const long connect_ms = std::clamp<long>(static_cast<long>(request.connect_timeout.count()), 1,
                                             total_ms == 0 ? std::numeric_limits<long>::max() : total_ms);

    curl_easy_setopt(h, CURLOPT_CURLU, address.handle.get());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // http_send follows redirects itself; libcurl would skip parse_url and its https rule.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for time-outs, which doesn't work in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate be for the host asked, beyond being validly signed.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const std::string ca_file = test_ca_file(); !ca_file.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total_ms);
    if (stall_limit) {
        // At least 1 byte per second: no speed is below 0, so a limit of 0 would never trigger.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, std::max<long>(1, request.stall_bytes_per_second));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_time.count()));
    }
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    // libcurl keeps the pointer without copying the list, so `headers` must live until the
    // transfer ends.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Tovik/" TOVIK_VERSION);
    // An empty proxy also switches off those from environment variables; a proxy on another
    // machine would take "localhost" to mean itself.
    if (address.loopback) curl_easy_setopt(h, CURLOPT_PROXY, "");
    if (request.public_only) {
        // A proxy would connect on our behalf to whatever the name resolves to.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_public_socket);
    }

    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // The body isn't copied, so `request` must outlive the transfer. The explicit size lets it
        // contain NUL bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // Changes only the method word; PUT, PATCH and DELETE send their body the way POST does.
        if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode code = curl_easy_perform(h);
    // Checked before `code`, which is an error after on_body's abort. A cut reply counts as a
    // success, with its status and the first max_body_bytes bytes.
    if (transfer.too_large && transfer.cut) {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
        return std::move(transfer.response);
    }
    if (transfer.too_large) {
        return std::unexpected(other("the reply was larger than " + std::to_string(request.max_body_bytes) + " bytes"));
    }
    if (code != CURLE_OK) {
        std::string message = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
        return std::unexpected(HttpError{kind_of(code), std::move(message)});
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

// Other 3xx replies, such as 304, go back to the caller as they are.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// `name` must be lower case, as on_header stores names. The first of repeated headers wins.
std::optional<std::string> header_value(const HttpResponse& response, std::string_view name) {
    for (const auto& [n, v] : response.headers) {
        if (n == name) return v;
    }
    return std::nullopt;
}

// The address a Location names, resolved against the address that answered; none when it is no
// address.
std::optional<std::string> redirect_target(const ParsedUrl& from, const std::string& location) {
    if (location.empty() || has_line_break(location)) return std::nullopt;
    CurlPtr<CURLU> next(curl_url_dup(from.handle.get()));
    // Any scheme resolves here, whichever protocols libcurl was built with; parse_url then refuses all
    // but http and https.
    if (!next || curl_url_set(next.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    std::string url = part(next.get(), CURLUPART_URL);
    if (url.empty()) return std::nullopt;
    return url;
}

}  // namespace

std::expected<HttpResponse, HttpError> http_send(const HttpRequest& request) {
    global_init();
    static constexpr std::string_view kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
    // Exact match: "get" in lower case is refused.
    if (std::find(std::begin(kMethods), std::end(kMethods), request.method) == std::end(kMethods)) {
        return std::unexpected(other("unsupported method " + request.method));
    }
    auto parsed = parse_url(request.url, request.allow_plain_http);
    if (!parsed) return std::unexpected(other(parsed.error()));
    const std::string first_origin = parsed->origin;
    bool reached_https = parsed->https;
    // Permission for plain http lasts only until the first https address; from then on it stays
    // off.
    bool plain_http = request.allow_plain_http && !parsed->https;
    HttpHeaders headers = request.headers;
    // `redirects` counts those already followed. With max_redirects 1, the first redirect is
    // followed and a second one is an error. The time-outs and the body cap apply to each hop
    // separately.
    for (int redirects = 0;; ++redirects) {
        auto reply = send_once(request, *parsed, headers);
        // Redirects of methods other than GET are returned, not followed, so a body is never sent
        // to a second address.
        if (!reply || request.method != "GET" || request.max_redirects <= 0 || !is_redirect(reply->status)) {
            return reply;
        }
        const auto location = header_value(*reply, "location");
        if (!location) return reply;
        if (redirects == request.max_redirects) {
            return std::unexpected(
                other("too many redirects (more than " + std::to_string(request.max_redirects) + ")"));
        }
        const auto target = redirect_target(*parsed, *location);
        if (!target) return std::unexpected(other("bad redirect address: " + *location));
        auto next = parse_url(*target, plain_http);
        if (!next) return std::unexpected(other("redirected: " + next.error()));
        // parse_url alone would let plain http to a loopback host through.
        if (reached_https && !next->https) {  // https stays https, to this computer too
            return std::unexpected(other("redirected: an https address may not lead to plain http"));
        }
        parsed = std::move(next);
        reached_https = reached_https || parsed->https;
        plain_http = plain_http && !parsed->https;
        // Compared with the first origin, for which the caller meant the credentials. They are
        // erased from the loop's own copy, so a later hop back to the first origin goes without
        // them as well.
        if (parsed->origin != first_origin) {
            std::erase_if(headers, [](const auto& header) {
                const std::string name = lower_ascii(header.first);
                return name == "authorization" || name == "cookie";
            });
        }
    }
}

namespace {

// Fields not set here, such as redirects, stall limit and public_only, keep HttpRequest's
// defaults.
HttpRequest make_request(std::string method, std::string url, HttpHeaders headers, std::string body,
                         std::chrono::milliseconds connect_timeout, std::chrono::milliseconds total_timeout,
                         std::size_t max_body_bytes) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.body = std::move(body);
    request.connect_timeout = connect_timeout;
    request.total_timeout = total_timeout;
    request.max_body_bytes = max_body_bytes;
    return request;
}

}  // namespace

std::expected<HttpResponse, HttpError> http_get(std::string url, HttpHeaders headers,
                                                std::chrono::milliseconds connect_timeout,
                                                std::chrono::milliseconds total_timeout, std::size_t max_body_bytes) {
    return http_send(
        make_request("GET", std::move(url), std::move(headers), {}, connect_timeout, total_timeout, max_body_bytes));
}

std::expected<HttpResponse, HttpError> http_post(std::string url, HttpHeaders headers, std::string body,
                                                 std::chrono::milliseconds connect_timeout,
                                                 std::chrono::milliseconds total_timeout, std::size_t max_body_bytes) {
    return http_send(make_request("POST", std::move(url), std::move(headers), std::move(body), connect_timeout,
                                  total_timeout, max_body_bytes));
}

namespace {

// Tests' set-up back to the real one: the system's CA certificates.
[[maybe_unused]] const bool kSystemCertificates =
    core::register_process_state(core::ProcessState::SetUps, [] { set_http_ca_file_for_tests(""); });

}  // namespace

}  // namespace tovik::core
