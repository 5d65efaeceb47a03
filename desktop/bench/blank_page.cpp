// The yardstick of the start-up bench: a GTK window with one WebKitGTK web view, as the desktop program
// makes, showing a page with one word and nothing else. Once that page has drawn its first frame its
// console prints "BLANK drawn <epoch ms>"; the bench then ends it. The drawing settings (X11, software
// GL, no DMA-BUF renderer) come from the environment the bench gives both programs.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>

namespace {

// Two animation frames after the body exists: the frame holding the word has been drawn.
constexpr const char* kPage =
    "<!doctype html><html lang=\"fa\" dir=\"rtl\"><head><meta charset=\"utf-8\"><title>blank</title></head>"
    "<body><p>blank</p><script>requestAnimationFrame(() => requestAnimationFrame(() =>"
    " console.log('BLANK drawn ' + Math.round(performance.timeOrigin + performance.now()))));</script>"
    "</body></html>";

gboolean OnClose(GtkWindow*, gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return FALSE;
}

}  // namespace

int main() {
  gtk_init();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_maximize(GTK_WINDOW(window));
  GtkWidget* view = webkit_web_view_new();
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  gtk_window_set_child(GTK_WINDOW(window), view);
  g_signal_connect(window, "close-request", G_CALLBACK(OnClose), loop);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_window_present(GTK_WINDOW(window));
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  std::fflush(stdout);
  return 0;
}
