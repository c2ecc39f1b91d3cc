import { pageLocale } from './i18n.js'

// Times of day on the page (last check, history entries) read the same everywhere.
export function timeOfDay(date) {
  return date.toLocaleTimeString(pageLocale(), {
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hour12: false,
  })
}

// A moment to come (the next restart) to the minute, as the tray names it.
export function hourMinute(date) {
  return date.toLocaleTimeString(pageLocale(), {
    hour: '2-digit',
    minute: '2-digit',
    hour12: false,
  })
}
