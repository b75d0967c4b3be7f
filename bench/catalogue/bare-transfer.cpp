// The baselines of the catalogue benchmark, a bare WebKitGTK program of two modes:
//
//   tq-bare-transfer --road FILE URL
//       opens URL; the page moves a package into FILE by its own script: it fetches it, turns each
//       2 MiB of it into base64 (32768-byte pieces to a character string, btoa over the whole) and
//       posts the text to the message handler "bare", awaiting each answer. The handler decodes
//       the text with g_base64_decode, appends the bytes to FILE (open, write, close, as a
//       catalogue chunk does) and answers the two times it spent, in microseconds, as JSON. The
//       message "#stage" moves the appends that follow to FILE.stage, so that the page can time
//       single chunks afterwards without touching the package.
//   tq-bare-transfer --download FILE URL
//       WebKit's own download of URL to FILE (a WebKitDownload); prints "download SECONDS" on
//       standard output when it has finished and exits, or exits 1 when it fails.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

std::string g_file;
gint64 g_started = 0;

bool append(const guchar* data, gsize size)
{
    const int fd = ::open(g_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return false;
    gsize done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(fd, data + done, size - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<gsize>(wrote);
    }
    return ::close(fd) == 0;
}

gboolean on_chunk(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer)
{
    gchar* text = jsc_value_to_string(value);
    if (std::string_view(text) == "#stage") {
        g_free(text);
        g_file += ".stage";
        const int fd = ::open(g_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
        JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), fd >= 0 ? "{}" : R"({"error":"stage"})");
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
        return TRUE;
    }
    const gint64 start = g_get_monotonic_time();
    gsize length = 0;
    guchar* bytes = g_base64_decode(text, &length);
    const gint64 decoded = g_get_monotonic_time();
    const bool ok = append(bytes, length);
    const gint64 written = g_get_monotonic_time();
    g_free(bytes);
    g_free(text);
    gchar* answer = ok ? g_strdup_printf(R"({"decode_us":%ld,"write_us":%ld,"bytes":%zu})",
                                         static_cast<long>(decoded - start), static_cast<long>(written - decoded),
                                         static_cast<std::size_t>(length))
                       : g_strdup(R"({"error":"write failed"})");
    JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer);
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    g_free(answer);
    return TRUE;
}

gboolean on_decide_destination(WebKitDownload* download, gchar*, gpointer)
{
    gchar* uri = g_filename_to_uri(g_file.c_str(), nullptr, nullptr);
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void on_download_finished(WebKitDownload*, gpointer)
{
    std::printf("download %.6f\n", static_cast<double>(g_get_monotonic_time() - g_started) / 1e6);
    std::fflush(stdout);
    gtk_main_quit();
}

void on_download_failed(WebKitDownload*, GError* error, gpointer)
{
    std::fprintf(stderr, "download failed: %s\n", error->message);
    std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    // The same two variables as the product sets before WebKit starts.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    if (argc != 4 || (std::string_view(argv[1]) != "--road" && std::string_view(argv[1]) != "--download")) {
        std::fprintf(stderr, "usage: %s --road|--download FILE URL\n", argv[0]);
        return 2;
    }
    const bool road = std::string_view(argv[1]) == "--road";
    g_file = argv[2];
    const char* url = argv[3];
    gtk_init(&argc, &argv);

    const int fd = ::open(g_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(g_file.c_str());
        return 1;
    }
    ::close(fd);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_chunk), nullptr);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_object_unref(content);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare-transfer");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    if (road) {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    } else {
        g_started = g_get_monotonic_time();
        WebKitDownload* download = webkit_web_view_download_uri(WEBKIT_WEB_VIEW(view), url);
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
        g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
        g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
    }
    gtk_main();
    return 0;
}
