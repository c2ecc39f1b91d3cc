#include "program/diagnostics.hpp"

#include <glib.h>

namespace kr {
namespace {

void log_at(GLogLevelFlags level, std::string_view text) noexcept {
  g_log_structured(G_LOG_DOMAIN, level, "MESSAGE", "%.*s", static_cast<int>(text.size()),
                   text.data());
}

}  // namespace

void log_failure(std::string_view text) noexcept {
  log_at(G_LOG_LEVEL_WARNING, text);
}

// GLib's default writer drops info and debug lines unless G_MESSAGES_DEBUG
// names the domain; a detail the user asked for is a message, always written.
void log_detail(std::string_view text) noexcept {
  log_at(G_LOG_LEVEL_MESSAGE, text);
}

}  // namespace kr
