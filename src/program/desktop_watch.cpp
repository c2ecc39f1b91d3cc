#include "program/desktop_watch.hpp"

#include <gio/gio.h>

#include <utility>

#include "program/diagnostics.hpp"
#include "shell/gobject_ptr.hpp"

namespace kr {
namespace {

constexpr const char* LOGIND = "org.freedesktop.login1";

class GioDesktopWatch final : public DesktopWatch {
 public:
  explicit GioDesktopWatch(Hooks hooks) : hooks_(std::move(hooks)) {
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    available_ = g_network_monitor_get_network_available(monitor);
    network_ = shell::SignalConnection(
        monitor, g_signal_connect(monitor, "network-changed", G_CALLBACK(on_network), this));
    // The bus may take a moment to answer; the program does not wait for it.
    cancel_ = shell::adopt(g_cancellable_new());
    g_bus_get(G_BUS_TYPE_SYSTEM, cancel_.get(), on_bus, this);
  }

  ~GioDesktopWatch() override {
    g_cancellable_cancel(cancel_.get());
    if (bus_ && subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  }

  bool network_available() const override { return available_; }

 private:
  static void on_network(GNetworkMonitor*, gboolean available, gpointer data) noexcept {
    auto* self = static_cast<GioDesktopWatch*>(data);
    // The signal comes for every change of the routes; only a change of
    // the answer is news.
    if (static_cast<bool>(available) == self->available_) return;
    self->available_ = available;
    try {
      if (self->hooks_.network_changed) self->hooks_.network_changed(self->available_);
    } catch (...) {
    }
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) noexcept {
    GError* raw_error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &raw_error);
    const shell::GErrorPtr error(raw_error);
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* self = static_cast<GioDesktopWatch*>(data);
    if (!bus) {
      log_detail("no system bus, so waking from suspend goes unheard");
      return;
    }
    self->bus_ = shell::adopt(bus);
    // Only logind's own name may tell of a wake: the sender is checked by
    // the bus, not taken from the message.
    self->subscription_ = g_dbus_connection_signal_subscribe(
        bus, LOGIND, "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_sleep, self, nullptr);
  }

  static void on_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) noexcept {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean going_to_sleep = TRUE;
    g_variant_get(parameters, "(b)", &going_to_sleep);
    if (going_to_sleep) return;
    auto* self = static_cast<GioDesktopWatch*>(data);
    try {
      if (self->hooks_.woke) self->hooks_.woke();
    } catch (...) {
    }
  }

  Hooks hooks_;
  bool available_ = true;
  shell::SignalConnection network_;
  shell::GObjectPtr<GCancellable> cancel_;
  shell::GObjectPtr<GDBusConnection> bus_;
  guint subscription_ = 0;
};

}  // namespace

std::unique_ptr<DesktopWatch> DesktopWatch::start(Hooks hooks) {
  return std::make_unique<GioDesktopWatch>(std::move(hooks));
}

}  // namespace kr
