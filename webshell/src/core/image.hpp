#pragma once

#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "core.hpp"

namespace webshell::core {

// An image held by id: its size and its pixels as RGBA, 8 bits per channel, rows without gaps.
struct Image : Resource {
    int width = 0;
    int height = 0;
    std::string rgba;
};

// A new pixbuf of the image (for menu icons).
GdkPixbuf* image_pixbuf(const Image& image);

} // namespace webshell::core
