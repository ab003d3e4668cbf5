// The reference for the shell's benchmarks: a bare WebKitGTK program with the same two windows and views,
// loading a page that says when it has painted, and answering page messages with a trivial handler.
//   bare_webkit startup <start-ns>   prints "painted <ms>" once the first page has painted, then idles
//   bare_webkit ipc <calls> [bytes]  prints "ipc <total-ms> <p50-ms> <p99-ms>" for <calls> sequential round
//                                    trips, each carrying a text argument of <bytes> characters, then exits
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
  const query = new URLSearchParams(location.search);
  const calls = Number(query.get('calls') || 0);
  if (!calls) return;
  const args = query.get('bytes') ? { data: 'A'.repeat(Number(query.get('bytes'))) } : {};
  // The page's clock ticks in whole milliseconds: each call starts right after a tick, and the part of the
  // last millisecond is read from how long the next tick takes to come (as bench/ipc does).
  const tick = () => { const t = performance.now(); let n = 0; while (performance.now() === t) n++; return n; };
  tick();
  let spins = 0;
  for (let i = 0; i < 20; i++) spins += tick();
  const perMs = spins / 20;
  const each = [];
  for (let i = 0; i < calls; i++) {
    tick();
    const t = performance.now();
    JSON.parse(await channel.postMessage({ kind: 'invoke', command: 'get_runtime_capabilities', args }));
    const whole = performance.now() - t;
    each.push(whole + Math.min(1, Math.max(0, 1 - tick() / perMs)));
  }
  const total = each.reduce((a, b) => a + b, 0);
  each.sort((a, b) => a - b);
  const at = (q) => each[Math.min(each.length - 1, Math.floor(q * each.length))];
  channel.postMessage({ kind: 'done', ms: total, p50: at(0.5), p99: at(0.99) });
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
    std::printf("ipc");
    for (const char* figure : {"ms", "p50", "p99"}) {
      JSCValue* ms = jsc_value_object_get_property(value, figure);
      std::printf(" %.4f", jsc_value_to_double(ms));
      g_object_unref(ms);
    }
    std::printf("\n");
    std::fflush(stdout);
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
  if (argc != 3 && !(argc == 4 && std::string(argv[1]) == "ipc")) {
    std::fprintf(stderr, "usage: bare_webkit startup <start-ns> | ipc <calls> [bytes]\n");
    return 2;
  }
  g_mode = argv[1];
  g_start_ns = g_mode == "startup" ? std::atoll(argv[2]) : now_ns();
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  std::string query = g_mode == "ipc" ? std::string("?calls=") + argv[2] : std::string();
  if (argc == 4) {
    query += std::string("&bytes=") + argv[3];
  }
  make_window(context, 1180, 780, false, query);
  if (g_mode == "startup") {
    make_window(context, 188, 46, true, "");
  }
  gtk_main();
  return 0;
}
