// The other side of the start-up benchmark: a bare WebKitGTK window of the
// main window's size and base colour showing a trivial page, built with the
// same GTK and WebKit flags as the application. With `--cpu-paint` the web
// view paints with the CPU (hardware acceleration policy never).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) return 101;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 780);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #0B0D10; }", -1, nullptr);
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    const GdkRGBA background{11 / 255.0, 13 / 255.0, 16 / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &background);
    if (argc > 1 && g_str_equal(argv[1], "--cpu-paint"))
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(view,
                              "<!DOCTYPE html><html><body style=\"background:#0B0D10;color:#d8dee9;"
                              "font:14px sans-serif\"><h1>Hello</h1></body></html>",
                              "about:blank");
    gtk_main();
    return 0;
}
