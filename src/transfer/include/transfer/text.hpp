#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace transfer {

// The bytes read as UTF-8, each maximal invalid subsequence replaced by U+FFFD (the practice
// that the Unicode Standard recommends in its chapter 3, "U+FFFD Substitution of Maximal
// Subparts").
std::string lossy_utf8(std::string_view bytes);

// A path as text for a page: its bytes read as UTF-8 with invalid sequences replaced.
std::string path_text(const std::filesystem::path& path);

// The operating system's message for an errno value.
std::string system_error_text(int error_number);

} // namespace transfer
