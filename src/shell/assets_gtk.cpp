// The embedded files on WebKitGTK: the asset table served under our own URI scheme, with each page's
// content security policy.
#include <libsoup/soup.h>

#include "shell/assets.h"
#include "shell/shell_state_gtk.h"

namespace tovik::shell {

namespace {

// Runs for each request under the app scheme. A URI outside the app origin, a context without a
// table and an unknown key all end in the same "Not found" error, and each path finishes the
// request once.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* state = static_cast<Shell::State*>(data);
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<ServedAsset> asset;
    if (auto path = asset_path_of(uri ? uri : ""); path && state->context.assets) {
        asset = serve_asset(*state->context.assets, *path, state->context.config.content_security_policy);
    }
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gsize size = asset->body.size();
    // g_bytes_new copies the body, so the stream can still be read after this function returns and
    // the local asset is gone.
    GBytes* bytes = g_bytes_new(asset->body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    std::string content_type = asset->content_type;
    // Text types get an explicit charset: "text/html" becomes "text/html; charset=utf-8", while
    // "application/font-sfnt" stays as it is.
    if (content_type.starts_with("text/") && content_type.find("charset") == std::string::npos) {
        content_type += "; charset=utf-8";
    }
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    // Tells the engine not to guess another type from the content, so the type chosen by
    // content_type_of has to be right.
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (asset->csp) soup_message_headers_append(headers, "Content-Security-Policy", asset->csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

void register_asset_scheme(Shell::State& state) {
    WebKitWebContext* web_context = state.web_context;
    const std::string scheme(kAppScheme);
    // The callback keeps a plain pointer to the state and no destroy function is given, so the
    // state must outlive its use by the web context. Register before loading the first app page,
    // or its URI has no handler.
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_scheme_request, &state, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Marks the scheme as secure, so that its resources do not count as mixed content.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace tovik::shell
