// The smallest WebKitGTK program that shows a page in a 1280 x 800 window. The start-up benchmark
// measures the product against it, and the end-to-end harness tests its own mechanics with it
// before the product exists. It sets the same two WebKit environment variables as the product, so
// that the comparison is between equals.
//
// Usage: tq-minimal-webkit [--allow-permissions] [--media] URL
//   --allow-permissions  allow every permission request (WebKit denies them by default)
//   --media              turn on WebRTC and media streams
// On each load-finished it prints "minimal-webkit: load-finished <uri>" on standard output.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer)
{
    webkit_permission_request_allow(request);
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    const char* uri = webkit_web_view_get_uri(view);
    std::printf("minimal-webkit: load-finished %s\n", uri ? uri : "");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // The product sets these before GTK or WebKit starts, where the user has not set them.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);

    bool allow_permissions = false;
    bool media = false;
    const char* url = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--allow-permissions")
            allow_permissions = true;
        else if (arg == "--media")
            media = true;
        else
            url = argv[i];
    }
    if (!url) {
        std::fprintf(stderr, "usage: %s [--allow-permissions] [--media] URL\n", argv[0]);
        return 2;
    }

    gtk_init(&argc, &argv);

    // GTK owns both widgets: the window is held by GTK's toplevel list until destroyed, and the
    // container sinks the view's floating reference.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "minimal-webkit");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* view = webkit_web_view_new();
    if (media) {
        WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
        webkit_settings_set_enable_webrtc(settings, TRUE);
        webkit_settings_set_enable_media_stream(settings, TRUE);
    }
    if (allow_permissions)
        g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
