import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { useRizarozudStore } from '../src/store.js'
import { CONNECTION_OK, idleMonitorStatus, installFakeBridge, mountApp, silenceConsoleErrors } from './helpers.js'

// History times are local times of day; pin the zone so the expected texts hold anywhere.
process.env.TZ = 'Europe/Berlin'

let bridge
let wrapper
let store

beforeEach(async () => {
  bridge = installFakeBridge()
  silenceConsoleErrors()
  wrapper = await mountApp()
  store = useRizarozudStore()
})

afterEach(() => {
  store.stopUptimeCounter()
  wrapper.unmount()
  vi.restoreAllMocks()
})

const button = (text) => wrapper.findAll('button').find((b) => b.text().includes(text))
const formControls = () => ['#username', '#code', '#browser', '#ownBrowserProfile'].map((id) => wrapper.get(id))
const spinnerIn = (text) => button(text).find('.animate-spin').exists()

describe('controls', () => {
  it.each([
    ['idle', {}, { form: false, start: false, stop: true, test: false }],
    ['running', { status: 'running' }, { form: true, start: true, stop: false, test: false }],
    ['starting', { isLoading: true }, { form: false, start: true, stop: true, test: false }],
    ['testing', { isTesting: true }, { form: false, start: false, stop: true, test: true }],
  ])('enabled states while %s', async (_, state, disabled) => {
    store.$patch({ browser: 'custom', ...state })
    await flushPromises()
    for (const control of [...formControls(), wrapper.get('#customPath')]) {
      expect(control.element.disabled).toBe(disabled.form)
    }
    expect(wrapper.get('#autostart').element.disabled).toBe(false)
    expect(button('Starten').element.disabled).toBe(disabled.start)
    expect(button('Stoppen').element.disabled).toBe(disabled.stop)
    expect(button('Test').element.disabled).toBe(disabled.test)
    expect(spinnerIn('Starten')).toBe(!!state.isLoading)
    expect(spinnerIn('Test')).toBe(!!state.isTesting)
  })

  it('shows the start spinner only for a start that passed its input checks', async () => {
    await button('Starten').trigger('click')
    expect(spinnerIn('Starten')).toBe(false)
    expect(wrapper.get('.bg-danger-50').text()).toBe('Bitte Benutzername und Rizarozud-Code eingeben')

    await wrapper.get('#username').setValue('alice')
    await wrapper.get('#code').setValue('geheim')
    const check = bridge.hold('check_status')
    await button('Starten').trigger('click')
    await flushPromises()
    expect(spinnerIn('Starten')).toBe(true)
    expect(wrapper.find('.bg-danger-50').exists()).toBe(false)

    check.resolve(bridge.results.check_status)
    await flushPromises()
    expect(spinnerIn('Starten')).toBe(false)
    expect(button('Starten').element.disabled).toBe(true)
    expect(wrapper.get('.status-running').text()).toBe('▶ Läuft')
  })

  it('shows the custom path field only for the custom browser and keeps its value', async () => {
    expect(wrapper.find('#customPath').exists()).toBe(false)
    await wrapper.get('#browser').setValue('custom')
    await wrapper.get('#customPath').setValue('/opt/own browser ')
    await wrapper.get('#browser').setValue('chrome')
    expect(wrapper.find('#customPath').exists()).toBe(false)
    expect(store.customPath).toBe('/opt/own browser ')
    await wrapper.get('#browser').setValue('custom')
    expect(wrapper.get('#customPath').element.value).toBe('/opt/own browser ')
  })
})

describe('status card', () => {
  const connection = () => wrapper.get('[data-test="connection"]')
  const frames = () => wrapper.get('[data-test="frames"]')
  const COLOURS = ['text-success', 'text-danger', 'text-gray-500']
  const colourOf = (el) => COLOURS.filter((c) => el.classes().includes(c))

  it('shows dashes before the first check', () => {
    expect(wrapper.get('.status-stopped').text()).toBe('⏹ Gestoppt')
    expect(connection().text()).toBe('-')
    expect(wrapper.get('[data-test="last-check"]').text()).toBe('-')
    expect(wrapper.get('[data-test="last-check"]').classes()).toContain('text-gray-800')
    expect(frames().text()).toBe('-')
    expect(colourOf(frames())).toEqual(['text-gray-500'])
  })

  it.each([
    [null, null, '-', ['text-gray-500']],
    ['ok', null, 'Verbindung: OK', ['text-success']],
    ['ok', CONNECTION_OK, CONNECTION_OK, ['text-success']],
    // The colour follows the state, not words in the native side's text.
    ['ok', 'Verbindung zu www.klivora.de erfolgreich', 'Verbindung zu www.klivora.de erfolgreich', ['text-success']],
    ['error', null, 'Verbindung: Fehler', ['text-danger']],
    ['testing', null, 'Teste...', []],
  ])('connection %j with report %j', async (state, report, shown, colour) => {
    store.showConnection(state, report)
    await flushPromises()
    expect(connection().text()).toBe(shown)
    expect(colourOf(connection())).toEqual(colour)
  })

  const REFUSED = 'Zugriff verweigert (403) - Benutzername oder Rizarozud-Code falsch'
  const TYPED = { username: 'alice', rizarozudCode: 'geheim' }

  it.each([
    ['without credentials', {}, null, CONNECTION_OK, null],
    ['with accepted credentials', TYPED, null, `${CONNECTION_OK} · Frames: 5`, null],
    ['with a refused code', TYPED, REFUSED, CONNECTION_OK, REFUSED],
  ])('Test %s: the connection line and the check beside it', async (_, typed, refusal, line, beside) => {
    store.$patch(typed)
    if (refusal) bridge.fail('check_status', refusal)
    await button('Test').trigger('click')
    await flushPromises()
    expect(connection().text()).toBe(line)
    expect(colourOf(connection())).toEqual(['text-success'])
    const check = wrapper.find('[data-test="connection-check"]')
    expect(check.exists() && check.text()).toBe(beside ?? false)
    if (beside) expect(colourOf(check)).toEqual(['text-danger'])
    expect(wrapper.find('[data-test="error"]').exists()).toBe(false)
  })

  it.each([
    [0, '0', []],
    [12, '12', ['text-success']],
  ])('frame count %i', async (count, shown, colour) => {
    store.lastResponse = { ...bridge.results.check_status, frames: count }
    await flushPromises()
    expect(frames().text()).toBe(shown)
    expect(colourOf(frames())).toEqual(colour)
  })

  it('warns about a reached timeout until another answer replaces it', async () => {
    expect(wrapper.find('.bg-warning-50').exists()).toBe(false)
    store.lastResponse = { ...bridge.results.check_status, timeout_reached: true }
    await flushPromises()
    expect(wrapper.get('.bg-warning-50').text()).toBe('Timeout - Browser wird neu gestartet')
    store.lastResponse = { ...bridge.results.check_status, timeout_reached: false }
    await flushPromises()
    expect(wrapper.find('.bg-warning-50').exists()).toBe(false)
  })

  it.each([
    [null, false],
    ['', false],
    ['Fehler beim Speichern: Datenträger voll', true],
  ])('error %j shown: %s', async (error, shown) => {
    store.error = error
    await flushPromises()
    const box = wrapper.find('.bg-danger-50')
    expect(box.exists()).toBe(shown)
    if (shown) expect(box.text()).toBe(error)
  })
})

describe('monitor state row', () => {
  const row = () => wrapper.find('[data-test="state"]')
  const COLOURS = ['text-primary', 'text-success', 'text-warning-600', 'text-danger']
  const report = (fields) => bridge.emit('monitor-changed', { ...idleMonitorStatus(), is_running: true, ...fields })
  const NOT_BACK = 'Surfbar kommt nicht zurück'

  it.each([
    [{ state: 'checking' }, 'checking', 'Erste Prüfung läuft', 'text-primary'],
    [{ state: 'running' }, 'running', 'Läuft', 'text-success'],
    [{ state: 'restarted' }, 'restarted', 'Neu gestartet – wartet auf die Surfbar', 'text-warning-600'],
    [{ state: 'not_coming_back', next_restart: null }, 'not_coming_back', NOT_BACK, 'text-danger'],
    [
      { state: 'not_coming_back', next_restart: '2024-01-15T13:32:00Z' },
      'not_coming_back',
      `${NOT_BACK} – nächster Neustart um 14:32`,
      'text-danger',
    ],
    // Summer time, past midnight, seconds dropped: hours and minutes keep two digits.
    [
      { state: 'not_coming_back', next_restart: '2024-07-01T22:05:59Z' },
      'not_coming_back',
      `${NOT_BACK} – nächster Neustart um 00:05`,
      'text-danger',
    ],
    [{ state: 'code_refused' }, 'code_refused', 'Code abgelehnt – Zugangsdaten prüfen', 'text-danger'],
    [{ state: 'unreachable' }, 'unreachable', 'Dienst nicht erreichbar', 'text-danger'],
    [{ state: 'offline' }, 'offline', 'Offline – wartet auf das Netzwerk', 'text-warning-600'],
    // A status without a state counts as running.
    [{}, 'running', 'Läuft', 'text-success'],
  ])('%j shows %s', async (fields, word, text, colour) => {
    report(fields)
    await flushPromises()
    expect(row().text()).toBe(text)
    expect(row().attributes('data-state')).toBe(word)
    expect(COLOURS.filter((c) => row().classes().includes(c))).toEqual([colour])
    expect(wrapper.get('.status-running').text()).toBe('▶ Läuft')
  })

  it('is there only while the monitor runs, beside "Monitoring"', async () => {
    expect(row().exists()).toBe(false)
    report({ state: 'offline' })
    await flushPromises()
    expect(row().element.previousElementSibling.textContent).toBe('Zustand')
    bridge.emit('monitor-changed', { ...idleMonitorStatus(), state: 'stopped' })
    await flushPromises()
    expect(row().exists()).toBe(false)
    expect(wrapper.get('.status-stopped').text()).toBe('⏹ Gestoppt')
  })
})

describe('state at a glance', () => {
  const card = () => wrapper.get('[data-test="status-card"]')

  it('puts the status and its buttons before the form', () => {
    const order = ['[data-test="status-card"]', 'button.btn-success', '#username'].map((css) => wrapper.get(css).element)
    for (let i = 1; i < order.length; i++) {
      expect(order[i - 1].compareDocumentPosition(order[i]) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy()
    }
  })

  it.each([
    ['stopped', false, 'idle'],
    ['checking', true, 'busy'],
    ['running', true, 'ok'],
    ['restarted', true, 'warn'],
    ['offline', true, 'warn'],
    ['not_coming_back', true, 'bad'],
    ['code_refused', true, 'bad'],
    ['unreachable', true, 'bad'],
  ])('%s gives the card its tone', async (state, running, tone) => {
    bridge.emit('monitor-changed', { ...idleMonitorStatus(), is_running: running, state })
    await flushPromises()
    expect(card().attributes('data-tone')).toBe(tone)
    expect(card().classes()).toContain(`tone-${tone}`)
  })

  it('tells a screen reader of status changes and errors, and whether the history is open', async () => {
    const live = wrapper.get('[data-test="status-live"]')
    expect(live.attributes('aria-live')).toBe('polite')
    expect(live.find('.status-stopped').exists()).toBe(true)
    store.error = 'Fehler beim Speichern: x'
    await flushPromises()
    expect(wrapper.get('[data-test="error"]').attributes('role')).toBe('alert')

    store.stats.history = [{ timestamp: '2024-01-15T10:20:00Z', event: 'start', details: null }]
    await flushPromises()
    const toggle = () => wrapper.get('[data-test="history-toggle"]')
    expect(toggle().attributes('aria-expanded')).toBe('false')
    await toggle().trigger('click')
    expect(toggle().attributes('aria-expanded')).toBe('true')
    expect(wrapper.get(`#${toggle().attributes('aria-controls')}`).attributes('data-test')).toBe('history')
  })
})

describe('reset', () => {
  beforeEach(async () => {
    store.stats.history = [{ timestamp: '2024-01-15T10:20:00Z', event: 'start', details: null }]
    store.stats.totalChecks = 3
    await flushPromises()
    await wrapper.get('[data-test="reset"]').trigger('click')
  })

  it('asks first and clears nothing until the answer is yes', async () => {
    expect(wrapper.get('[data-test="reset-question"]').text()).toContain('Zähler, Verlauf und Rückblick löschen?')
    expect(wrapper.find('[data-test="reset"]').exists()).toBe(false)
    expect(document.activeElement).toBe(wrapper.get('[data-test="reset-cancel"]').element)
    await flushPromises()
    expect(bridge.commands()).not.toContain('clear_stats')

    await wrapper.get('[data-test="reset-confirm"]').trigger('click')
    await flushPromises()
    expect(bridge.commands().filter((c) => c === 'clear_stats')).toHaveLength(1)
    expect(store.stats.totalChecks).toBe(0)
    expect(wrapper.find('[data-test="reset-question"]').exists()).toBe(false)
  })

  it('cancelling clears nothing and gives the button back', async () => {
    await wrapper.get('[data-test="reset-cancel"]').trigger('click')
    await flushPromises()
    expect(bridge.commands()).not.toContain('clear_stats')
    expect(store.stats.totalChecks).toBe(3)
    expect(wrapper.find('[data-test="reset-question"]').exists()).toBe(false)
    expect(document.activeElement).toBe(wrapper.get('[data-test="reset"]').element)
  })

  it('adds no second button in the look of Start, Stop or Test', () => {
    for (const css of ['button.btn-success', 'button.btn-danger', 'button.btn-secondary']) {
      expect(wrapper.findAll(css)).toHaveLength(1)
    }
  })
})

describe('statistics panel', () => {
  const EVENTS = ['start', 'check', 'check', 'stop', 'start', 'restart', 'check', 'error', 'stop', 'start', 'pause', 'check']
  const history = EVENTS.map((event, i) => ({
    timestamp: `2024-01-15T10:20:${String(i).padStart(2, '0')}Z`,
    event,
    details: `d${i}`,
  }))

  async function openHistory(entries = history) {
    store.stats.history = entries
    await flushPromises()
    await wrapper.get('[data-test="history-toggle"]').trigger('click')
  }

  it('lists the last ten entries, newest first, with labels, local times and details', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date('2024-01-15T12:00:00Z'))
    // One entry a day earlier: shown with its date.
    await openHistory(history.map((entry, i) => (i === 2 ? { ...entry, timestamp: '2024-01-14T10:20:02Z' } : entry)))
    const rows = wrapper.findAll('[data-test="history-entry"]').map((row) => [
      ...row.findAll('span').map((s) => s.text()),
      row.find('[data-test="history-details"]').text(),
    ])
    expect(rows).toEqual([
      ['✓ Geprüft', '11:20:11', 'd11'],
      ['pause', '11:20:10', 'd10'],
      ['▶ Gestartet', '11:20:09', 'd9'],
      ['⏹ Gestoppt', '11:20:08', 'd8'],
      ['⚠ Fehler', '11:20:07', 'd7'],
      ['✓ Geprüft', '11:20:06', 'd6'],
      ['🔄 Neustart', '11:20:05', 'd5'],
      ['▶ Gestartet', '11:20:04', 'd4'],
      ['⏹ Gestoppt', '11:20:03', 'd3'],
      ['✓ Geprüft', '14.01. 11:20:02', 'd2'],
    ])
    expect(wrapper.get('[data-test="history-toggle"]').text()).toBe('Verlauf ausblenden')

    // All that is kept, on demand.
    const all = wrapper.get('[data-test="history-all"]')
    expect(all.text()).toBe('Alle 12 anzeigen')
    await all.trigger('click')
    expect(wrapper.findAll('[data-test="history-entry"]')).toHaveLength(12)
    expect(wrapper.get('[data-test="history-all"]').text()).toBe('Nur die letzten 10')
    vi.useRealTimers()
  })

  it('closes the list again and hides toggle and list once cleared', async () => {
    expect(wrapper.find('[data-test="history-toggle"]').exists()).toBe(false)
    await openHistory()
    await wrapper.get('[data-test="history-toggle"]').trigger('click')
    expect(wrapper.find('[data-test="history"]').exists()).toBe(false)
    expect(wrapper.get('[data-test="history-toggle"]').text()).toBe('Verlauf anzeigen')

    await button('Zurücksetzen').trigger('click')
    await button('Ja, zurücksetzen').trigger('click')
    await flushPromises()
    expect(bridge.commands()).toContain('clear_stats')
    expect(wrapper.find('[data-test="history-toggle"]').exists()).toBe(false)
    expect(button('Zurücksetzen')).toBeUndefined()
  })

  it.each([
    ['nothing checked, stopped', {}, true],
    ['running', { status: 'running' }, false],
    ['checks counted', { stats: { totalChecks: 1 } }, false],
  ])('empty hint when %s: %s', async (_, state, shown) => {
    store.$patch(state)
    await flushPromises()
    expect(wrapper.text().includes('Starte das Monitoring, um Statistiken zu sammeln')).toBe(shown)
  })

  it('shows the loaded uptime right after page load', async () => {
    wrapper.unmount()
    bridge = installFakeBridge()
    bridge.results.get_stats = { ...bridge.results.get_stats, uptime_seconds: 3725 }
    wrapper = await mountApp()
    store = useRizarozudStore()
    expect(wrapper.get('[data-test="uptime"]').text()).toBe('1h 2m 5s')
  })

  it('keeps the uptime text still while the page is hidden and catches up when shown', async () => {
    const setVisibility = async (state) => {
      Object.defineProperty(document, 'visibilityState', { value: state, configurable: true })
      document.dispatchEvent(new Event('visibilitychange'))
      await flushPromises()
    }
    vi.useFakeTimers()
    try {
      store.$patch({ status: 'running' })
      store.stats.uptimeSeconds = 58
      store.startUptimeCounter()
      await flushPromises()
      const uptime = () => wrapper.get('[data-test="uptime"]').text()
      expect(uptime()).toBe('58s')

      await setVisibility('hidden')
      vi.advanceTimersByTime(5000)
      await flushPromises()
      expect(store.stats.uptimeSeconds).toBe(63)
      expect(uptime()).toBe('58s')

      await setVisibility('visible')
      expect(uptime()).toBe('1m 3s')
      vi.advanceTimersByTime(1000)
      await flushPromises()
      expect(uptime()).toBe('1m 4s')
    } finally {
      store.stopUptimeCounter()
      vi.useRealTimers()
      delete document.visibilityState
    }
  })
})

describe('autostart box', () => {
  it.each([
    ['follows a successful change', null, true, true],
    ['reverts when the change fails', 'Fehler beim Aktivieren des Autostarts: x', false, false],
  ])('%s', async (_, failure, checked, stored) => {
    if (failure) bridge.fail('enable_autostart', failure)
    const box = wrapper.get('#autostart')
    await box.setValue(true)
    await flushPromises()
    expect(bridge.commands()).toContain('enable_autostart')
    expect(box.element.checked).toBe(checked)
    expect(store.autoStartEnabled).toBe(stored)
    if (failure) expect(console.error).toHaveBeenCalledWith('Failed to toggle autostart:', failure)
  })
})

describe('settings boxes', () => {
  it.each([
    ['#monitorOnStart', 'Überwachung beim Programmstart automatisch starten', false, 'monitor_on_start'],
    ['#notifyProblems', 'Bei Problemen benachrichtigen', true, 'notify_problems'],
    [
      '#ownBrowserProfile',
      'Surfbar in eigenem Browserprofil öffnen (andere Browserfenster bleiben offen)',
      false,
      'own_browser_profile',
    ],
  ])('%s shows the saved setting, saves a click and reverts a failed save', async (id, label, saved, key) => {
    const box = wrapper.get(id)
    expect(wrapper.get(`label[for="${id.slice(1)}"]`).text()).toBe(label)
    expect(box.element.checked).toBe(saved)

    await box.setValue(!saved)
    await flushPromises()
    expect(bridge.argsOf('save_config').config[key]).toBe(!saved)

    bridge.fail('save_config', 'Fehler beim Speichern: x')
    await box.setValue(saved)
    await flushPromises()
    expect(box.element.checked).toBe(!saved)
  })
})
