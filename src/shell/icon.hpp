#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <expected>
#include <filesystem>
#include <string>

#include "shell/gobject_ptr.hpp"

namespace kr::shell {

// The size of the embedded image (the build renders it at this size).
inline constexpr int ICON_SIZE = 64;

// The program's image (a blue rounded square with three white stacked
// layers), embedded at build time from the same SVG the icon theme gets. An
// installed program is shown by its icon name; this copy stands in for it
// where no icon theme has it (a build run from its folder).
GObjectPtr<GdkPixbuf> app_icon();

// How the image is drawn: as it is, greyed out, or with a small green or red
// dot in its lower right corner (the tray's states).
enum class IconLook { Plain, Greyed, GreenDot, RedDot };

// Writes the embedded image as a PNG file (for the tray, which takes a file name).
std::expected<void, std::string> write_app_icon_png(const std::filesystem::path& file,
                                                    IconLook look = IconLook::Plain);

// Whether the user's icon theme has an icon of this name (it does once the
// program is installed).
bool icon_theme_has(const char* name);

}  // namespace kr::shell
