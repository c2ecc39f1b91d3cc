#include "program/tray.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "common/version.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/icon.hpp"

namespace kr {
namespace {

using shell::BusWatch;
using shell::SignalConnection;
using shell::SourceId;

// The indicator library's C interface, resolved with dlsym. Enum values are
// those of its public header (category APPLICATION_STATUS, status ACTIVE).
struct IndicatorLibrary {
  using New = GObject* (*)(const char* id, const char* icon_name, int category);
  using SetStatus = void (*)(GObject*, int status);
  using SetMenu = void (*)(GObject*, GtkMenu*);
  using SetTitle = void (*)(GObject*, const char*);
  using SetIconThemePath = void (*)(GObject*, const char*);
  using SetIconFull = void (*)(GObject*, const char*, const char*);
  using SetSecondaryTarget = void (*)(GObject*, GtkWidget*);

  static constexpr int CATEGORY_APPLICATION_STATUS = 0;
  static constexpr int STATUS_ACTIVE = 1;

  void* handle = nullptr;
  New create = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetTitle set_title = nullptr;
  SetIconThemePath set_icon_theme_path = nullptr;
  SetIconFull set_icon_full = nullptr;
  SetSecondaryTarget set_secondary_activate_target = nullptr;

  static std::expected<IndicatorLibrary, std::string> load() {
    IndicatorLibrary lib;
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
      lib.handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (lib.handle) break;
    }
    if (!lib.handle) {
      return std::unexpected(
          "no tray library found: install the package libayatana-appindicator3-1 "
          "(libayatana-appindicator3.so.1)");
    }
    const auto resolve = [&](auto& fn, const char* symbol) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib.handle, symbol));
      return fn != nullptr;
    };
    if (!resolve(lib.create, "app_indicator_new") ||
        !resolve(lib.set_status, "app_indicator_set_status") ||
        !resolve(lib.set_menu, "app_indicator_set_menu") ||
        !resolve(lib.set_title, "app_indicator_set_title") ||
        !resolve(lib.set_icon_theme_path, "app_indicator_set_icon_theme_path") ||
        !resolve(lib.set_icon_full, "app_indicator_set_icon_full")) {
      return std::unexpected("the tray library lacks an expected function");
    }
    resolve(lib.set_secondary_activate_target, "app_indicator_set_secondary_activate_target");
    return lib;
  }
};

constexpr const char* ICON_NAME = "klivora-rizarozud";
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
// The library sometimes never registers its item after start-up; a new
// indicator with a new id does.
constexpr guint REGISTRATION_PATIENCE_MS = 2000;
constexpr int MAX_ATTEMPTS = 6;

struct MenuItem {
  const char* id;
  const char* text;
};
constexpr std::array<MenuItem, 4> MENU = {
    {{"show", "Anzeigen"}, {"start", "Starten"}, {"stop", "Stoppen"}, {"quit", "Beenden"}}};

// "Beenden" ends the program from within the panel's call, whose answer is
// still queued on the bus thread: let it leave before the process.
void flush_and_unref(GDBusConnection* bus) {
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}
using FlushedBus = Owned<GDBusConnection, flush_and_unref>;

// The menu holds the reference sunk at its creation.
void destroy_and_unref(GtkWidget* widget) {
  gtk_widget_destroy(widget);
  g_object_unref(widget);
}
using MenuPtr = Owned<GtkWidget, destroy_and_unref>;

// A private directory, removed with its content when its owner ends.
struct RemoveTree {
  void operator()(const std::filesystem::path* dir) const noexcept {
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
    delete dir;
  }
};
using PrivateDir = std::unique_ptr<const std::filesystem::path, RemoveTree>;

// Members end in reverse order: the timer and the watch first, then the bus
// (flushed), the indicator, the menu and last the icon's directory.
class IndicatorTray final : public Tray {
 public:
  IndicatorTray(IndicatorLibrary lib, TrayActions actions)
      : lib_(lib), actions_(std::move(actions)) {}

  std::expected<void, std::string> build() {
    if (auto dir = write_icon(); !dir) return std::unexpected(dir.error());
    GtkWidget* menu = gtk_menu_new();
    menu_.reset(GTK_WIDGET(g_object_ref_sink(menu)));
    for (const auto& item : MENU) {
      GtkWidget* widget = gtk_menu_item_new_with_label(item.text);
      g_object_set_data(G_OBJECT(widget), "kr-item-id", const_cast<char*>(item.id));
      g_signal_connect(widget, "activate", G_CALLBACK(on_item), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
      if (std::string_view(item.id) == "show") show_item_ = widget;
    }
    gtk_widget_show_all(menu);
    new_indicator();
    if (!indicator_) return std::unexpected("the tray icon could not be created");
    // Whether a desktop panel (StatusNotifierWatcher) is present decides
    // whether a missing registration is a fault to recover from.
    watch_ =
        BusWatch(g_bus_watch_name(G_BUS_TYPE_SESSION, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                  on_watcher_appeared, on_watcher_vanished, this, nullptr));
    return {};
  }

 private:
  std::expected<void, std::string> write_icon() {
    const char* runtime = g_get_user_runtime_dir();
    std::string pattern =
        std::string(runtime && *runtime ? runtime : g_get_tmp_dir()) + "/klivora-rizarozud-XXXXXX";
    if (!g_mkdtemp_full(pattern.data(), 0700)) {
      pattern = std::string(g_get_tmp_dir()) + "/klivora-rizarozud-XXXXXX";
      if (!g_mkdtemp_full(pattern.data(), 0700)) {
        return std::unexpected("no private directory for the tray icon");
      }
    }
    icon_dir_ = PrivateDir(new std::filesystem::path(pattern));
    if (auto written = shell::write_app_icon_png(*icon_dir_ / (std::string(ICON_NAME) + ".png"));
        !written) {
      return std::unexpected("the tray icon could not be written: " + written.error());
    }
    return {};
  }

  void new_indicator() {
    connection_changed_.disconnect();
    indicator_.reset();
    connected_ = false;
    ++attempts_;
    const std::string id = attempts_ == 1 ? std::string("klivora-rizarozud")
                                          : "klivora-rizarozud-" + std::to_string(attempts_);
    GObject* indicator =
        lib_.create(id.c_str(), ICON_NAME, IndicatorLibrary::CATEGORY_APPLICATION_STATUS);
    if (!indicator) return;
    indicator_ = shell::adopt(indicator);
    connection_changed_ = SignalConnection(
        indicator,
        g_signal_connect(indicator, "connection-changed", G_CALLBACK(on_connection_changed), this));
    lib_.set_icon_theme_path(indicator, icon_dir_->c_str());
    lib_.set_icon_full(indicator, ICON_NAME, PRODUCT_NAME);
    lib_.set_title(indicator, PRODUCT_NAME);
    lib_.set_menu(indicator, GTK_MENU(menu_.get()));
    if (lib_.set_secondary_activate_target && show_item_) {
      lib_.set_secondary_activate_target(indicator, show_item_);
    }
    lib_.set_status(indicator, IndicatorLibrary::STATUS_ACTIVE);
  }

  void arm_check() {
    check_timer_ = SourceId(g_timeout_add(REGISTRATION_PATIENCE_MS, on_check, this));
  }

  static void on_item(GtkMenuItem* item, gpointer data) noexcept {
    auto* self = static_cast<IndicatorTray*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kr-item-id"));
    if (id) run_tray_item(self->actions_, id);
  }

  static void on_connection_changed(GObject*, gboolean connected, gpointer data) noexcept {
    static_cast<IndicatorTray*>(data)->connected_ = connected;
  }

  static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*,
                                  gpointer data) noexcept {
    auto* self = static_cast<IndicatorTray*>(data);
    if (!self->bus_ && bus) self->bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
    self->watcher_present_ = true;
    self->arm_check();
  }

  static void on_watcher_vanished(GDBusConnection* bus, const gchar*, gpointer data) noexcept {
    auto* self = static_cast<IndicatorTray*>(data);
    if (!self->bus_ && bus) self->bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
    self->watcher_present_ = false;
    self->check_timer_.reset();
  }

  static gboolean on_check(gpointer data) noexcept {
    auto* self = static_cast<IndicatorTray*>(data);
    self->check_timer_.release();  // this source ends by returning G_SOURCE_REMOVE
    if (self->connected_ || !self->watcher_present_ || self->attempts_ >= MAX_ATTEMPTS) {
      return G_SOURCE_REMOVE;
    }
    self->new_indicator();
    self->arm_check();
    return G_SOURCE_REMOVE;
  }

  IndicatorLibrary lib_;  // stays loaded: GTK may still hold its types
  TrayActions actions_;
  PrivateDir icon_dir_;
  MenuPtr menu_;
  GtkWidget* show_item_ = nullptr;  // owned by the menu
  shell::GObjectPtr<GObject> indicator_;
  SignalConnection connection_changed_;
  FlushedBus bus_;
  BusWatch watch_;
  SourceId check_timer_;
  bool connected_ = false;
  bool watcher_present_ = false;
  int attempts_ = 0;
};

}  // namespace

void run_tray_item(const TrayActions& actions, std::string_view id) noexcept {
  try {
    const std::function<void()>* action = nullptr;
    if (id == "show") action = &actions.show;
    if (id == "start") action = &actions.start;
    if (id == "stop") action = &actions.stop;
    if (id == "quit") action = &actions.quit;
    if (action && *action) (*action)();
  } catch (...) {
    // Showing, emitting and quitting report nothing; a failure is ignored.
  }
}

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(TrayActions actions) {
  auto lib = IndicatorLibrary::load();
  if (!lib) return std::unexpected(lib.error());
  auto tray = std::make_unique<IndicatorTray>(*lib, std::move(actions));
  if (auto built = tray->build(); !built) return std::unexpected(built.error());
  return tray;
}

}  // namespace kr
