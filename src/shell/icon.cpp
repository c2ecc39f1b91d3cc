#include "shell/icon.hpp"

#include <gtk/gtk.h>

#include <string_view>

#include "common/file_io.hpp"

namespace kr::shell {

// Generated from the rendered PNG by kr_embed.
extern const std::string_view APP_ICON_PNG;

GObjectPtr<GdkPixbuf> app_icon() {
  auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return {};
  const auto* data = reinterpret_cast<const guchar*>(APP_ICON_PNG.data());
  if (!gdk_pixbuf_loader_write(loader.get(), data, APP_ICON_PNG.size(), nullptr) ||
      !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    return {};
  }
  return retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

std::expected<void, std::string> write_app_icon_png(const std::filesystem::path& file) {
  return write_file_atomically(file, APP_ICON_PNG, FileMode::KeepExisting);
}

bool icon_theme_has(const char* name) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  return theme != nullptr && gtk_icon_theme_has_icon(theme, name);
}

}  // namespace kr::shell
