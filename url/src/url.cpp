#include "url/url.hpp"

// Placeholder until the parser lands.
namespace url {
bool Url::is_special() const { return false; }
std::string Url::href() const { return {}; }
std::optional<Url> parse(std::string_view, const Url*) { return std::nullopt; }
} // namespace url
