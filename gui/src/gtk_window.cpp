// The window shell's GTK 3 + WebKitGTK backend: one top-level window holding a web view that
// shows the embedded page from the app:// scheme.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "assets.hpp"
#include "config/diag.hpp"
#include "shell.hpp"
#include "util/utf8.hpp"

namespace quillmar::gui {
namespace {

// The script message handler the bridge posts to (window.webkit.messageHandlers.quillmar).
constexpr const char* kMessageHandler = "quillmar";
// Runs in the page with the batch as its argument: JSON never becomes script text.
constexpr const char* kReceiveCall = "window.__QUILLMAR_RECEIVE__(batch);";
// Window icons looked up in the resource table; a name with no entry is skipped, so the list can
// hold fewer than three.
constexpr const char* kIconNames[] = {"icons/32x32.png", "icons/128x128.png", "icons/256x256.png"};

std::string page_prefix() { return std::string(kPageOrigin) + "/"; }

// Only the program's own pages are ever shown or listened to.
bool is_own_page(const char* uri) {
  // A null URI counts as foreign.
  if (uri == nullptr) return false;
  const std::string prefix = page_prefix();
  // substr clamps to the URI's length, so a URI shorter than the prefix compares as a whole and
  // fails.
  return std::string_view(uri).substr(0, prefix.size()) == prefix;
}

// Runs `fn` and turns any exception into a diagnostic line naming `where`; nothing is rethrown, so
// callers carry on after a failed task or handler.
template <class Fn>
void guarded(const char* where, Fn&& fn) {
  // No exception may unwind through GLib's C frames.
  try {
    fn();
  } catch (const std::exception& e) {
    diag_line(fmt::format("[gui] {} failed: {}", where, e.what()));
  } catch (...) {
    diag_line(fmt::format("[gui] {} failed", where));
  }
}

// Returns a list owning one reference per decoded icon, or nullptr when none decoded; the caller
// frees it with g_list_free_full and g_object_unref.
GList* load_icons() {
  GList* icons = nullptr;
  for (const char* name : kIconNames) {
    const EmbeddedFile* file = find_file(resource_files(), name);
    if (file == nullptr) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(file->bytes.data()),
                                                 file->bytes.size(), nullptr);
    // A loader is closed once, whether the bytes went in or not.
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    // The pixbuf belongs to the loader, so the list takes its own reference before the loader is
    // released on the next line.
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf != nullptr) icons = g_list_append(icons, g_object_ref(pixbuf));
    g_object_unref(loader);
  }
  return icons;
}

// window_ and view_ stay null until run() builds them and become null again when the window is
// destroyed; every main-thread entry point checks them first.
class GtkShell final : public WindowShell {
 public:
  // The constructing thread is taken as the main thread, so the shell must be built on the thread
  // that later calls run().
  explicit GtkShell(WindowConfig config) : config_(std::move(config)), main_thread_(std::this_thread::get_id()) {}

  // The task is moved to the heap and owned by the idle source: the destroy notify frees it when
  // the source goes away, and a false return means nothing was scheduled.
  bool post(std::function<void()> task) override {
    if (loop_ended_.load()) return false;
    auto* owned = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          // A throwing task is logged, not propagated into GLib; G_SOURCE_REMOVE makes each task
          // run exactly once.
          guarded("main-thread task", [data] { (*static_cast<std::function<void()>*>(data))(); });
          return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  void send_to_page(std::vector<std::string> messages) override {
    // After the window is destroyed the batch is dropped without a word.
    if (view_ == nullptr) return;
    // The call takes numbers, texts and dictionaries only: the batch is a dictionary keyed by each
    // message's place ("0", "1", ...).
    GVariantBuilder batch;
    g_variant_builder_init(&batch, G_VARIANT_TYPE_VARDICT);
    // Keys count only the messages kept, so the page sees no gaps: for [a, bad, c] the batch is
    // {"0": a, "1": c}.
    size_t place = 0;
    for (const std::string& m : messages) {
      // A GVariant text must be UTF-8 without NUL; our JSON writer never produces anything else.
      if (!utf8::valid(m) || m.find('\0') != std::string::npos) {
        diag_line("[gui] a message to the page was dropped: not UTF-8 text");
        continue;
      }
      g_variant_builder_add(&batch, "{sv}", std::to_string(place++).c_str(), g_variant_new_string(m.c_str()));
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    // The outer dictionary's single entry "batch" is the parameter name that kReceiveCall refers
    // to.
    g_variant_builder_add(&arguments, "{sv}", "batch", g_variant_builder_end(&batch));
    // The reply is reported to on_page_called, which only logs a failure; nothing waits for the
    // page.
    webkit_web_view_call_async_javascript_function(view_, kReceiveCall, -1, g_variant_builder_end(&arguments),
                                                   nullptr, nullptr, nullptr, on_page_called, nullptr);
  }

  bool set_title(std::string_view label, std::string_view title) override {
    // Only the configured label ("main" by default) names a window here; any other label, or a
    // destroyed window, gives false.
    if (window_ == nullptr || label != config_.label) return false;
    gtk_window_set_title(GTK_WINDOW(window_), std::string(title).c_str());
    return true;
  }

  bool close(std::string_view label) override {
    if (window_ == nullptr || label != config_.label) return false;
    // This goes the same way as the close button, so the destroy handler below ends the loop.
    gtk_window_close(GTK_WINDOW(window_));
    return true;
  }

  void on_page_message(std::function<void(std::string_view)> handler) override { page_handler_ = std::move(handler); }

  void run(const std::function<void()>& setup) override {
    // The view comes first because create_window puts it into the window.
    create_view();
    create_window();
    // The setup hook runs once the window exists and before the page can call anything.
    setup();
    // The page is loaded only after setup, so the page handler and dispatch are in place before
    // its first message.
    webkit_web_view_load_uri(view_, (page_prefix() + config_.page).c_str());
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    // GLib delivers these signals from the main loop as ordinary sources, so on_stop_signal may
    // call GTK.
    g_unix_signal_add(SIGINT, on_stop_signal, this);
    g_unix_signal_add(SIGTERM, on_stop_signal, this);
    gtk_main();
    // From here on post() refuses new tasks.
    loop_ended_.store(true);
  }

 private:
  void create_view() {
    // Ephemeral: the view keeps cookies, caches and storage in memory and writes nothing to disk.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), serve_page_file, nullptr,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const EmbeddedFile* bridge = find_file(resource_files(), "bridge.js");
    if (bridge != nullptr) {
      // The embedded bytes are copied into a std::string to get a NUL-terminated source.
      const std::string source(bridge->bytes);
      const std::string pattern = page_prefix() + "*";
      // The bridge is injected into the top frame at document start, and only on URIs under the
      // page prefix; without bridge.js the page loads with no bridge.
      const gchar* const allow[] = {pattern.c_str(), nullptr};
      WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    // The detailed signal name matches kMessageHandler, the name registered on the next line.
    g_signal_connect(content, (std::string("script-message-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The page is tables and text: drawn on the CPU it needs no GL buffers in the web process
    // (about 100 MB less) and no GPU driver's help.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The view keeps its own references to the context, content manager and settings, so the local
    // ones are dropped right after.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                         "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);
    // The policy and crash handlers get no user data: they need nothing but the view they are
    // given.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  }

  void create_window() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config_.width, config_.height);
    // Only the minimum size is hinted; the default size stays resizable above it.
    GdkGeometry hints{};
    hints.min_width = config_.min_width;
    hints.min_height = config_.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (GList* icons = load_icons()) {
      // The window takes its own references to the icons, so the list is freed right away.
      gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
      g_list_free_full(icons, g_object_unref);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The destroy handler clears the pointers and quits gtk_main, which ends run().
    g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroyed), this);
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
  }

  static void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    const EmbeddedFile* file = is_own_page(uri) ? find_file(page_files(), path.empty() ? "index.html" : path) : nullptr;
    if (file == nullptr) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such page file: %s", uri);
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The stream reads the embedded bytes in place with no destroy notify, so those bytes must
    // outlive the response.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, std::string(file->mime_type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Each file is sent with the policy from content_security_policy() and is never cached.
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(content_security_policy()).c_str());
    // With headers of its own the reply takes its type from them, and nosniff holds WebKit to it.
    soup_message_headers_append(headers, "Content-Type", std::string(file->mime_type).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The local references are released once the request has been finished.
    g_object_unref(response);
    g_object_unref(stream);
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // Messages are heard only while the view exists, a handler is set and the view shows an own
    // page; a payload that is not a text is ignored.
    if (self->view_ == nullptr || !self->page_handler_) return;
    if (!is_own_page(webkit_web_view_get_uri(self->view_))) {
      QUILLMAR_DEBUG_LINE("[gui] message from a foreign page ignored");
      return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) {
      QUILLMAR_DEBUG_LINE("[gui] page message ignored: not a text");
      return;
    }
    char* text = jsc_value_to_string(value);
    // The handler gets the text only for the length of the call; the text is freed right after.
    guarded("page message", [&] { self->page_handler_(text); });
    g_free(text);
  }

  static void on_page_called(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    // Any result value is discarded; an error only reaches the debug log.
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) {
      QUILLMAR_DEBUG_LINE("[gui] page did not take a batch: {}", error->message);
      g_error_free(error);
    }
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    // Other decision types, such as responses, get WebKit's default because FALSE is returned.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // New-window requests are always refused, and navigations are allowed only to own pages; TRUE
    // tells WebKit that the decision has been made.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      QUILLMAR_DEBUG_LINE("[gui] navigation refused: {}", uri != nullptr ? uri : "");
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    // An ending asked for through the API is left alone; crashes and the memory limit reload the
    // page.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // A page that crashed would leave the trader a blank window; the reloaded page restores itself
    // from get_state.
    diag_line(fmt::format("[gui] web process ended ({}); reloading the page",
                          reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed"));
    webkit_web_view_reload(view);
  }

  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // After this, send_to_page drops batches and set_title and close return false.
    self->window_ = nullptr;
    self->view_ = nullptr;
    gtk_main_quit();
  }

  static gboolean on_stop_signal(gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    self->close(self->config_.label);
    // The source stays installed, so a second signal just calls close again, which returns false
    // once the window is gone.
    return G_SOURCE_CONTINUE;
  }

  WindowConfig config_;
  std::thread::id main_thread_;
  // Atomic because post() reads it from any thread while run() sets it on the main thread.
  std::atomic<bool> loop_ended_{false};
  std::function<void(std::string_view)> page_handler_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace

tl::expected<std::unique_ptr<WindowShell>, std::string> make_gtk_shell(WindowConfig config) {
  // The names are set before GTK starts; gtk_init_check gets no argv, so GTK reads no options from
  // the command line.
  g_set_prgname("quillmar");
  g_set_application_name("quillmar");
  if (!gtk_init_check(nullptr, nullptr)) return tl::unexpected<std::string>("cannot open a display");
  return std::unique_ptr<WindowShell>(new GtkShell(std::move(config)));
}

}  // namespace quillmar::gui
