/*
 * Splits the body of a scheme request into its first line and the bytes after it. read_scheme_call
 * measures the body, gathers chunks until a line break turns up, lets the caller judge that line
 * and then reads the rest into the string it returns. A failed step gives nothing rather than a
 * partial call.
 */
#include "ipc_scheme.hpp"

#include <algorithm>

#include <base/gobject.hpp>

namespace webshell {

namespace {

// The head holds the command, the key, the document and the small arguments.
constexpr std::size_t MAX_HEAD = 1024 * 1024;
constexpr std::size_t READ_SIZE = 64 * 1024;

// The body's length when the stream can tell it, so that the large text is read into place.
std::size_t stream_size(GInputStream* stream)
{
    if (!G_IS_SEEKABLE(stream) || !g_seekable_can_seek(G_SEEKABLE(stream)))
        return 0;
    GSeekable* seekable = G_SEEKABLE(stream);
    goffset start = g_seekable_tell(seekable);
    if (!g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr))
        return 0;
    goffset end = g_seekable_tell(seekable);
    // Measuring has moved the stream to its end, while the reads that follow must begin where it
    // stood.
    g_seekable_seek(seekable, start, G_SEEK_SET, nullptr, nullptr);
    return end > start ? static_cast<std::size_t>(end - start) : 0;
}

} // namespace

std::optional<SchemeCall> read_scheme_call(WebKitURISchemeRequest* request,
                                           const std::function<bool(std::string_view)>& accept_head)
{
    auto body = base::GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!body)
        return std::nullopt;
    const std::size_t size = stream_size(body.get());

    SchemeCall call;
    std::string first;
    std::size_t line_end = std::string::npos;
    while (line_end == std::string::npos) {
        std::size_t at = first.size();
        first.resize(at + READ_SIZE);
        gssize got = g_input_stream_read(body.get(), first.data() + at, READ_SIZE, nullptr, nullptr);
        first.resize(at + static_cast<std::size_t>(std::max<gssize>(got, 0)));
        // Earlier chunks held no line break, so only the new one is searched.
        line_end = first.find('\n', at);
        if (line_end == std::string::npos && (got <= 0 || first.size() > MAX_HEAD))
            return std::nullopt;
    }
    call.head = first.substr(0, line_end);
    if (!accept_head(call.head))
        return std::nullopt;

    std::string& large = call.large;
    // With a body of 200000 bytes and the line break at index 99, this reserves 199900, just the
    // large text. An unknown size of 0 falls back on what has been read, so the subtraction cannot
    // wrap.
    large.reserve(std::max(size, first.size()) - line_end - 1);
    large.append(first, line_end + 1);
    first = std::string();
    for (;;) {
        // Read straight into the text's own buffer.
        std::size_t at = large.size();
        // Leaves room for at least READ_SIZE bytes even when the buffer is full, so a read of 0
        // means the end of the stream.
        large.resize(std::max(large.capacity(), at + READ_SIZE));
        gssize got = g_input_stream_read(body.get(), large.data() + at, large.size() - at, nullptr, nullptr);
        if (got < 0)
            return std::nullopt;
        large.resize(at + static_cast<std::size_t>(got));
        if (got == 0)
            return call;
    }
}

std::string request_origin(WebKitURISchemeRequest* request)
{
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    return origin ? origin : "";
}

} // namespace webshell
