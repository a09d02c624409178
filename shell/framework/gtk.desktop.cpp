#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "gtk.backend.hpp"
#include "logging/logger.hpp"
#include "main_thread.hpp"

namespace velmora::fw {

void set_default_icon(std::span<const std::uint8_t> rgba);

namespace {

constexpr std::string_view kDesktopTarget = "velmora_framework::desktop";
// More than any argument list a start hands over.
constexpr std::size_t kHandOffLimit = 1 << 20;

// A later start's hand-off over the lock socket: the working folder, then each argument, each
// ended by a NUL byte.
std::string pack_arguments(const std::string& cwd, const std::vector<std::string>& args) {
  std::string packed = cwd + '\0';
  for (const auto& arg : args) packed += arg + '\0';
  return packed;
}

std::vector<std::string> unpack_arguments(const std::string& packed) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < packed.size()) {
    std::size_t end = packed.find('\0', start);
    if (end == std::string::npos) end = packed.size();
    parts.push_back(packed.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string current_directory() {
  gchar* cwd = g_get_current_dir();
  std::string text = cwd;
  g_free(cwd);
  return text;
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

struct AutomationData {
  Desktop* desktop;
};

WebKitWebView* on_automation_web_view(WebKitAutomationSession*, gpointer data) {
  // A WebDriver session starts in a browsing context of its own; the application's windows
  // are reachable from it as further window handles.
  auto* desktop = static_cast<Desktop*>(data);
  WebKitWebContext* context = WindowBackend::backend(*desktop).web_context;
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "is-controlled-by-automation", TRUE, nullptr));
  GtkWidget* holder = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(holder), 320, 240);
  gtk_container_add(GTK_CONTAINER(holder), GTK_WIDGET(view));
  // The driver closes it (and with it its web process) by asking the view to close.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), holder);
  gtk_widget_show_all(holder);
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* desktop = static_cast<Desktop*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, desktop->context().identity.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_web_view), desktop);
}

}  // namespace

Desktop::Backend::~Backend() {
  for (auto& [source, hand_off] : hand_offs) {
    g_source_remove(source);
    ::close(hand_off.fd);
  }
  if (lock_source != 0) g_source_remove(lock_source);
  if (lock_fd >= 0) {
    ::close(lock_fd);
    ::unlink(lock_path.c_str());
  }
  if (web_context != nullptr) g_object_unref(web_context);
  if (application != nullptr) g_object_unref(application);
}

Desktop::Desktop(AppHandle app, std::shared_ptr<const AppContext> context)
    : app_(std::move(app)), context_(std::move(context)) {}

Desktop::~Desktop() = default;

struct DesktopBackendAccess {
  static void second_instance(Desktop& desktop, std::vector<std::string> args, std::string cwd) {
    logging::debug(kDesktopTarget, "a later start handed over its arguments");
    if (desktop.second_instance_)
      desktop.second_instance_(desktop, std::move(args), std::move(cwd));
  }

  // A later start's arguments are read as they arrive, never waiting on the main thread: a
  // client that connects and stalls holds only its own socket.
  static gboolean on_lock_connection(gint fd, GIOCondition, gpointer data) {
    auto* desktop = static_cast<Desktop*>(data);
    int client = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) return G_SOURCE_CONTINUE;
    auto* context = new HandOffSource{desktop, 0};
    context->source = g_unix_fd_add_full(G_PRIORITY_DEFAULT, client,
                                         static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                         on_hand_off_data, context, delete_hand_off_source);
    desktop->backend_->hand_offs[context->source] = {client, {}};
    return G_SOURCE_CONTINUE;
  }

  struct HandOffSource {
    Desktop* desktop;
    guint source;
  };

  static void delete_hand_off_source(gpointer data) { delete static_cast<HandOffSource*>(data); }

  static gboolean on_hand_off_data(gint fd, GIOCondition, gpointer data) {
    auto* context = static_cast<HandOffSource*>(data);
    Desktop& desktop = *context->desktop;
    auto& hand_offs = desktop.backend_->hand_offs;
    auto found = hand_offs.find(context->source);
    if (found == hand_offs.end()) return G_SOURCE_REMOVE;
    std::string& packed = found->second.packed;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) {
      packed.append(buffer, static_cast<std::size_t>(n));
      if (packed.size() > kHandOffLimit) break;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    bool complete = n == 0;
    std::string received = std::move(packed);
    ::close(fd);
    hand_offs.erase(found);
    if (!complete) {
      logging::warn(kDesktopTarget, "a later start's hand-off was refused");
      return G_SOURCE_REMOVE;
    }
    auto parts = unpack_arguments(received);
    std::string cwd = parts.empty() ? std::string() : parts.front();
    if (!parts.empty()) parts.erase(parts.begin());
    second_instance(desktop, std::move(parts), std::move(cwd));
    return G_SOURCE_REMOVE;
  }

  // Without a session bus: the first start binds the socket, a later one hands over through
  // it. Answers false when another start is running (the hand-off is done then).
  static bool take_socket_lock(Desktop& desktop) {
    auto& backend = *desktop.backend_;
    const char* runtime = g_get_user_runtime_dir();
    g_mkdir_with_parents(runtime, 0700);
    backend.lock_path =
        std::string(runtime) + "/" + desktop.context_->identity.identifier + ".sock";
    sockaddr_un address = socket_address(backend.lock_path);
    for (int attempt = 0; attempt < 2; ++attempt) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return true;  // no lock can be had; run alone
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
          ::listen(fd, 8) == 0) {
        backend.lock_fd = fd;
        backend.lock_source = g_unix_fd_add(fd, G_IO_IN, on_lock_connection, &desktop);
        return true;
      }
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        std::string packed = pack_arguments(current_directory(), desktop.start_args_);
        ssize_t written = ::write(fd, packed.data(), packed.size());
        (void)written;
        ::close(fd);
        return false;
      }
      ::close(fd);
      ::unlink(backend.lock_path.c_str());  // left behind by a start that ended abnormally
    }
    return true;
  }

  static gboolean on_stop_signal(gpointer target) {
    static_cast<Desktop*>(target)->exit(0);
    return G_SOURCE_CONTINUE;
  }

  static int on_command_line(GApplication* application, GApplicationCommandLine* command_line,
                             gpointer data) {
    auto* desktop = static_cast<Desktop*>(data);
    auto& backend = *desktop->backend_;
    if (g_application_command_line_get_is_remote(command_line) || backend.setup_done) {
      gint argc = 0;
      gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
      std::vector<std::string> args;
      for (gint i = 1; i < argc; ++i) args.emplace_back(argv[i]);
      g_strfreev(argv);
      const gchar* cwd = g_application_command_line_get_cwd(command_line);
      second_instance(*desktop, std::move(args), cwd != nullptr ? cwd : "");
      return 0;
    }
    if (g_application_get_dbus_connection(application) == nullptr && !take_socket_lock(*desktop)) {
      return 0;  // handed over to the running start
    }
    backend.setup_done = true;
    // A polite stop from outside ends the loop the same way as closing the last window.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      g_unix_signal_add(signal, on_stop_signal, desktop);
    }
    // Nothing shows a window until the start-up task does; hold the loop open until then.
    g_application_hold(application);
    backend.holding = true;
    set_default_icon(desktop->context_->default_icon);
    desktop->run_setup();
    return 0;
  }
};

int Desktop::run(int argc, char** argv, RunOptions options) {
  mark_main_thread();
  run_options_ = options;
  start_args_.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  backend_ = std::make_unique<Backend>();
  backend_->argv.assign(argv, argv + argc);
  backend_->application = gtk_application_new(context_->identity.identifier.c_str(),
                                              G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(backend_->application, "command-line",
                   G_CALLBACK(DesktopBackendAccess::on_command_line), this);
  if (options.automation) {
    // The web context is made with the first window; connect automation once it exists.
    WebKitWebContext* context = web_context(*this, [this] {
      auto dir = config_home();
      return dir ? *dir / context_->identity.product_name : std::filesystem::path("/tmp");
    }());
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  int status = g_application_run(G_APPLICATION(backend_->application), argc, argv);
  if (backend_->setup_done) {
    run_exit();
    // Windows and their web processes go before the loop's objects.
    windows_.clear();
    close_main_queue();
    status = exit_code_;
    if (restart_) {
      auto& args = backend_->argv;
      std::vector<char*> exec_args;
      exec_args.reserve(args.size() + 1);
      for (auto& arg : args) exec_args.push_back(arg.data());
      exec_args.push_back(nullptr);
      backend_.reset();
      ::execv("/proc/self/exe", exec_args.data());
      logging::error(kDesktopTarget, "restart failed",
                     {logging::Field::text("error", std::strerror(errno))});
    }
  }
  return status;
}

void Desktop::exit(int code) {
  std::weak_ptr<Desktop> weak = weak_from_this();
  post_to_main([weak, code] {
    auto desktop = weak.lock();
    if (!desktop || !desktop->backend_) return;
    desktop->exit_code_ = code;
    for (auto& window : desktop->windows()) (void)window->close();
    g_application_quit(G_APPLICATION(desktop->backend_->application));
  });
}

void Desktop::restart() {
  restart_ = true;
  exit(0);
}

}  // namespace velmora::fw
