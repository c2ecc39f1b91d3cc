import en from './messages/en.js'
import nativeEn from './messages/native-en.js'

// The page speaks German or English. The native side sets WebKit's preferred
// language to exactly "en" or "de" from the desktop's locale; the page reads
// it once, when it is made. German is the source: every text is written in
// German where it is used, and that text is the key of its English.
const CATALOGUES = { de: null, en }
const LOCALES = { de: 'de-DE', en: 'en-GB' }

let language = 'de'

// "en", "en-US" and the like give English; anything else, German.
export function chooseLanguage(preferred) {
  language = String(preferred ?? '')
    .toLowerCase()
    .startsWith('en')
    ? 'en'
    : 'de'
  document.documentElement.lang = language
  return language
}

export const pageLanguage = () => language

// The locale for dates, times and numbers. English dates and times read as in
// Britain: day before month and the 24-hour clock, as in German.
export const pageLocale = () => LOCALES[language]

export function formatNumber(value) {
  return new Intl.NumberFormat(pageLocale()).format(value)
}

// The text in the page's language, with {name} replaced by values[name];
// numbers get the language's separators. A text without an English entry
// shows in German (the test of the catalogue finds it before a user does).
export function t(text, values = {}) {
  const template = CATALOGUES[language]?.[text] ?? text
  return template.replace(/\{(\w+)\}/g, (whole, name) => {
    if (!(name in values)) return whole
    const value = values[name]
    return typeof value === 'number' ? formatNumber(value) : String(value)
  })
}

// Longest first, so that a piece inside a longer one never cuts it apart.
const NATIVE_PIECES = new RegExp(
  Object.keys(nativeEn)
    .sort((a, b) => b.length - a.length)
    .map((piece) => piece.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'))
    .join('|'),
  'g',
)

// A text of the native side (an error, the connection test's report, a
// history entry's details) in the page's language.
export function native(text) {
  if (language !== 'en' || typeof text !== 'string') return text
  return text.replace(NATIVE_PIECES, (piece) => nativeEn[piece])
}
