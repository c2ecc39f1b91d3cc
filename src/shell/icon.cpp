/*
 * Decodes the embedded PNG into a pixbuf and writes it to a file, either byte for byte or in a
 * changed look. The plain look needs no decoding; the others are decoded, drawn, encoded in memory
 * and only then written, so a failure in drawing or encoding leaves the file untouched.
 */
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
  // Closing tells the loader that no more data follows, which is when a truncated image shows up
  // as an error.
  if (!gdk_pixbuf_loader_write(loader.get(), data, APP_ICON_PNG.size(), nullptr) ||
      !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    return {};
  }
  // The loader owns the pixbuf and goes at the end of this function, so the caller needs a
  // reference of its own.
  return retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

namespace {

struct Rgb {
  double red, green, blue;
};

// The dot on a white ring, so it stands out on dark and light panels alike.
GObjectPtr<GdkPixbuf> with_dot(GdkPixbuf* image, Rgb colour) {
  // The width serves for both sides: the image is taken to be square.
  const int size = gdk_pixbuf_get_width(image);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  gdk_cairo_set_source_pixbuf(cr, image, 0, 0);
  cairo_paint(cr);
  const double radius = size * 0.19;
  // The ring's outer edge touches the right and bottom edges: at 64 pixels the radius is 12.16 and
  // the ring 3.2 wide, so the centre lies at 48.64, and 48.64 + 15.36 = 64.
  const double centre = size - radius - size * 0.05;
  cairo_arc(cr, centre, centre, radius + size * 0.05, 0, 2 * G_PI);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill(cr);
  // The smaller disc covers the white one but for its rim; the fill before it has cleared the
  // path, so the two arcs are not joined.
  cairo_arc(cr, centre, centre, radius, 0, 2 * G_PI);
  cairo_set_source_rgb(cr, colour.red, colour.green, colour.blue);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  // Copies the pixels, so the surface can be destroyed right after.
  GObjectPtr<GdkPixbuf> marked = adopt(gdk_pixbuf_get_from_surface(surface, 0, 0, size, size));
  cairo_surface_destroy(surface);
  return marked;
}

}  // namespace

std::expected<void, std::string> write_app_icon_png(const std::filesystem::path& file,
                                                    IconLook look) {
  if (look == IconLook::Plain)
    return write_file_atomically(file, APP_ICON_PNG, FileMode::KeepExisting);
  auto image = app_icon();
  if (!image) return std::unexpected("the embedded image cannot be read");
  GObjectPtr<GdkPixbuf> drawn;
  switch (look) {
    case IconLook::Greyed:
      drawn = adopt(gdk_pixbuf_copy(image.get()));
      // Saturation 0 leaves only the brightness; the copy is both source and target.
      if (drawn) gdk_pixbuf_saturate_and_pixelate(drawn.get(), drawn.get(), 0.0f, FALSE);
      break;
    case IconLook::GreenDot:
      drawn = with_dot(image.get(), {0.16, 0.65, 0.27});
      break;
    case IconLook::RedDot:
      drawn = with_dot(image.get(), {0.86, 0.15, 0.15});
      break;
    case IconLook::Plain:
      break;
  }
  if (!drawn) return std::unexpected("the image cannot be drawn");
  gchar* buffer = nullptr;
  gsize length = 0;
  if (!gdk_pixbuf_save_to_buffer(drawn.get(), &buffer, &length, "png", nullptr, nullptr)) {
    return std::unexpected("the image cannot be encoded");
  }
  // Built with the length, since PNG data contains zero bytes.
  const std::string png(buffer, length);
  g_free(buffer);
  return write_file_atomically(file, png, FileMode::KeepExisting);
}

bool icon_theme_has(const char* name) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  return theme != nullptr && gtk_icon_theme_has_icon(theme, name);
}

}  // namespace kr::shell
