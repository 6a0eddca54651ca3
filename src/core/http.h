// HTTP requests on libcurl for every service client: explicit time-outs, TLS verified, plain http only to
// loopback hosts, a capped reply body, and errors as values.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovik::core {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";  // "GET", "POST", "PUT", "PATCH" or "DELETE"
    std::string url;             // https://, or http:// to 127.0.0.0/8, [::1] or localhost only
    HttpHeaders headers;         // sent as given; a name or value holding CR or LF refuses the request
    std::string body;            // sent with every method but GET (an empty body is sent as empty)
    // Both always set on the transfer. The connect time-out is cut to the total when larger.
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{30'000};  // from connecting to the last byte of the reply
    // The stall limit: the request fails as a Timeout when, over any `stall_time`, fewer than
    // `stall_bytes_per_second` bytes a second arrive on average (waiting for the reply counts as no
    // bytes). 0 s: none. With a stall limit, a total_timeout of 0 means no total time-out: a transfer
    // may take as long as it keeps moving.
    std::chrono::seconds stall_time{0};
    long stall_bytes_per_second = 1;
    // GET only: follows at most this many redirects (301, 302, 303, 307, 308 with a Location). Each new
    // address is held to the rule of `url`, and once the request has reached an https address it never
    // goes on to plain http, not even to this computer. Credentials (Authorization, Cookie) are sent only to the first
    // address's scheme, host and port. One redirect more fails the request (Other). 0: a redirect is
    // the reply.
    int max_redirects = 0;
    // Plain http to any host too, for bytes checked by other means (a signed installer).
    bool allow_plain_http = false;
    std::size_t max_body_bytes = 8 * 1024 * 1024;  // a longer reply body fails the request...
    bool cut_body = false;                         // ...unless set: then the body is cut there, no error
    // Refuses to connect to any address that is not public (loopback, private, link-local, unique-local,
    // multicast, unspecified), checked on the resolved address of every connection; for names the user
    // or a page typed. Such a request fails as a Connection error.
    bool public_only = false;
};

struct HttpResponse {
    long status = 0;
    HttpHeaders headers;  // of the final response; names lower-cased, values trimmed
    std::string body;
};

struct HttpError {
    enum class Kind {
        Timeout,     // the connect or total time-out passed
        Connection,  // name lookup, connect, send or receive failed, TLS handshake or certificate refused
        Other,       // refused address, bad header, reply body too large, anything else
    };
    Kind kind = Kind::Other;
    std::string message;  // the HTTP client's description of the failure; never holds header values
};

// One blocking request on a fresh connection (nothing is shared between calls); redirects are followed
// only as max_redirects allows; no proxy is used for loopback hosts. Any thread. A reply of any status
// is a success.
std::expected<HttpResponse, HttpError> http_send(const HttpRequest& request);

// Shorthands for http_send with method "GET" / "POST" and the time-outs and cap given.
std::expected<HttpResponse, HttpError> http_get(std::string url, HttpHeaders headers,
                                                std::chrono::milliseconds connect_timeout,
                                                std::chrono::milliseconds total_timeout,
                                                std::size_t max_body_bytes = 8 * 1024 * 1024);
std::expected<HttpResponse, HttpError> http_post(std::string url, HttpHeaders headers, std::string body,
                                                 std::chrono::milliseconds connect_timeout,
                                                 std::chrono::milliseconds total_timeout,
                                                 std::size_t max_body_bytes = 8 * 1024 * 1024);

// Trusts the CA certificates of this PEM file instead of the system's for every later request; an
// empty path goes back to the system's. For tests that serve TLS on loopback with a test-only CA.
void set_http_ca_file_for_tests(std::string pem_file);

// Whether the address may be asked: https to any host, http only to a loopback host. Error text:
// "bad address: {url}" or "only https addresses are allowed, except for this computer".
std::expected<void, std::string> check_http_url(std::string_view url);

// Every byte but ASCII letters, digits and the characters of `keep` written as "%" and two upper-case
// hexadecimal digits (for a path segment or a query value).
std::string percent_encode(std::string_view bytes, std::string_view keep = "-._~");

// Whether a host name (without brackets) is 127.0.0.0/8, ::1 or "localhost" (any letter case).
bool is_loopback_host(std::string_view host);

}  // namespace tovik::core
