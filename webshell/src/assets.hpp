#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "webshell/manifest.hpp"

namespace webshell {

// Serves the asset table on the local scheme, decompressing each entry as it is served, and hands
// every request for the scheme's IPC host to `on_call`.
void register_asset_protocol(WebKitWebContext* context, const AssetTable& assets,
                             std::function<void(WebKitURISchemeRequest*)> on_call);

// Decompresses one brotli-compressed asset.
std::optional<std::string> brotli_decompress(std::string_view compressed);

// Decodes the base64 text of a raw byte body sent by the page script.
std::optional<std::string> decode_base64_payload(const std::string& text);

} // namespace webshell
