// The reference for the shell's benchmarks: a bare WebKitGTK program with the same two windows and views,
// loading a page that says when it has painted, and answering page messages with a trivial handler.
//   bare_webkit startup <start-ns>   prints "painted <ms>" once the first page has painted, then idles
//   bare_webkit ipc <calls>          prints "ipc <total-ms>" for <calls> sequential round trips, then exits
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

long long now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

long long g_start_ns = 0;
std::string g_mode;

const char* kPage = R"(<!doctype html><html><body><div id="root">QuillNote</div><script>
const channel = window.webkit.messageHandlers.bench;
requestAnimationFrame(() => requestAnimationFrame(async () => {
  channel.postMessage({ kind: 'painted' });
  const calls = Number(new URLSearchParams(location.search).get('calls') || 0);
  if (!calls) return;
  const started = performance.now();
  for (let i = 0; i < calls; i++) JSON.parse(await channel.postMessage({ kind: 'invoke', command: 'get_runtime_capabilities', args: {} }));
  channel.postMessage({ kind: 'done', ms: performance.now() - started });
}));
</script></body></html>)";

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* json = jsc_value_to_json(value, 0);
  std::string text = json != nullptr ? json : "";
  g_free(json);
  if (text.find("\"painted\"") != std::string::npos) {
    if (g_mode == "startup") {
      std::printf("painted %.1f\n", (now_ns() - g_start_ns) / 1e6);
      std::fflush(stdout);
    }
  } else if (text.find("\"done\"") != std::string::npos) {
    JSCValue* ms = jsc_value_object_get_property(value, "ms");
    std::printf("ipc %.3f\n", jsc_value_to_double(ms));
    std::fflush(stdout);
    g_object_unref(ms);
    std::exit(0);
  }
  const char* answer = R"({"ok":{"platform":"linux","globalShortcut":true,"textInjection":true,"microphone":true,"systemAudio":true}})";
  JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer);
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

GtkWidget* make_window(WebKitWebContext* context, int width, int height, bool transparent, const std::string& query) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(&on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  if (transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, visual);
    }
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, kPage, ("bench://local/" + query).c_str());
  gtk_widget_show_all(window);
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bare_webkit startup <start-ns> | ipc <calls>\n");
    return 2;
  }
  g_mode = argv[1];
  g_start_ns = g_mode == "startup" ? std::atoll(argv[2]) : now_ns();
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  const std::string query = g_mode == "ipc" ? std::string("?calls=") + argv[2] : std::string();
  make_window(context, 1180, 780, false, query);
  if (g_mode == "startup") {
    make_window(context, 188, 46, true, "");
  }
  gtk_main();
  return 0;
}
