#include "program/notifier.hpp"

#include <gio/gio.h>

#include "common/version.hpp"

namespace kr {

void send_notice(const Notice& notice) noexcept {
  // The process's shared session connection, which the tray uses as well;
  // it is flushed when the tray ends, so a notice sent just before quitting
  // still leaves.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(APP_ID));
  // No answer is awaited: a missing service is an error nobody needs to hear
  // of. A desktop whose service starts on demand gets it started.
  const char* const no_actions[] = {nullptr};
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susss^asa{sv}i)", PRODUCT_NAME, 0u, APP_ID, notice.summary.c_str(),
                    notice.body.c_str(), no_actions, &hints, -1),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  g_object_unref(bus);
}

}  // namespace kr
