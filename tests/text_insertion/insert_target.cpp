// The application that receives inserted text in tests and the benchmark: one window with a multi-line
// text view, driven over stdin/stdout, one command and one answer line each:
//   xid | length | text | clear                       the window and its text (text as a JSON string)
//   copy-text <base64> | copy-image <w> <h>          take the clipboard the way GTK programs do
//   copy-targets <JSON {target: base64}>             take it with exactly these targets
//   read-text | read-image | read-target <name>      what the clipboard answers now (null when nothing)
//   expected-image <w> <h>                           what copy-image put there
//   await-length <n>                                 answers, once the text holds n characters, the wall-clock
//                                                    time it got there (ms since the epoch, fractional)
// Prints "ready <xid>" once the window is on screen.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

GtkWidget* g_window = nullptr;
GtkTextBuffer* g_buffer = nullptr;
int g_awaited_length = -1;  // an await-length waiting for the text to grow, else -1

void answer(const std::string& line) {
  std::cout << line << '\n' << std::flush;
}

// Benchmarks time insertion to the moment the text is complete: the clock is read in the change itself.
void answer_awaited_length() {
  if (g_awaited_length >= 0 && gtk_text_buffer_get_char_count(g_buffer) >= g_awaited_length) {
    g_awaited_length = -1;
    answer(std::to_string(static_cast<double>(g_get_real_time()) / 1000.0));
  }
}

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

std::string base64(const guchar* data, std::size_t size) {
  gchar* encoded = g_base64_encode(data, size);
  std::string result = encoded;
  g_free(encoded);
  return result;
}

std::string unbase64(const std::string& text) {
  gsize size = 0;
  guchar* decoded = g_base64_decode(text.c_str(), &size);
  std::string result(reinterpret_cast<char*>(decoded), size);
  g_free(decoded);
  return result;
}

// A picture with distinct colours and alpha in every pixel, so a lossy or shifted copy cannot pass.
GdkPixbuf* test_image(int width, int height) {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  guchar* pixels = gdk_pixbuf_get_pixels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      guchar* p = pixels + y * stride + x * 4;
      p[0] = static_cast<guchar>(x * 13 + y);
      p[1] = static_cast<guchar>(y * 29 + 7);
      p[2] = static_cast<guchar>((x ^ y) * 5);
      p[3] = static_cast<guchar>(55 + (x + y) % 200);
    }
  }
  return image;
}

// {width, height, rgba: base64 of tightly packed RGBA}
Json describe(GdkPixbuf* image) {
  if (image == nullptr) {
    return nullptr;
  }
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(image) ? GDK_PIXBUF(g_object_ref(image))
                                                     : gdk_pixbuf_add_alpha(image, FALSE, 0, 0, 0);
  const int width = gdk_pixbuf_get_width(rgba);
  const int height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  std::string packed;
  for (int y = 0; y < height; ++y) {
    packed.append(reinterpret_cast<const char*>(gdk_pixbuf_get_pixels(rgba) + y * stride),
                  static_cast<std::size_t>(width) * 4);
  }
  g_object_unref(rgba);
  return Json{{"width", width},
              {"height", height},
              {"rgba", base64(reinterpret_cast<const guchar*>(packed.data()), packed.size())}};
}

void copy_targets(const Json& targets) {
  auto* contents = new std::map<std::string, std::string>;
  std::vector<GtkTargetEntry> entries;
  std::vector<std::string> names;
  for (const auto& [name, data] : targets.items()) {
    (*contents)[name] = unbase64(data.get<std::string>());
    names.push_back(name);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    entries.push_back(GtkTargetEntry{names[i].data(), 0, static_cast<guint>(i)});
  }
  gtk_clipboard_set_with_data(
      clipboard(), entries.data(), static_cast<guint>(entries.size()),
      [](GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
        auto* contents = static_cast<std::map<std::string, std::string>*>(data);
        gchar* name = gdk_atom_name(gtk_selection_data_get_target(selection));
        const std::string& bytes = (*contents)[name];
        g_free(name);
        gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                               reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
      },
      [](GtkClipboard*, gpointer data) { delete static_cast<std::map<std::string, std::string>*>(data); }, contents);
}

void handle(const std::string& line) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  if (command == "xid") {
    answer(std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(g_window))));
  } else if (command == "length") {
    answer(std::to_string(gtk_text_buffer_get_char_count(g_buffer)));
  } else if (command == "text") {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(g_buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(g_buffer, &start, &end, TRUE);
    answer(Json(std::string(text)).dump());
    g_free(text);
  } else if (command == "await-length") {
    words >> g_awaited_length;
    answer_awaited_length();
  } else if (command == "clear") {
    gtk_text_buffer_set_text(g_buffer, "", 0);
    answer("ok");
  } else if (command == "copy-text") {
    std::string encoded;
    words >> encoded;
    const std::string text = unbase64(encoded);
    gtk_clipboard_set_text(clipboard(), text.data(), static_cast<gint>(text.size()));
    answer("ok");
  } else if (command == "copy-image" || command == "expected-image") {
    int width = 0, height = 0;
    words >> width >> height;
    GdkPixbuf* image = test_image(width, height);
    if (command == "copy-image") {
      gtk_clipboard_set_image(clipboard(), image);
        answer("ok");
    } else {
      answer(describe(image).dump());
    }
    g_object_unref(image);
  } else if (command == "copy-targets") {
    std::string json;
    std::getline(words >> std::ws, json);
    copy_targets(Json::parse(json));
    answer("ok");
  } else if (command == "read-text") {
    gtk_clipboard_request_text(
        clipboard(),
        [](GtkClipboard*, const gchar* text, gpointer) { answer(text ? Json(std::string(text)).dump() : "null"); },
        nullptr);
  } else if (command == "read-image") {
    gtk_clipboard_request_image(
        clipboard(), [](GtkClipboard*, GdkPixbuf* image, gpointer) { answer(describe(image).dump()); }, nullptr);
  } else if (command == "read-target") {
    std::string name;
    words >> name;
    gtk_clipboard_request_contents(
        clipboard(), gdk_atom_intern(name.c_str(), FALSE),
        [](GtkClipboard*, GtkSelectionData* selection, gpointer) {
          const gint length = gtk_selection_data_get_length(selection);
          answer(length < 0 ? "null"
                            : Json(base64(gtk_selection_data_get_data(selection), static_cast<std::size_t>(length)))
                                  .dump());
        },
        nullptr);
  } else if (command == "close-window") {
    // What a window manager sends when the user clicks another window's close button.
    unsigned long xid = 0;
    words >> xid;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, xid, False, NoEventMask, &event);
    XFlush(display);
    answer("ok");
  } else {
    answer("unknown command");
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer) {
  if ((condition & G_IO_IN) != 0) {
    gchar* line = nullptr;
    gsize length = 0;
    if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) == G_IO_STATUS_NORMAL) {
      std::string text(line, length);
      g_free(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
      }
      handle(text);
      return G_SOURCE_CONTINUE;
    }
  }
  gtk_main_quit();  // the driver went away
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  const std::string name = argc > 1 ? argv[1] : "target";

  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), ("QuillNote insert target " + name).c_str());
  gtk_window_set_default_size(GTK_WINDOW(g_window), 420, 260);
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_CHAR);
  g_buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroller), view);
  gtk_container_add(GTK_CONTAINER(g_window), scroller);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(g_window, "map-event", G_CALLBACK(+[](GtkWidget* window, GdkEvent*, gpointer) -> gboolean {
                     static bool announced = false;
                     if (!announced) {
                       announced = true;
                       answer("ready " + std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window))));
                     }
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(g_buffer, "changed", G_CALLBACK(+[](GtkTextBuffer*, gpointer) { answer_awaited_length(); }), nullptr);
  gtk_widget_show_all(g_window);
  gtk_widget_grab_focus(view);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &on_input, nullptr);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
