// The image module: images made from RGBA bytes, from encoded bytes (PNG, JPEG and every other
// format that gdk-pixbuf reads) or from a file, held as resources; pages read back their RGBA
// data and size.

#include "image.hpp"

#include <array>

#include <base/gobject.hpp>

namespace webshell::core {

namespace {

// Past this GDK cannot address a row. An image also has at most 64 Mi pixels (256 MiB of RGBA), so
// that no page can make the program allocate more for one image.
constexpr std::int64_t MAX_SIDE = 32767;
// 1 << 26 is 67108864, so 8192 x 8192 just fits and 8192 x 8193 does not. The error text in decode
// spells out both limits in digits and has to change with them.
constexpr std::int64_t MAX_PIXELS = std::int64_t(1) << 26;

Read<void> check_size(std::int64_t width, std::int64_t height)
{
    // The sides are compared first, so the product is formed only when neither exceeds 32767 and
    // cannot overflow. There is no lower bound here; new_image asks for at least 1 itself.
    if (width > MAX_SIDE || height > MAX_SIDE || width * height > MAX_PIXELS)
        return tl::unexpected("image of " + std::to_string(width) + "x" + std::to_string(height) + " is too large");
    return {};
}

CommandResult hold(Invocation& call, std::shared_ptr<Image> image)
{
    // The page gets the id as a bare number and passes it back as `rid` to the commands that read
    // the image.
    return resources(call.app()).add(std::move(image));
}

// The pixbuf's pixels as RGBA without row padding.
std::shared_ptr<Image> from_pixbuf(GdkPixbuf* decoded)
{
    // Makes a new pixbuf with four channels whether or not the source had alpha. With FALSE no
    // colour is turned transparent, and the three zeros are ignored.
    auto rgba = base::GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
    auto image = std::make_shared<Image>();
    image->width = gdk_pixbuf_get_width(rgba.get());
    image->height = gdk_pixbuf_get_height(rgba.get());
    const int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
    // The stride can exceed this row length because of padding, so rows are found by stride but
    // copied by length: at width 3, 12 bytes of each row are kept.
    const size_t row = static_cast<size_t>(image->width) * 4;
    image->rgba.reserve(row * image->height);
    for (int y = 0; y < image->height; ++y)
        image->rgba.append(reinterpret_cast<const char*>(pixels) + static_cast<size_t>(y) * stride, row);
    return image;
}

// Takes over the error and frees it, so a caller must not touch it afterwards.
std::string error_text(GError* error)
{
    std::string text = error ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

// Refuses, before it is decoded, an image too large to hold.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer too_large)
{
    // Runs inside the loader's write or close, as soon as the header has given the size and before
    // the pixels are allocated. The flag it sets is a local of decode.
    if (!check_size(width, height)) {
        *static_cast<bool*>(too_large) = true;
        // The smallest size the loader accepts; the result is thrown away.
        gdk_pixbuf_loader_set_size(loader, 1, 1);
    }
}

// Decodes encoded image bytes with gdk-pixbuf.
Read<std::shared_ptr<Image>> decode(const std::string& bytes)
{
    auto loader = base::GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    bool too_large = false;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &too_large);
    GError* error = nullptr;
    // A failed write has already filled `error`, so the close below then gets a null pointer: a
    // GError that is set must not be set again.
    bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
    // The loader must be closed in every case.
    bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr);
    // Checked before the results of write and close: decoding at 1x1 may succeed or fail, and in
    // both cases the page should learn that the size was the reason.
    if (too_large) {
        if (error)
            g_error_free(error);
        return tl::unexpected(std::string("the image is too large (at most 32767 pixels a side and 67108864 pixels)"));
    }
    if (!written || !closed)
        return tl::unexpected("could not read the image: " + error_text(error));
    // The loader owns this pixbuf, so from_pixbuf has to copy the pixels before `loader` goes out
    // of scope.
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!decoded)
        return tl::unexpected(std::string("could not read the image: no image in the data"));
    return from_pixbuf(decoded);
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
    // Each side may be in range while the product is not: 32767 x 32767 passes both reads above
    // and is refused here, before the bytes are read.
    if (auto fits = check_size(*width, *height); !fits)
        return command_error(fits.error());
    auto rgba = args.byte_list("rgba");
    if (!rgba)
        return command_error(rgba.error());
    // The length must match exactly, since later readers rely on width x height x 4 bytes being
    // there: a 2x3 image needs 24. The largest value is 268435456.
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
    auto image = decode(*bytes);
    if (!image)
        return command_error(image.error());
    return hold(call, std::move(*image));
}

CommandResult from_path(Invocation& call)
{
    auto path = ArgReader(call).text("path");
    if (!path)
        return command_error(path.error());
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    // On failure GLib leaves `contents` null, so only the error needs freeing, which error_text
    // does.
    if (!g_file_get_contents(path->c_str(), &contents, &length, &error))
        return command_error("could not read the image: " + error_text(error));
    // Built with the length, because image data holds zero bytes that would end a C string early.
    std::string bytes(contents, length);
    g_free(contents);
    auto image = decode(bytes);
    if (!image)
        return command_error(image.error());
    return hold(call, std::move(*image));
}

Read<std::shared_ptr<Image>> held_image(Invocation& call)
{
    auto id = resource_id(ArgReader(call), "rid");
    if (!id)
        return tl::unexpected(id.error());
    // The lookup is by type too: the id of a menu gives the same error as an id that does not
    // exist.
    return resources(call.app()).get<Image>(*id);
}

CommandResult rgba(Invocation& call)
{
    auto image = held_image(call);
    if (!image)
        return command_error(image.error());
    Json bytes = Json::array();
    bytes.get_ref<Json::array_t&>().reserve((*image)->rgba.size());
    // `char` may be signed; without the cast a byte of 0xFF would reach the page as -1 instead of
    // 255.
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
    // g_bytes_new copies the pixels, so the pixbuf outlives the Image. The pixbuf holds its own
    // reference to the bytes, hence the unref below; the caller owns the pixbuf returned.
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

// Has external linkage only because core.hpp declares it `extern`; a const at namespace scope
// would otherwise be local to its source file.
const CoreModule IMAGE{"image", COMMANDS};

} // namespace webshell::core
