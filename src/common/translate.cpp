#include "common/translate.hpp"

#include <libintl.h>

#include <clocale>
#include <filesystem>
#include <system_error>

#include "common/paths.hpp"

namespace kr {
namespace {

// Translated by each catalogue into its own language code.
// TRANSLATORS: the two-letter code of this catalogue's language ("en").
constexpr const char* LANGUAGE_MARK = N_("de");

std::filesystem::path catalogue_folder() {
  // A build keeps its catalogues beside bin/; an installed program finds
  // them in the system's folder.
  if (const auto self = running_executable()) {
    const auto beside = self->parent_path().parent_path() / "share" / "locale";
    std::error_code error;
    if (std::filesystem::exists(beside / "de" / "LC_MESSAGES", error)) return beside;
  }
  return KR_LOCALEDIR;
}

}  // namespace

void init_translations() {
  // Only the messages follow the desktop here; GTK takes the rest of the
  // locale when it starts.
  std::setlocale(LC_MESSAGES, "");
  const auto folder = catalogue_folder();
  bindtextdomain(TEXT_DOMAIN, folder.c_str());
  bind_textdomain_codeset(TEXT_DOMAIN, "UTF-8");
}

const char* tr(const char* german) noexcept {
  return dgettext(TEXT_DOMAIN, german);
}

std::string tr(std::string_view german) {
  return tr(std::string(german).c_str());
}

std::string_view ui_language() noexcept {
  return std::string_view(tr(LANGUAGE_MARK)) == "en" ? "en" : "de";
}

}  // namespace kr
