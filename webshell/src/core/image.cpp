// The image module: images made from RGBA bytes, from encoded bytes (PNG, JPEG and every other
// format that gdk-pixbuf reads) or from a file, held as resources; pages read back their RGBA
// data and size.

#include "image.hpp"

#include <array>
#include <climits>

#include <base/gobject.hpp>

namespace webshell::core {

namespace {

// Past this GDK cannot address a row; the byte count must also fit an int.
constexpr std::int64_t MAX_SIDE = 32767;

Read<void> check_size(std::int64_t width, std::int64_t height)
{
    if (width * height * 4 > INT_MAX)
        return tl::unexpected("image of " + std::to_string(width) + "x" + std::to_string(height) + " is too large");
    return {};
}

CommandResult hold(Invocation& call, std::shared_ptr<Image> image)
{
    return resources(call.app()).add(std::move(image));
}

// The pixbuf's pixels as RGBA without row padding.
std::shared_ptr<Image> from_pixbuf(GdkPixbuf* decoded)
{
    auto rgba = base::GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
    auto image = std::make_shared<Image>();
    image->width = gdk_pixbuf_get_width(rgba.get());
    image->height = gdk_pixbuf_get_height(rgba.get());
    const int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
    const size_t row = static_cast<size_t>(image->width) * 4;
    image->rgba.reserve(row * image->height);
    for (int y = 0; y < image->height; ++y)
        image->rgba.append(reinterpret_cast<const char*>(pixels) + static_cast<size_t>(y) * stride, row);
    return image;
}

std::string error_text(GError* error)
{
    std::string text = error ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

CommandResult new_image(Invocation& call)
{
    ArgReader args(call);
    auto width = args.whole_in("width", 1, MAX_SIDE);
    if (!width)
        return command_error(width.error());
    auto height = args.whole_in("height", 1, MAX_SIDE);
    if (!height)
        return command_error(height.error());
    if (auto fits = check_size(*width, *height); !fits)
        return command_error(fits.error());
    auto rgba = args.byte_list("rgba");
    if (!rgba)
        return command_error(rgba.error());
    const auto expected = static_cast<size_t>(*width * *height * 4);
    if (rgba->size() != expected)
        return command_error("image data is " + std::to_string(rgba->size()) + " bytes, expected " +
                             std::to_string(expected) + " (width x height x 4)");
    auto image = std::make_shared<Image>();
    image->width = static_cast<int>(*width);
    image->height = static_cast<int>(*height);
    image->rgba = std::move(*rgba);
    return hold(call, std::move(image));
}

CommandResult from_bytes(Invocation& call)
{
    auto bytes = ArgReader(call).byte_list("bytes");
    if (!bytes)
        return command_error(bytes.error());
    auto loader = base::GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    GError* error = nullptr;
    if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), &error) ||
        !gdk_pixbuf_loader_close(loader.get(), &error)) {
        return command_error("could not read the image: " + error_text(error));
    }
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!decoded)
        return command_error("could not read the image: no image in the data");
    if (auto fits = check_size(gdk_pixbuf_get_width(decoded), gdk_pixbuf_get_height(decoded)); !fits)
        return command_error(fits.error());
    return hold(call, from_pixbuf(decoded));
}

CommandResult from_path(Invocation& call)
{
    auto path = ArgReader(call).text("path");
    if (!path)
        return command_error(path.error());
    GError* error = nullptr;
    auto decoded = base::GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(path->c_str(), &error));
    if (!decoded)
        return command_error("could not read the image: " + error_text(error));
    if (auto fits = check_size(gdk_pixbuf_get_width(decoded.get()), gdk_pixbuf_get_height(decoded.get())); !fits)
        return command_error(fits.error());
    return hold(call, from_pixbuf(decoded.get()));
}

Read<std::shared_ptr<Image>> held_image(Invocation& call)
{
    auto id = resource_id(ArgReader(call), "rid");
    if (!id)
        return tl::unexpected(id.error());
    return resources(call.app()).get<Image>(*id);
}

CommandResult rgba(Invocation& call)
{
    auto image = held_image(call);
    if (!image)
        return command_error(image.error());
    Json bytes = Json::array();
    bytes.get_ref<Json::array_t&>().reserve((*image)->rgba.size());
    for (char byte : (*image)->rgba)
        bytes.push_back(static_cast<unsigned char>(byte));
    return bytes;
}

CommandResult size(Invocation& call)
{
    auto image = held_image(call);
    if (!image)
        return command_error(image.error());
    return Json{{"width", (*image)->width}, {"height", (*image)->height}};
}

constexpr auto COMMANDS = std::to_array<Command>({
    {"new", SyncCommand{new_image}},
    {"from_bytes", SyncCommand{from_bytes}},
    {"from_path", SyncCommand{from_path}},
    {"rgba", SyncCommand{rgba}},
    {"size", SyncCommand{size}},
});

} // namespace

GdkPixbuf* image_pixbuf(const Image& image)
{
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

const CoreModule IMAGE{"image", COMMANDS};

} // namespace webshell::core
