#pragma once

// German is the source of every text the user reads; a message catalogue
// (gettext, domain "klivora-rizarozud") gives the English ones. The
// desktop's language decides, through gettext's own rules (LANGUAGE, then
// LC_ALL, LC_MESSAGES, LANG): German when it is German or has no catalogue.
// Log lines are not translated.
#include <string>
#include <string_view>

// Marks a text for the catalogue where it is defined; tr() translates it
// where it is used.
#define N_(text) text

namespace kr {

inline constexpr const char* TEXT_DOMAIN = "klivora-rizarozud";

// Takes the desktop's locale for messages and finds the catalogues: beside
// the build's executables, else where the program is installed. Once, at
// start, before other threads.
void init_translations();

// The text in the desktop's language; the German text itself without a
// catalogue for it.
const char* tr(const char* german) noexcept;
std::string tr(std::string_view german);

// "en" or "de": the language the catalogue speaks, for the page.
std::string_view ui_language() noexcept;

}  // namespace kr
