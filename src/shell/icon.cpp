#include "shell/icon.hpp"

#include <cairo.h>
#include <gdk/gdk.h>

#include <memory>
#include <numbers>

namespace kr::shell {
namespace {

using SurfacePtr = Owned<cairo_surface_t, cairo_surface_destroy>;

void rounded_square(cairo_t* cr, double x, double y, double size, double radius) {
  const double pi = std::numbers::pi;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + size - radius, y + radius, radius, -pi / 2, 0);
  cairo_arc(cr, x + size - radius, y + size - radius, radius, 0, pi / 2);
  cairo_arc(cr, x + radius, y + size - radius, radius, pi / 2, pi);
  cairo_arc(cr, x + radius, y + radius, radius, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

SurfacePtr draw_icon() {
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, ICON_SIZE, ICON_SIZE));
  Owned<cairo_t, cairo_destroy> cr(cairo_create(surface.get()));
  cairo_t* c = cr.get();

  // #0066CC background.
  rounded_square(c, 2, 2, 60, 14);
  cairo_set_source_rgb(c, 0x00 / 255.0, 0x66 / 255.0, 0xCC / 255.0);
  cairo_fill(c);

  cairo_set_source_rgb(c, 1, 1, 1);
  cairo_set_line_width(c, 4);
  cairo_set_line_cap(c, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(c, CAIRO_LINE_JOIN_ROUND);
  // Top layer: a flat diamond.
  cairo_move_to(c, 32, 13);
  cairo_line_to(c, 51, 23);
  cairo_line_to(c, 32, 33);
  cairo_line_to(c, 13, 23);
  cairo_close_path(c);
  cairo_fill_preserve(c);
  cairo_stroke(c);
  // Two layers below: chevrons.
  for (double y : {33.0, 43.0}) {
    cairo_move_to(c, 13, y);
    cairo_line_to(c, 32, y + 10);
    cairo_line_to(c, 51, y);
    cairo_stroke(c);
  }
  cairo_surface_flush(surface.get());
  return surface;
}

}  // namespace

GObjectPtr<GdkPixbuf> app_icon() {
  const SurfacePtr surface = draw_icon();
  return adopt(gdk_pixbuf_get_from_surface(surface.get(), 0, 0, ICON_SIZE, ICON_SIZE));
}

std::expected<void, std::string> write_app_icon_png(const std::filesystem::path& file) {
  const SurfacePtr surface = draw_icon();
  const cairo_status_t status = cairo_surface_write_to_png(surface.get(), file.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(cairo_status_to_string(status));
  }
  return {};
}

}  // namespace kr::shell
