/*
 * Answers WebKit's requests for the local scheme. `register_asset_protocol` ties a heap-allocated
 * `Protocol` to the web context, and `serve_asset` receives it with each request. Requests for the
 * IPC host go to the callback; others are looked up by path, decompressed in full and returned as
 * a memory stream with a MIME type taken from the file ending. Base64 decoding of byte bodies is a
 * separate helper.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <base/gobject.hpp>

#include "ipc_scheme.hpp"

namespace webshell {

namespace {

// Endings are matched with case, so a path in .PNG falls through to the generic binary type, as
// does an ending not listed.
const char* mime_type(std::string_view path)
{
    auto ends = [&](std::string_view suffix) { return path.ends_with(suffix); };
    if (ends(".html") || ends(".htm"))
        return "text/html";
    if (ends(".js") || ends(".mjs"))
        return "text/javascript";
    if (ends(".css"))
        return "text/css";
    if (ends(".json"))
        return "application/json";
    if (ends(".svg"))
        return "image/svg+xml";
    if (ends(".png"))
        return "image/png";
    if (ends(".ico"))
        return "image/x-icon";
    return "application/octet-stream";
}

// `assets` is a reference, so the table must outlive the scheme's registration; the callback is
// owned here.
struct Protocol {
    const AssetTable& assets;
    std::function<void(WebKitURISchemeRequest*)> on_call;
};

void serve_asset(WebKitURISchemeRequest* request, gpointer data)
{
    const auto& protocol = *static_cast<const Protocol*>(data);
    // The closing slash makes the whole host match; without it, a longer host that merely begins
    // with `IPC_HOST` would be taken for IPC.
    const std::string ipc_prefix = std::string(LOCAL_SCHEME) + "://" + std::string(IPC_HOST) + "/";
    if (std::string_view(webkit_uri_scheme_request_get_uri(request)).starts_with(ipc_prefix)) {
        protocol.on_call(request);
        return;
    }
    const AssetTable& assets = protocol.assets;
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/")
        path = "/index.html";
    auto entry = assets.compressed.find(path);
    std::optional<std::string> body;
    if (entry != assets.compressed.end())
        body = brotli_decompress(entry->second);
    // An unknown path and an entry that fails to decompress both end here, so the page sees the
    // same not-found error for either.
    if (!body) {
        base::GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path.c_str()));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // `g_bytes_new` copies the body, so the stream can still be read after this function returns
    // and `body` is gone.
    auto bytes = base::GObjectPtr<GBytes>::adopt(g_bytes_new(body->data(), body->size()));
    auto stream = base::GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(body->size()), mime_type(path));
}

} // namespace

void register_asset_protocol(WebKitWebContext* context, const AssetTable& assets,
                             std::function<void(WebKitURISchemeRequest*)> on_call)
{
    // WebKit keeps this pointer as user data, and the destroy callback passed below frees it;
    // nothing else may delete it.
    auto* protocol = new Protocol{assets, std::move(on_call)};
    webkit_web_context_register_uri_scheme(context, std::string(LOCAL_SCHEME).c_str(), serve_asset, protocol,
                                           [](gpointer data) { delete static_cast<Protocol*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(LOCAL_SCHEME).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(LOCAL_SCHEME).c_str());
}

std::optional<std::string> brotli_decompress(std::string_view compressed)
{
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!decoder)
        return std::nullopt;
    std::string out;
    size_t available_in = compressed.size();
    const auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // The whole input is supplied at once, so a request for more input means it was cut short;
    // that ends the loop and fails the success check below.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t buffer[4096];
        size_t available_out = sizeof buffer;
        uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
        // Appends only what this pass wrote: with 1000 bytes of the buffer still free, 4096 - 1000
        // = 3096 bytes are added.
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - available_out);
    }
    BrotliDecoderDestroyInstance(decoder);
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        return std::nullopt;
    return out;
}

std::optional<std::string> decode_base64_payload(const std::string& text)
{
    gsize length = 0;
    base::GCharPtr raw(reinterpret_cast<char*>(g_base64_decode(text.c_str(), &length)));
    if (!raw && !text.empty())
        return std::nullopt;
    // The length comes from GLib because decoded bytes may include zeros, at which a plain C
    // string would end.
    return std::string(raw ? raw.get() : "", length);
}

} // namespace webshell
