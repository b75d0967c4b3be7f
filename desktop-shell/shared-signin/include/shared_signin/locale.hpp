#pragma once

#include <string_view>

namespace shared_signin {

// Whether a language tag or locale name ("fa_IR.UTF-8", "prs-AF", "FA") names Persian: its
// language part, ASCII letters lower-cased, is one of fa, fas, per, pes or prs.
bool is_persian_locale(std::string_view tag);

} // namespace shared_signin
