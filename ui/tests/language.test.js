// German and English: every text the page translates has its English, and
// the page follows the language WebKit is told to prefer.
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import en from '../src/messages/en.js'
import { chooseLanguage, native, t } from '../src/i18n.js'
import { useRizarozudStore } from '../src/store.js'
import { installFakeBridge, mountApp, silenceConsoleErrors } from './helpers.js'

process.env.TZ = 'Europe/Berlin'

const SRC = join(__dirname, '..', 'src')
const sources = (dir) =>
  readdirSync(dir).flatMap((name) => {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) return sources(path)
    return /\.(js|vue)$/.test(name) ? [[path, readFileSync(path, 'utf8')]] : []
  })

// Every t( call of the page; each must name its German text as one literal
// in single quotes, or this scan (and the catalogue) could not see it.
const CALLS = sources(SRC)
  .filter(([path]) => !path.endsWith('i18n.js'))
  .flatMap(([path, text]) =>
  [...text.matchAll(/\bt\(\s*('(?:[^'\\]|\\.)*')?/g)].map((m) => ({ path, literal: m[1] })),
)
const KEYS = [...new Set(CALLS.filter((c) => c.literal).map((c) => c.literal.slice(1, -1).replace(/\\(.)/g, '$1')))]
const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()

describe('the message catalogue', () => {
  it('is used with literal German texts only', () => {
    expect(KEYS.length).toBeGreaterThan(0)
    expect(CALLS.filter((c) => !c.literal).map((c) => c.path)).toEqual([])
  })

  it('has an English entry with the same placeholders for every text, and none left over', () => {
    for (const key of KEYS) {
      expect(Object.hasOwn(en, key), `no English for ${JSON.stringify(key)}`).toBe(true)
      expect(placeholders(en[key]), key).toEqual(placeholders(key))
    }
    expect(Object.keys(en).filter((key) => !KEYS.includes(key))).toEqual([])
  })

  it.each([
    ['de', '{count} Neustarts', { count: 12345 }, '12.345 Neustarts'],
    ['en', '{count} Neustarts', { count: 12345 }, '12,345 restarts'],
    ['en', 'Text, den es nicht gibt', {}, 'Text, den es nicht gibt'],
    ['de', '{state} – nächster Neustart um {time}', { state: 'X' }, 'X – nächster Neustart um {time}'],
  ])('in %s, %j with %j reads %j', (language, key, values, shown) => {
    chooseLanguage(language)
    expect(t(key, values)).toBe(shown)
    chooseLanguage('de')
  })

  // The native side's German arrives put together from pieces, with names
  // and the system's words between them.
  it.each([
    ['en', 'Verbindungsfehler: Verbindung abgelehnt', 'Connection error: Connection refused'],
    ['en', 'Verbindung zu https://a.test erfolgreich (TLS OK)', 'Connection to https://a.test successful (TLS OK)'],
    ['en', 'Fehler beim Starten des Browsers: No such file or directory', 'Error starting the browser: No such file or directory'],
    ['en', 'Verbindung zu allen Servern fehlgeschlagen', 'Connection to every server failed'],
    ['en', 'Browser lässt sich nicht beenden: firefox', 'The browser will not end: firefox'],
    ['de', 'Verbindungsfehler: Verbindung abgelehnt', 'Verbindungsfehler: Verbindung abgelehnt'],
    ['en', null, null],
  ])('in %s, the native %j reads %j', (language, text, shown) => {
    chooseLanguage(language)
    expect(native(text)).toBe(shown)
    chooseLanguage('de')
  })

  it.each([
    ['en', 'en'],
    ['en-US', 'en'],
    ['EN-gb', 'en'],
    ['de', 'de'],
    ['de-AT', 'de'],
    ['fr', 'de'],
    ['', 'de'],
    [undefined, 'de'],
  ])('WebKit preferring %j gives %s, on <html lang> too', (preferred, language) => {
    expect(chooseLanguage(preferred)).toBe(language)
    expect(document.documentElement.lang).toBe(language)
    chooseLanguage('de')
  })
})

describe('the page in each language', () => {
  let bridge
  let wrapper

  beforeEach(() => {
    bridge = installFakeBridge()
    silenceConsoleErrors()
    bridge.results.get_stats = {
      session_start_time: null,
      total_restarts: 1234,
      total_checks: 56789,
      uptime_seconds: 0,
      history: [{ timestamp: '2024-01-15T10:20:00Z', event: 'restart', details: null }],
    }
  })

  afterEach(() => {
    useRizarozudStore().stopUptimeCounter()
    wrapper.unmount()
    vi.restoreAllMocks()
  })

  const buttons = () =>
    wrapper.findAll('button.btn-success, button.btn-danger, button.btn-secondary').map((b) => b.text())

  it.each([
    [
      'de',
      {
        lang: 'de',
        status: '⏹ Gestoppt',
        buttons: ['Starten', 'Stoppen', 'Test'],
        heading: 'Anmeldedaten',
        placeholder: 'Dein Klivora-Benutzername',
        counters: ['1.234', '56.789'],
        refused: 'Bitte Benutzername und Rizarozud-Code eingeben',
        history: '🔄 Neustart',
        day: 'Letzte 24 Stunden: nicht überwacht',
      },
    ],
    [
      'en',
      {
        lang: 'en',
        status: '⏹ Stopped',
        buttons: ['Start', 'Stop', 'Test'],
        heading: 'Sign-in',
        placeholder: 'Your Klivora user name',
        counters: ['1,234', '56,789'],
        refused: 'Please enter your user name and Rizarozud-Code',
        history: '🔄 Restart',
        day: 'Last 24 hours: not monitored',
      },
    ],
  ])('%s', async (language, shown) => {
    wrapper = await mountApp({ language })
    expect(document.documentElement.lang).toBe(shown.lang)
    expect(wrapper.get('.status-stopped').text()).toBe(shown.status)
    expect(buttons()).toEqual(shown.buttons)
    expect(wrapper.text()).toContain(shown.heading)
    expect(wrapper.get('#username').attributes('placeholder')).toBe(shown.placeholder)
    expect([wrapper.get('[data-test="restarts"]').text(), wrapper.get('[data-test="checks"]').text()]).toEqual(
      shown.counters,
    )
    expect(wrapper.get('[data-test="timeline-day"]').text()).toBe(shown.day)

    // A text the store builds.
    await wrapper.get('button.btn-success').trigger('click')
    expect(wrapper.get('[data-test="error"]').text()).toBe(shown.refused)

    await wrapper.get('[data-test="history-toggle"]').trigger('click')
    expect(wrapper.get('[data-test="history"] .text-gray-600').text()).toBe(shown.history)
  })

  it('shows what the native side says in the language of the page', async () => {
    wrapper = await mountApp({ language: 'en' })
    bridge.fail('test_connection', 'Keine Verbindung zu Klivora möglich - Prüfe Internetverbindung')
    await wrapper.get('button.btn-secondary').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-test="error"]').text()).toBe(
      'Cannot connect to Klivora – check your internet connection',
    )
  })
})
