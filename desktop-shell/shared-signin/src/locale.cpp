#include "shared_signin/locale.hpp"

#include <array>

#include "base/text.hpp"

namespace shared_signin {

bool is_persian_locale(std::string_view tag)
{
    static constexpr std::array<std::string_view, 5> PERSIAN = {"fa", "fas", "per", "pes", "prs"};
    std::string_view text = base::trim_unicode_space(tag);
    if (text.empty())
        return false;
    text = text.substr(0, text.find_first_of("-.@_"));
    std::string language = base::ascii_lower(text);
    for (std::string_view code : PERSIAN) {
        if (language == code)
            return true;
    }
    return false;
}

} // namespace shared_signin
