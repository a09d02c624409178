/*
 * Plays the desktop portal on the session bus from a thread of its own. The constructor starts
 * serve() and blocks until it reports whether the bus name and all three interfaces were obtained;
 * serve() then runs a GLib main loop that delivers the D-Bus calls. on_method() passes network and
 * proxy questions to answer_network(), and answers a file chooser call in two steps: a request
 * handle as the reply, then a Response signal carrying the picked folder. The list of calls is
 * shared with the test's thread and guarded by the mutex. The destructor quits the loop from
 * within its own context and joins the thread.
 */
#include "fake_portal.hpp"

#include <gio/gio.h>

#include <chrono>
#include <string_view>
#include <vector>

namespace velmora::testing {
namespace {

constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";

// GDBus checks incoming calls against this description, so on_method() sees just the methods and
// argument types declared here. serve() registers each interface and compares the count with 3, so
// adding one means changing that number too.
constexpr const char* kInterfaces = R"(
<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.ProxyResolver">
    <method name="Lookup">
      <arg type="s" name="uri" direction="in"/>
      <arg type="as" name="proxies" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.NetworkMonitor">
    <signal name="changed"/>
    <method name="GetAvailable"><arg type="b" name="available" direction="out"/></method>
    <method name="GetMetered"><arg type="b" name="metered" direction="out"/></method>
    <method name="GetConnectivity"><arg type="u" name="connectivity" direction="out"/></method>
    <method name="GetStatus"><arg type="a{sv}" name="status" direction="out"/></method>
    <method name="CanReach">
      <arg type="s" name="hostname" direction="in"/>
      <arg type="u" name="port" direction="in"/>
      <arg type="b" name="reachable" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

constexpr guint32 kFullConnectivity = 4;

// With portals in use, GLib also asks them for proxies and the network's state: no proxy, and
// a network that is there.
void answer_network(const char* interface, const char* method, GDBusMethodInvocation* invocation) {
  // Makes the comparisons below compare text; == on two char pointers would compare addresses.
  std::string_view name = method;
  if (std::string_view(interface).ends_with("ProxyResolver")) {
    const char* direct[] = {"direct://", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", direct));
  } else if (name == "GetAvailable" || name == "CanReach") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", TRUE));
  } else if (name == "GetMetered") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "GetConnectivity") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", kFullConnectivity));
  } else {
    // GetStatus is what remains of the declared methods. Its dictionary repeats the answers given
    // one by one above, so both ways of asking agree.
    GVariantBuilder status;
    g_variant_builder_init(&status, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&status, "{sv}", "available", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&status, "{sv}", "metered", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&status, "{sv}", "connectivity", g_variant_new_uint32(kFullConnectivity));
    // Passing the builder to g_variant_new ends it, so it needs no clearing. Returning a value
    // also consumes the invocation, which is why each branch answers exactly once.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &status));
  }
}

// The request object a caller listens on: ".../request/<sender without ':', '.' as '_'>/<token>".
std::string request_path(const char* sender, GVariant* options) {
  // For sender ":1.42" and token "t7" the path is
  // "/org/freedesktop/portal/desktop/request/1_42/t7". The caller works out the same path to
  // listen on, so a different spelling would leave it waiting. The default token serves callers
  // that send none.
  std::string token = "velmora";
  if (const char* given = nullptr;
      g_variant_lookup(options, "handle_token", "&s", &given) && given != nullptr) {
    // "&s" lends a pointer into the options, so the text is copied here, before the caller
    // releases them.
    token = given;
  }
  std::string name = sender[0] == ':' ? sender + 1 : sender;
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return std::string(kObjectPath) + "/request/" + name + "/" + token;
}

void on_method(GDBusConnection* connection, const gchar* sender, const gchar*,
               const gchar* interface, const gchar* method, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
  auto* portal = static_cast<FakePortal*>(data);
  // Keeps what follows the last dot: "org.freedesktop.portal.FileChooser" becomes "FileChooser".
  std::string short_interface = interface + std::string_view(interface).rfind('.') + 1;
  if (short_interface != "FileChooser") {
    answer_network(interface, method, invocation);
    return;
  }
  GVariant* options = nullptr;
  const gchar* parent = nullptr;
  const gchar* title = nullptr;
  // The two strings are borrowed from the parameters, but "@a{sv}" hands over a reference that
  // must be released once request_path() has read the token.
  g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
  // Stays FALSE when the option is absent or not a boolean. It must be a gboolean, as GLib writes
  // an int-sized value through the pointer.
  gboolean directory = FALSE;
  g_variant_lookup(options, "directory", "b", &directory);
  // Recorded before anything is sent, so a test that has seen the chosen folder arrive also finds
  // the call in calls().
  portal->record(short_interface + "." + method + (directory ? " directory" : ""));
  std::string handle = request_path(sender, options);
  g_variant_unref(options);
  // The reply goes out ahead of the signal on the same connection, so the caller knows its handle
  // by the time Response arrives.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));

  // The answer, as the portal sends it once the user has chosen.
  GFile* folder = g_file_new_for_path(portal->picked().c_str());
  char* uri = g_file_get_uri(folder);
  g_object_unref(folder);
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  g_free(uri);
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&results, "{sv}", "uris", g_variant_builder_end(&uris));
  // Addressed to the sender alone instead of being broadcast. No object is registered at the
  // handle's path, since emitting a signal needs none. The response code 0 tells the caller that a
  // choice was made.
  g_dbus_connection_emit_signal(connection, sender, handle.c_str(),
                                "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(ua{sv})", 0u, &results), nullptr);
}

// Version 3 of the file chooser is the first that picks folders.
GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                      const gchar*, GError**, gpointer) {
  return g_variant_new_uint32(std::string_view(interface).ends_with("FileChooser") ? 3 : 1);
}

// The setter is null because the declared properties can only be read.
const GDBusInterfaceVTable kVTable = {on_method, on_property, nullptr, {}};

}  // namespace

FakePortal::FakePortal(std::string picked_folder) : picked_(std::move(picked_folder)) {
  // Started in the body and not in the initialiser list: thread_ is declared before the mutex, the
  // condition variable and the flags that serve() uses, and they must exist first.
  thread_ = std::thread([this] { serve(); });
  std::unique_lock lock(mutex_);
  // The predicate covers a start that finished before the wait began. A failed start also sets
  // started_, so it ends the wait early with ready() false.
  changed_.wait_for(lock, std::chrono::seconds(30), [this] { return started_; });
}

FakePortal::~FakePortal() {
  // Only a portal that owns its name runs its loop; any other has ended by itself.
  if (ready_) {
    // The quit is queued as a source in the portal's context, not called from here. ready_ is set
    // shortly before the loop runs, and a direct quit in that gap would be lost, leaving the join
    // below waiting.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
  }
  if (thread_.joinable()) thread_.join();
}

void FakePortal::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> FakePortal::calls() {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, as the portal's thread may append at the same time.
  return calls_;
}

void FakePortal::serve() {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // GDBus delivers calls to the context that is the thread's default when an object is registered,
  // so this must come before the connection and the registrations.
  g_main_context_push_thread_default(context_);
  // Sets both flags under one lock, so the waiting constructor cannot see started_ without the
  // final value of ready_.
  auto finish_start = [this](bool ready) {
    std::lock_guard lock(mutex_);
    ready_ = ready;
    started_ = true;
    changed_.notify_all();
  };

  // A connection of its own, so that its callbacks come to this thread's context.
  GError* error = nullptr;
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GDBusConnection* connection =
      address == nullptr
          ? nullptr
          : g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
  g_free(address);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
  std::vector<guint> objects;
  bool owned = false;
  if (connection != nullptr) {
    // The objects are registered before the name is requested, so a client that finds the name on
    // the bus also finds the interfaces behind it.
    for (GDBusInterfaceInfo** info = node->interfaces; *info != nullptr; ++info) {
      guint id = g_dbus_connection_register_object(connection, kObjectPath, *info, &kVTable, this,
                                                   nullptr, nullptr);
      if (id != 0) objects.push_back(id);
    }
    // Asked with a blocking call so that the outcome is known before the constructor is released.
    // When another process holds the name, the flag makes the bus refuse at once, and owned stays
    // false.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kBusName, 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, nullptr);
    if (reply != nullptr) {
      guint32 answer = 0;
      g_variant_get(reply, "(u)", &answer);
      owned = answer == 1;  // primary owner
      g_variant_unref(reply);
    }
  }
  g_clear_error(&error);
  // Has to precede the loop, which does not return until the destructor quits it; otherwise the
  // constructor would sit out its full timeout.
  finish_start(owned && objects.size() == 3);
  if (owned) g_main_loop_run(loop_);

  for (guint id : objects) g_dbus_connection_unregister_object(connection, id);
  g_dbus_node_info_unref(node);
  if (connection != nullptr) {
    // Closing the connection also gives up the name, as the bus frees the names of a client that
    // has left. A later FakePortal can then claim it.
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  g_main_context_pop_thread_default(context_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

}  // namespace velmora::testing
