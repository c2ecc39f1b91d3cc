#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <expected>
#include <filesystem>
#include <string>

#include "shell/gobject_ptr.hpp"

namespace kr::shell {

inline constexpr int ICON_SIZE = 64;

// The program's 64×64 RGBA icon: a blue rounded square with three white
// stacked layers, drawn at start-up.
GObjectPtr<GdkPixbuf> app_icon();

// Writes the icon as a PNG file (for the tray, which takes a file name).
std::expected<void, std::string> write_app_icon_png(const std::filesystem::path& file);

}  // namespace kr::shell
