#include "program/command_line.hpp"

#include "common/fill.hpp"
#include "common/text.hpp"
#include "common/translate.hpp"
#include "common/version.hpp"
#include "config/config.hpp"
#include "stats/stats.hpp"

namespace kr {

std::expected<Command, std::string> read_command_line(std::span<const char* const> args) {
  RunOptions run;
  for (const char* raw : args) {
    const std::string_view arg = raw;
    if (arg == "--help" || arg == "-h") return ShowHelp{};
    if (arg == "--version") return ShowVersion{};
    if (arg == "--minimized") {
      run.minimized = true;
    } else if (arg == "--automation") {
      run.automation = true;
    } else if (arg == "--verbose") {
      run.verbose = true;
    } else if (arg == "--start" || arg == "--stop") {
      const auto order = arg == "--start" ? MonitoringOrder::Start : MonitoringOrder::Stop;
      if (run.order != MonitoringOrder::None && run.order != order)
        return std::unexpected(std::string("--start and --stop exclude each other"));
      run.order = order;
    } else {
      return std::unexpected(
          fill(arg.starts_with('-') ? "unknown option '{}'" : "unexpected argument '{}'", {arg}));
    }
  }
  return run;
}

std::string usage_line() {
  return fill(
      "Usage: {} [--minimized] [--start | --stop] [--verbose] [--automation] [--help] "
      "[--version]",
      {PROGRAM_NAME});
}

// Laid out for help2man, which makes the manual page from it: sections end
// in ':', an entry's text follows two spaces or starts a line indented by 20.
// The usage line stays as it is in every language (help2man looks for it).
std::string help_text(const ServiceDefaults& defaults) {
  constexpr const char* TEXT =
      N_("Hält eine Klivora-Surfbar unbeaufsichtigt am Laufen. Alle 60 Sekunden fragt\n"
         "das Programm den Neustart-Dienst von Klivora, ob die Zeit der Surfbar\n"
         "abgelaufen ist; wenn ja, beendet es den gewählten Browser und startet ihn\n"
         "wieder mit der Adresse der Surfbar. Es lebt im Infobereich der Leiste; sein\n"
         "Fenster zeigt die Einstellungen, den Zustand und die Statistik. Je\n"
         "Home-Verzeichnis läuft es einmal: ein zweiter Start zeigt das Fenster des\n"
         "ersten.\n"
         "\n"
         "Optionen:\n"
         "  --minimized         versteckt im Infobereich starten (so startet es der\n"
         "                      Autostart-Eintrag)\n"
         "  --start             die Überwachung starten: im laufenden Programm, oder in\n"
         "                      diesem, wenn noch keines läuft\n"
         "  --stop              die Überwachung im laufenden Programm stoppen (ohne\n"
         "                      laufendes Programm gibt es nichts zu tun)\n"
         "  --verbose           für jede Prüfung eine Zeile ins Protokoll schreiben,\n"
         "                      nicht nur für Fehler\n"
         "  --automation        das Fenster für WebKitWebDriver freigeben (für die\n"
         "                      Tests)\n"
         "  -h, --help          diese Hilfe zeigen und beenden\n"
         "  --version           die Version zeigen und beenden\n"
         "\n"
         "Dateien:\n"
         "  ~/{}\n"
         "                      die Einstellungen: Benutzername, Rizarozud-Code und\n"
         "                      Browser (nur für den Benutzer lesbar)\n"
         "  ~/{}\n"
         "                      die Statistik und die letzten 100 Ereignisse\n"
         "  $XDG_CONFIG_HOME/autostart/{}.desktop\n"
         "                      der Autostart-Eintrag, vorhanden solange im Fenster\n"
         "                      der Start bei der Anmeldung gewählt ist\n"
         "                      (XDG_CONFIG_HOME: ~/.config, wenn nicht gesetzt oder\n"
         "                      kein absoluter Pfad)\n"
         "  $XDG_STATE_HOME/klivora-rizarozud/timeline.json\n"
         "                      die letzten 30 Tage, Stunde für Stunde\n"
         "                      (XDG_STATE_HOME: ~/.local/state, wenn nicht gesetzt\n"
         "                      oder kein absoluter Pfad)\n"
         "  $XDG_DATA_HOME/klivora-rizarozud/profiles/<browser>/\n"
         "                      das eigene Browserprofil der Surfbar, wenn sie in\n"
         "                      einem eigenen öffnen soll (XDG_DATA_HOME:\n"
         "                      ~/.local/share, ebenso)\n"
         "\n"
         "Umgebung:\n"
         "  HOME                das Home-Verzeichnis mit diesen Dateien\n"
         "  KLIVORA_BASE_URL    die Adresse des Dienstes (Vorgabe: {})\n"
         "  KLIVORA_FALLBACK_BASE_URL\n"
         "                      die Adresse, die versucht wird, wenn die erste nicht\n"
         "                      erreichbar ist (Vorgabe: {})\n"
         "  SSL_CERT_FILE       ein PEM-Bündel der Zertifizierungsstellen, denen\n"
         "                      vertraut wird (Vorgabe: die des Systems)\n"
         "  PATH                wo Browser, pkill und xdg-open gesucht werden\n"
         "  LANGUAGE, LC_ALL, LC_MESSAGES, LANG\n"
         "                      die Sprache: Englisch, wenn sie Englisch verlangen,\n"
         "                      sonst Deutsch\n"
         "  KLIVORA_CHECK_INTERVAL\n"
         "                      Sekunden zwischen den Prüfungen statt 60, nur mit\n"
         "                      --automation beachtet (für die Tests und die Demo)\n"
         "  KLIVORA_REQUEST_TIMEOUT\n"
         "                      Sekunden, die jede Anfrage an den Dienst dauern darf,\n"
         "                      statt 30, nur mit --automation beachtet (für die Tests)\n"
         "  KLIVORA_RELEASE_AFTER\n"
         "                      Sekunden, die das Fenster versteckt bleibt, bevor\n"
         "                      sein Prozess endet (Vorgabe 60; off behält es)\n"
         "\n"
         "Diagnose:\n"
         "  Fehler, die das Fenster nicht zeigt (Prüfungen, Beenden und Starten des\n"
         "  Browsers, Schreiben der Statistik, unlesbare Dateien beim Start, der\n"
         "  Infobereich), protokolliert GLib mit der Log-Domain {}: ins Journal, wenn\n"
         "  die Arbeitsumgebung das Programm gestartet hat, sonst auf die\n"
         "  Standardfehlerausgabe. Eine Logdatei gibt es nicht.\n");
  return usage_line() + "\n" +
         fill(tr(TEXT), {config::CONFIG_FILE_NAME, stats::STATS_FILE_NAME, PRODUCT_NAME,
                         defaults.base_url, defaults.fallback_base_url, PROGRAM_NAME});
}

std::optional<std::chrono::seconds> automation_seconds(const char* value) {
  if (value == nullptr) return std::nullopt;
  const auto interval = whole_seconds(value, std::chrono::hours(1));
  if (!interval || *interval < std::chrono::seconds(1)) return std::nullopt;
  return interval;
}

std::string version_text() {
  return fill("{} {}\n", {PROGRAM_NAME, PRODUCT_VERSION});
}

}  // namespace kr
