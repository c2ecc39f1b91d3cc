#include "program/tray.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "common/translate.hpp"
#include "common/version.hpp"
#include "program/diagnostics.hpp"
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

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
// The library sometimes never registers its item after start-up; a new
// indicator with a new id does.
constexpr guint REGISTRATION_PATIENCE_MS = 2000;
constexpr int MAX_ATTEMPTS = 6;
// How long a start waits for a desktop panel to take the icon.
constexpr guint HOST_PATIENCE_MS = 5000;

// One image for each state, written at start-up: the program's image greyed
// while stopped, with a green dot while running, a red one on a problem.
struct StateIcon {
  TrayState state;
  const char* name;
  shell::IconLook look;
  const char* description;
};
constexpr std::array<StateIcon, 3> STATE_ICONS = {{
    {TrayState::Stopped, "klivora-rizarozud-stopped", shell::IconLook::Greyed,
     N_("Klivora Rizarozud: gestoppt")},
    {TrayState::Running, "klivora-rizarozud-running", shell::IconLook::GreenDot,
     N_("Klivora Rizarozud: läuft")},
    {TrayState::Problem, "klivora-rizarozud-problem", shell::IconLook::RedDot,
     N_("Klivora Rizarozud: Problem")},
}};

const StateIcon& icon_for(TrayState state) {
  for (const auto& icon : STATE_ICONS) {
    if (icon.state == state) return icon;
  }
  return STATE_ICONS[0];
}

struct MenuItem {
  const char* id;
  const char* text;
};
constexpr std::array<MenuItem, 4> MENU = {{{"show", N_("Anzeigen")},
                                           {"start", N_("Starten")},
                                           {"stop", N_("Stoppen")},
                                           {"quit", N_("Beenden")}}};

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
    if (auto written = write_icons(); !written) return std::unexpected(written.error());
    GtkWidget* menu = gtk_menu_new();
    menu_.reset(GTK_WIDGET(g_object_ref_sink(menu)));
    // The state at a glance, above what can be done about it.
    status_item_ = gtk_menu_item_new_with_label(status_line_.c_str());
    gtk_widget_set_sensitive(status_item_, FALSE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), status_item_);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    for (const auto& item : MENU) {
      GtkWidget* widget = gtk_menu_item_new_with_label(tr(item.text));
      g_object_set_data(G_OBJECT(widget), "kr-item-id", const_cast<char*>(item.id));
      g_signal_connect(widget, "activate", G_CALLBACK(on_item), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
      const std::string_view id = item.id;
      if (id == "show") show_item_ = widget;
      if (id == "start") start_item_ = widget;
      if (id == "stop") stop_item_ = widget;
    }
    gtk_widget_set_sensitive(stop_item_, FALSE);
    gtk_widget_show_all(menu);
    // The indicator exists only while a desktop panel (StatusNotifierWatcher)
    // is there to take it. Without one the library falls back to a
    // GtkStatusIcon, and that fallback reads past the end of the icon
    // theme's search-path array; a panel that comes later gets a new one.
    watch_ =
        BusWatch(g_bus_watch_name(G_BUS_TYPE_SESSION, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                  on_watcher_appeared, on_watcher_vanished, this, nullptr));
    host_timer_ = SourceId(g_timeout_add(HOST_PATIENCE_MS, on_host_deadline, this));
    return {};
  }

  void show_state(TrayState state, std::string_view summary, std::string_view status_line,
                  bool running) override {
    state_ = state;
    status_line_ = status_line;
    if (status_item_) {
      gtk_menu_item_set_label(GTK_MENU_ITEM(status_item_), status_line_.c_str());
      gtk_widget_set_sensitive(start_item_, !running);
      gtk_widget_set_sensitive(stop_item_, running);
    }
    // Panels show the title as the icon's tooltip: the name and the state.
    title_ = std::string(PRODUCT_NAME) + " – " + std::string(summary);
    if (!indicator_) return;
    const auto& icon = icon_for(state);
    lib_.set_icon_full(indicator_.get(), icon.name, tr(icon.description));
    lib_.set_title(indicator_.get(), title_.c_str());
  }

 private:
  std::expected<void, std::string> write_icons() {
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
    for (const auto& icon : STATE_ICONS) {
      const auto file = *icon_dir_ / (std::string(icon.name) + ".png");
      if (auto written = shell::write_app_icon_png(file, icon.look); !written) {
        return std::unexpected("the tray icon could not be written: " + written.error());
      }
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
    const auto& icon = icon_for(state_);
    GObject* indicator =
        lib_.create(id.c_str(), icon.name, IndicatorLibrary::CATEGORY_APPLICATION_STATUS);
    if (!indicator) {
      log_failure("the tray icon could not be created");
      return;
    }
    indicator_ = shell::adopt(indicator);
    connection_changed_ = SignalConnection(
        indicator,
        g_signal_connect(indicator, "connection-changed", G_CALLBACK(on_connection_changed), this));
    lib_.set_icon_theme_path(indicator, icon_dir_->c_str());
    lib_.set_icon_full(indicator, icon.name, tr(icon.description));
    lib_.set_title(indicator, title_.c_str());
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
    auto* self = static_cast<IndicatorTray*>(data);
    self->connected_ = connected;
    if (connected) self->reached_ = true;
  }

  static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*,
                                  gpointer data) noexcept {
    auto* self = static_cast<IndicatorTray*>(data);
    if (!self->bus_ && bus) self->bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
    self->watcher_present_ = true;
    if (!self->indicator_) self->new_indicator();
    self->arm_check();
  }

  static void on_watcher_vanished(GDBusConnection* bus, const gchar*, gpointer data) noexcept {
    auto* self = static_cast<IndicatorTray*>(data);
    if (!self->bus_ && bus) self->bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
    self->watcher_present_ = false;
    self->check_timer_.reset();
    // Gone before the library's own fallback timer would run.
    if (self->indicator_) log_failure("the desktop panel that held the tray icon has gone");
    self->connection_changed_.disconnect();
    self->indicator_.reset();
    self->connected_ = false;
    self->attempts_ = 0;
  }

  static gboolean on_host_deadline(gpointer data) noexcept {
    auto* self = static_cast<IndicatorTray*>(data);
    self->host_timer_.release();  // this source ends by returning G_SOURCE_REMOVE
    if (self->reached_) return G_SOURCE_REMOVE;
    log_failure(self->watcher_present_
                    ? "the desktop panel did not take the tray icon; showing the window"
                    : "no desktop panel (StatusNotifierWatcher) for the tray icon; showing the "
                      "window");
    if (self->actions_.unreachable) {
      try {
        self->actions_.unreachable();
      } catch (...) {
      }
    }
    return G_SOURCE_REMOVE;
  }

  static gboolean on_check(gpointer data) noexcept {
    auto* self = static_cast<IndicatorTray*>(data);
    self->check_timer_.release();  // this source ends by returning G_SOURCE_REMOVE
    if (self->connected_ || !self->watcher_present_) return G_SOURCE_REMOVE;
    if (self->attempts_ >= MAX_ATTEMPTS) {
      log_failure("the tray icon could not be registered with the desktop panel");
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
  GtkWidget* show_item_ = nullptr;  // these four owned by the menu
  GtkWidget* start_item_ = nullptr;
  GtkWidget* stop_item_ = nullptr;
  GtkWidget* status_item_ = nullptr;
  shell::GObjectPtr<GObject> indicator_;
  SignalConnection connection_changed_;
  FlushedBus bus_;
  BusWatch watch_;
  SourceId check_timer_;
  SourceId host_timer_;
  TrayState state_ = TrayState::Stopped;
  std::string title_ = PRODUCT_NAME;
  std::string status_line_ = tr("Gestoppt");
  bool connected_ = false;
  bool reached_ = false;  // a panel has taken the icon once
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
