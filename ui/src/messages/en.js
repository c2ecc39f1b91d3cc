// The page in English. Each key is the German text exactly as the page
// writes it; {name} stands for a value put in, and stays in the English.
export default {
  // Status card
  Status: 'Status',
  Monitoring: 'Monitoring',
  Zustand: 'State',
  Verbindung: 'Connection',
  'Letzte Prüfung': 'Last check',
  'Surfbar Frames': 'Surfbar frames',
  '▶ Läuft': '▶ Running',
  '⏳ Prüfe...': '⏳ Checking…',
  '⏹ Gestoppt': '⏹ Stopped',
  'Teste...': 'Testing…',
  'Verbindung: OK': 'Connection: OK',
  'Verbindung: Fehler': 'Connection: failed',
  'Erste Prüfung läuft': 'First check under way',
  Läuft: 'Running',
  'Neu gestartet – wartet auf die Surfbar': 'Restarted – waiting for the Surfbar',
  'Surfbar kommt nicht zurück': 'Surfbar is not coming back',
  'Code abgelehnt – Zugangsdaten prüfen': 'Code refused – check your credentials',
  'Dienst nicht erreichbar': 'Service unreachable',
  'Offline – wartet auf das Netzwerk': 'Offline – waiting for the network',
  '{state} – nächster Neustart um {time}': '{state} – next restart at {time}',
  'Timeout - Browser wird neu gestartet': 'Timeout – restarting the browser',
  'Bitte Benutzername und Rizarozud-Code eingeben': 'Please enter your user name and Rizarozud-Code',
  'Bitte Pfad zur Browser-EXE eingeben': 'Please enter the path to the browser program',
  'Benutzername und Rizarozud-Code erforderlich': 'User name and Rizarozud-Code required',

  // Buttons
  Starten: 'Start',
  Stoppen: 'Stop',
  Test: 'Test',

  // Credentials and settings
  Anmeldedaten: 'Sign-in',
  Benutzername: 'User name',
  'Dein Klivora-Benutzername': 'Your Klivora user name',
  'Rizarozud-Code': 'Rizarozud-Code',
  'Dein Rizarozud-Code': 'Your Rizarozud-Code',
  Browser: 'Browser',
  'Eigener Pfad...': 'Own path…',
  'Browser-Pfad': 'Browser path',
  'Pfad zur Browser-EXE': 'Path to the browser program',
  'Surfbar in eigenem Browserprofil öffnen (andere Browserfenster bleiben offen)':
    'Open the Surfbar in its own browser profile (other browser windows stay open)',
  'Beim ersten Start dieses Profils musst du dich eventuell bei Klivora anmelden.':
    'The first time this profile starts, you may have to sign in to Klivora.',
  'Beim Systemstart automatisch starten': 'Start automatically at login',
  'Überwachung beim Programmstart automatisch starten': 'Start monitoring when the program starts',
  'Bei Problemen benachrichtigen': 'Notify me of problems',

  // Statistics and history
  Statistiken: 'Statistics',
  Zurücksetzen: 'Reset',
  'Zähler, Verlauf und Rückblick löschen?': 'Delete the counters, history and recent activity?',

  'Ja, zurücksetzen': 'Yes, reset',
  Abbrechen: 'Cancel',
  Laufzeit: 'Uptime',
  Neustarts: 'Restarts',
  Prüfungen: 'Checks',
  'Verlauf anzeigen': 'Show history',
  'Verlauf ausblenden': 'Hide history',
  'Nur die letzten 10': 'Only the last 10',
  'Alle {count} anzeigen': 'Show all {count}',
  'Starte das Monitoring, um Statistiken zu sammeln': 'Start monitoring to collect statistics',
  '▶ Gestartet': '▶ Started',
  '🔄 Neustart': '🔄 Restart',
  '✓ Geprüft': '✓ Checked',
  '⚠ Fehler': '⚠ Error',

  // Recent activity (the last 24 hours and 7 days)
  Rückblick: 'Recent activity',
  'Letzte 24 Stunden': 'Last 24 hours',
  'Letzte 7 Tage': 'Last 7 days',
  'Letzte 24 Stunden, eine Zelle je Stunde': 'Last 24 hours, one cell per hour',
  'Letzte 7 Tage, ein Balken je Tag': 'Last 7 days, one bar per day',
  'Zeige auf eine Zelle für ihre Zahlen.': 'Point at a cell for its figures.',
  'Rückblick in Zahlen': 'Recent activity in figures',
  Zeitraum: 'Period',
  Zahlen: 'Figures',
  '{label}: nicht überwacht': '{label}: not monitored',
  '{label}: {ran} % gelaufen, {restarts}, {disturbed} Min. Störung':
    '{label}: {ran}% running, {restarts}, {disturbed} min. disrupted',
  '{count} Neustart': '{count} restart',
  '{count} Neustarts': '{count} restarts',
  'nicht überwacht': 'not monitored',
  lief: 'ran',
  'mit Neustarts': 'with restarts',
  'mit Störungen': 'with failures',
  '{minutes} Min. überwacht, {checks} Prüfungen, {running} ohne Timeout, {failed} fehlgeschlagen, {restarts} Neustarts':
    '{minutes} min. monitored, {checks} checks, {running} without timeout, {failed} failed, {restarts} restarts',
}
