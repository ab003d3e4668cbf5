#include "shell/automation_gtk.h"

#include "shell/x11.h"
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "shell/app.h"
#include "shell/window_gtk.h"

namespace quillnote::shell {
namespace {

struct Connection {
  App* app;
  GSocketConnection* connection;
  GDataInputStream* input;
  GOutputStream* output;
  bool closed = false;
  int refs = 1;
};

void release(Connection* connection) {
  if (--connection->refs > 0) {
    return;
  }
  g_object_unref(connection->input);
  g_object_unref(connection->connection);
  delete connection;
}

void send(Connection* connection, const Json& answer) {
  if (connection->closed) {
    return;
  }
  const std::string line = answer.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  if (!g_output_stream_write_all(connection->output, line.data(), line.size(), nullptr, nullptr, nullptr)) {
    connection->closed = true;
  }
}

Json answer_for(const Json& request, bool ok) {
  Json answer;
  answer["id"] = request.value("id", Json(nullptr));
  answer["ok"] = ok;
  return answer;
}

void send_error(Connection* connection, const Json& request, const std::string& message) {
  Json answer = answer_for(request, false);
  answer["error"] = message;
  send(connection, answer);
}

struct Pending {
  Connection* connection;
  Json request;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    send_error(pending->connection, pending->request, error != nullptr ? error->message : "script failed");
    g_clear_error(&error);
  } else {
    Json answer = answer_for(pending->request, true);
    char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    answer["value"] = json != nullptr ? Json::parse(json, nullptr, false) : Json(nullptr);
    g_free(json);
    g_object_unref(value);
    send(pending->connection, answer);
  }
  release(pending->connection);
}

void on_snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (surface == nullptr) {
    send_error(pending->connection, pending->request, error != nullptr ? error->message : "snapshot failed");
    g_clear_error(&error);
  } else {
    std::string png;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* bytes, unsigned int length) {
          static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
          return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
    Json answer = answer_for(pending->request, true);
    answer["png"] = encoded;
    g_free(encoded);
    send(pending->connection, answer);
  }
  release(pending->connection);
}

void handle_request(Connection* connection, const Json& request) {
  App& app = *connection->app;
  const std::string op = request.value("op", std::string());
  const std::string label = request.value("window", std::string("main"));
  if (op == "windows") {
    Json answer = answer_for(request, true);
    Json windows = Json::array();
    for (ShellWindow* window : app.windows()) {
      Json entry;
      entry["label"] = window->label();
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window->gtk_window()));
      entry["xid"] = gdk != nullptr ? static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk)) : 0;
      entry["visible"] = window->is_visible();
      entry["ready"] = app.events().is_ready(window->label());
      windows.push_back(entry);
    }
    answer["windows"] = windows;
    send(connection, answer);
    return;
  }
  if (op == "emit") {
    const std::string event = request.value("event", std::string());
    Json payload = request.value("payload", Json(nullptr));
    Json answer = answer_for(request, true);
    Json held = Json::object();
    for (ShellWindow* window : app.windows()) {
      if (!request.contains("window") || window->label() == label) {
        held[window->label()] = !app.events().is_ready(window->label());
      }
    }
    if (request.contains("window")) {
      app.events().emit_to(label, EventMessage{event, payload});
    } else {
      app.events().emit(EventMessage{event, payload, std::nullopt});
    }
    answer["held"] = held;
    send(connection, answer);
    return;
  }
  if (op == "exit") {
    const Json code = request.value("code", Json(nullptr));
    app.request_exit(code.is_number_integer() ? std::optional<int>(code.get<int>()) : std::nullopt);
    send(connection, answer_for(request, true));
    return;
  }
  if (const auto* extra = app.automation_op(op)) {
    Json answer = answer_for(request, true);
    answer["value"] = (*extra)(request);
    send(connection, answer);
    return;
  }
  ShellWindow* window = app.window(label);
  if (window == nullptr) {
    send_error(connection, request, "no window " + label);
    return;
  }
  if (op == "eval") {
    const std::string script = request.value("script", std::string());
    ++connection->refs;
    webkit_web_view_call_async_javascript_function(window->web_view(), script.c_str(),
                                                   static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                                   nullptr, &on_script_done, new Pending{connection, request});
    return;
  }
  if (op == "snapshot") {
    ++connection->refs;
    webkit_web_view_get_snapshot(window->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr, &on_snapshot_done,
                                 new Pending{connection, request});
    return;
  }
  send_error(connection, request, "unknown op " + op);
}

void read_next(Connection* connection);

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
  if (line == nullptr) {
    connection->closed = true;
    release(connection);
    return;
  }
  const Json request = Json::parse(line, nullptr, false);
  g_free(line);
  if (request.is_object()) {
    handle_request(connection, request);
  } else {
    send_error(connection, Json::object(), "not a JSON object");
  }
  read_next(connection);
}

void read_next(Connection* connection) {
  g_data_input_stream_read_line_async(connection->input, G_PRIORITY_DEFAULT, nullptr, &on_line, connection);
}

gboolean on_incoming(GSocketService*, GSocketConnection* socket_connection, GObject*, gpointer data) {
  auto* connection = new Connection{static_cast<App*>(data), G_SOCKET_CONNECTION(g_object_ref(socket_connection)),
                                    nullptr, nullptr};
  connection->input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(socket_connection)));
  connection->output = g_io_stream_get_output_stream(G_IO_STREAM(socket_connection));
  read_next(connection);
  return TRUE;
}

}  // namespace

std::filesystem::path AutomationServer::socket_path() {
  return std::filesystem::path(g_get_user_runtime_dir()) / "quillnote-automation.sock";
}

AutomationServer::AutomationServer(App& app) : app_(app), service_(g_socket_service_new()) {
  const auto path = socket_path();
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  GError* error = nullptr;
  const mode_t previous = ::umask(0077);
  const bool listening = g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  ::umask(previous);
  g_object_unref(address);
  if (!listening) {
    std::fprintf(stderr, "[QuillNote] automation socket unavailable: %s\n", error->message);
    g_clear_error(&error);
    return;
  }
  g_signal_connect(service_, "incoming", G_CALLBACK(&on_incoming), &app_);
  g_socket_service_start(service_);
}

AutomationServer::~AutomationServer() {
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
  std::error_code ignored;
  std::filesystem::remove(socket_path(), ignored);
}

}  // namespace quillnote::shell
