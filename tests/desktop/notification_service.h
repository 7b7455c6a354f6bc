// A stand-in for the desktop's notification service, for the desktop tests:
// a private session bus (dbus-daemon, stopped when the object goes) on
// which this process owns org.freedesktop.Notifications and records every
// notification it is sent (freedesktop's notification protocol's
// Notify), answering from a thread of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

namespace vantlow::testing {

struct Notification {
  std::string summary;
  std::string body;
};

class NotificationService {
public:
  // Null when dbus-daemon is missing or the name cannot be owned; *why
  // says which.
  static std::unique_ptr<NotificationService> Start(std::string *why);
  ~NotificationService();
  NotificationService(const NotificationService &) = delete;
  NotificationService &operator=(const NotificationService &) = delete;

  // DBUS_SESSION_BUS_ADDRESS for the programs that should reach it.
  const std::string &address() const { return address_; }
  // Waits until at least one notification came (or the time is up) and
  // returns all so far.
  std::vector<Notification> WaitForNotifications(std::chrono::milliseconds timeout);

private:
  NotificationService() = default;
  static void OnMethodCall(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                           const gchar *method, GVariant *parameters,
                           GDBusMethodInvocation *invocation, gpointer user);

  pid_t daemon_ = -1;
  std::string address_;
  GMainContext *context_ = nullptr;
  GMainLoop *loop_ = nullptr;
  GDBusConnection *connection_ = nullptr;
  guint registration_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Notification> received_;
};

} // namespace vantlow::testing
