// The stand-in notification service (see notification_service.h).
#include "notification_service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace vantlow::testing {
namespace {

constexpr char kIntrospection[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

} // namespace

// Runs on the service thread, because the object was registered while the service's context was
// the thread default. The caller's user data is the NotificationService itself.
void NotificationService::OnMethodCall(GDBusConnection *, const gchar *, const gchar *,
                                       const gchar *, const gchar *method, GVariant *parameters,
                                       GDBusMethodInvocation *invocation, gpointer user) {
  auto *self = static_cast<NotificationService *>(user);
  if (std::strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "stand-in", "vantlow-tests", "1.0", "1.2"));
  } else if (std::strcmp(method, "GetCapabilities") == 0) {
    // A null-terminated string array, the form that "^as" takes.
    const gchar *capabilities[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (std::strcmp(method, "Notify") == 0) {
    // The Notify arguments come in order as app name, replaces id, icon, summary, body, actions,
    // hints and timeout. Children 3 and 4 are therefore summary and body.
    const gchar *summary = nullptr, *body = nullptr;
    // "&s" borrows the string from the variant without copying it. It is copied into std::string
    // before the call returns.
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    {
      // The lock is needed because WaitForNotifications reads received_ from the test's thread.
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->received_.push_back({summary ? summary : "", body ? body : ""});
    }
    // Each notification gets the id 1, whatever replaces_id asked for.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
  } else {
    // CloseNotification and any other method get an empty reply, since a null value returns no
    // arguments.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

std::unique_ptr<NotificationService> NotificationService::Start(std::string *why) {
  // If dbus-daemon is missing, Start fails before anything is forked.
  if (access("/usr/bin/dbus-daemon", X_OK) != 0) {
    *why = "dbus-daemon is not installed";
    return nullptr;
  }
  std::unique_ptr<NotificationService> service(new NotificationService());
  int pipefd[2];
  // O_CLOEXEC keeps the read end out of the daemon. The daemon's copy of the write end reaches it
  // only as descriptor 3, which dup2 makes without the flag.
  if (pipe2(pipefd, O_CLOEXEC) != 0) {
    *why = "no pipe";
    return nullptr;
  }
  service->daemon_ = fork();
  if (service->daemon_ == 0) {
    dup2(pipefd[1], 3);
    execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
          "--print-address=3", static_cast<char *>(nullptr));
    // Reached only if exec fails. The child's exit closes the write end, so the parent reads
    // end-of-file and reports that the daemon did not start.
    _exit(127);
  }
  // The parent must close its own write end; otherwise the read below would never see end-of-file
  // if the daemon died.
  close(pipefd[1]);
  char buffer[512];
  std::string address;
  // The daemon prints its address as one line. Reading stops at the first newline or at
  // end-of-file.
  for (;;) {
    const ssize_t n = read(pipefd[0], buffer, sizeof buffer);
    if (n <= 0) break;
    address.append(buffer, static_cast<size_t>(n));
    if (address.find('\n') != std::string::npos) break;
  }
  close(pipefd[0]);
  // The trailing newline is stripped so that the address can be passed to GDBus and to
  // DBUS_SESSION_BUS_ADDRESS as it is.
  while (!address.empty() && (address.back() == '\n' || address.back() == ' '))
    address.pop_back();
  if (address.empty()) {
    *why = "dbus-daemon did not start";
    return nullptr;
  }
  service->address_ = address;

  GError *error = nullptr;
  // MESSAGE_BUS_CONNECTION makes GDBus send Hello, so the connection gets a unique name before
  // RequestName. Any failure after fork returns null, and destroying the service then stops the
  // daemon.
  service->connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!service->connection_) {
    *why = std::string("cannot connect to the bus: ") + (error ? error->message : "?");
    if (error) g_error_free(error);
    return nullptr;
  }
  service->context_ = g_main_context_new();
  // The context must be the thread default while registering, because GDBus dispatches method
  // calls to the context that was current at registration.
  g_main_context_push_thread_default(service->context_);
  GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // Static, so that the vtable outlives the registration.
  static const GDBusInterfaceVTable vtable = {
      &NotificationService::OnMethodCall, nullptr, nullptr, {}};
  service->registration_ = g_dbus_connection_register_object(
      service->connection_, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
      service.get(), nullptr, nullptr);
  g_dbus_node_info_unref(node);
  GVariant *owned = g_dbus_connection_call_sync(
      service->connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_main_context_pop_thread_default(service->context_);
  guint32 reply = 0;
  if (owned) {
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
  }
  // A failed call leaves reply at 0, so it is reported here the same way as a name owned by
  // someone else.
  if (reply != 1 /* primary owner */) {
    *why = "cannot own org.freedesktop.Notifications";
    if (error) g_error_free(error);
    return nullptr;
  }
  service->loop_ = g_main_loop_new(service->context_, FALSE);
  NotificationService *raw = service.get();
  // The thread only runs the loop. Start has finished its setup of the context before the loop
  // begins.
  service->thread_ = std::thread([raw] {
    g_main_context_push_thread_default(raw->context_);
    g_main_loop_run(raw->loop_);
    g_main_context_pop_thread_default(raw->context_);
  });
  return service;
}

NotificationService::~NotificationService() {
  if (loop_) {
    // The quit request is sent as an idle source on the service's context, so that
    // g_main_loop_quit runs on the loop's own thread.
    GSource *quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop *>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
  }
  // The thread is joined before the object is unregistered, so no OnMethodCall can still be
  // running when the connection goes.
  if (thread_.joinable()) thread_.join();
  if (connection_) {
    if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  if (loop_) g_main_loop_unref(loop_);
  if (context_) g_main_context_unref(context_);
  if (daemon_ > 0) {
    // The daemon is stopped last, after the connection has been closed.
    kill(daemon_, SIGTERM);
    waitpid(daemon_, nullptr, 0);
  }
}

std::vector<Notification>
NotificationService::WaitForNotifications(std::chrono::milliseconds timeout) {
  // The queue is polled every 50 ms. It returns as soon as one notification is there, even if more
  // are on their way. Once the deadline has passed, it returns what it has, which may be nothing.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Returns a copy made under the lock, which includes everything received so far.
      if (!received_.empty() || std::chrono::steady_clock::now() > deadline) return received_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

} // namespace vantlow::testing
