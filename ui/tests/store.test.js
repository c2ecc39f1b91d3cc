import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { useRizarozudStore } from '../src/store.js'
import { timeOfDay } from '../src/time.js'
import {
  CONNECTION_OK,
  emptyStatsReport,
  freshPinia,
  idleMonitorStatus,
  installFakeBridge,
  mountApp,
  savedConfig,
  silenceConsoleErrors,
} from './helpers.js'

const REFUSED = 'Zugriff verweigert (403) - Benutzername oder Rizarozud-Code falsch'

let bridge
let consoleError
let store

beforeEach(() => {
  // Only the uptime timer and the clock are faked, so promise flushing still works.
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] })
  vi.setSystemTime(new Date('2024-03-10T08:09:10.123Z'))
  bridge = installFakeBridge()
  consoleError = silenceConsoleErrors()
  freshPinia()
  store = useRizarozudStore()
})

afterEach(() => {
  store.stopUptimeCounter()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

function fillForm(fields = {}) {
  store.$patch({ username: 'alice', rizarozudCode: 'geheim', browser: 'firefox', ...fields })
}

describe('formattedUptime', () => {
  it.each([
    [0, '-'],
    [-5, '-'],
    [59, '59s'],
    [60, '1m 0s'],
    [3599, '59m 59s'],
    [3600, '1h 0m 0s'],
    [90061, '25h 1m 1s'],
    [3600 * 1234, '1.234h 0m 0s'],
  ])('%i seconds -> %s', (seconds, text) => {
    store.stats.uptimeSeconds = seconds
    expect(store.formattedUptime).toBe(text)
  })
})

describe('startMonitoring', () => {
  it.each([
    ['no user name', { username: '' }, 'Bitte Benutzername und Rizarozud-Code eingeben'],
    ['no code', { rizarozudCode: '' }, 'Bitte Benutzername und Rizarozud-Code eingeben'],
    ['custom browser without path', { browser: 'custom', customPath: '' }, 'Bitte Pfad zur Browser-EXE eingeben'],
  ])('refuses a start with %s before calling anything', async (_, fields, text) => {
    fillForm(fields)
    await store.startMonitoring()
    expect(bridge.calls).toEqual([])
    expect(store.error).toBe(text)
    expect(store.isLoading).toBe(false)
    expect(store.isRunning).toBe(false)
  })

  it('saves, starts, then checks once and shows the answer', async () => {
    fillForm()
    store.error = 'alter Fehler'
    store.stats.totalChecks = 4

    await store.startMonitoring()

    expect(bridge.commands()).toEqual(['save_config', 'start_monitoring', 'check_status'])
    expect(bridge.argsOf('check_status')).toEqual({ username: 'alice', code: 'geheim' })
    expect(store).toMatchObject({
      isRunning: true,
      status: 'running',
      isLoading: false,
      error: null,
      connection: 'ok',
      connectionStatus: 'Verbindung: OK',
      lastResponse: bridge.results.check_status,
    })
    expect(store.lastCheck).toMatch(/^\d{2}:\d{2}:\d{2}$/)
    // The counters are the native side's, which counts only the monitor's checks.
    expect(store.stats.totalChecks).toBe(4)
    expect(store.stats.sessionStartTime).toBe('2024-03-10T08:09:10.123Z')
  })

  it.each([
    ['firefox', 'C:/alt/browser.exe', null],
    ['chrome', '/opt/own/browser', null],
    ['custom', '/opt/own/browser', '/opt/own/browser'],
  ])('with %s sends customPath %s -> %s but saves the typed path', async (browser, typed, sent) => {
    fillForm({ browser, customPath: typed })
    await store.startMonitoring()
    expect(bridge.argsOf('save_config')).toEqual({
      config: savedConfig({ username: 'alice', rizarozud_code: 'geheim', browser, custom_browser_path: typed }),
    })
    expect(bridge.argsOf('start_monitoring')).toEqual({
      username: 'alice',
      code: 'geheim',
      browser,
      customPath: sent,
    })
  })

  it.each([
    ['save_config', 'Fehler beim Speichern: Keine Berechtigung', ['save_config']],
    ['start_monitoring', 'Monitoring läuft bereits', ['save_config', 'start_monitoring']],
  ])('a failing %s leaves the page stopped with its text', async (command, text, sent) => {
    fillForm()
    bridge.fail(command, text)
    await store.startMonitoring()
    expect(bridge.commands()).toEqual(sent)
    expect(store).toMatchObject({ isRunning: false, status: 'stopped', isLoading: false, error: text })
    expect(vi.getTimerCount()).toBe(0)
  })

  it('logs a failed save before reporting it', async () => {
    fillForm()
    bridge.fail('save_config', 'Konnte Home-Verzeichnis nicht finden')
    await store.startMonitoring()
    expect(consoleError).toHaveBeenCalledWith('Failed to save config:', 'Konnte Home-Verzeichnis nicht finden')
  })

  it('stays running when the first check fails, since the native monitor runs on', async () => {
    fillForm()
    bridge.fail('check_status', 'Zeitüberschreitung')
    await store.startMonitoring()
    expect(store).toMatchObject({
      isRunning: true,
      status: 'running',
      isLoading: false,
      error: 'Zeitüberschreitung',
      connection: 'error',
      connectionStatus: 'Verbindung: Fehler',
      lastResponse: null,
    })
    expect(store.stats.totalChecks).toBe(0)
  })

  it('is busy from the input checks until the first check answers', async () => {
    fillForm()
    const check = bridge.hold('check_status')
    const start = store.startMonitoring()
    await flushPromises()
    expect(store).toMatchObject({ isLoading: true, isRunning: true, status: 'checking' })
    check.resolve(bridge.results.check_status)
    await start
    expect(store).toMatchObject({ isLoading: false, status: 'running' })
  })

  it('does nothing while already running', async () => {
    fillForm({ status: 'running' })
    await store.startMonitoring()
    expect(bridge.calls).toEqual([])
  })
})

describe('checkStatus', () => {
  it('asks for credentials without calling the native side', async () => {
    store.username = 'alice'
    await expect(store.checkStatus()).resolves.toBeUndefined()
    expect(store.error).toBe('Benutzername und Rizarozud-Code erforderlich')
    expect(bridge.calls).toEqual([])
  })

  it('passes a failure on to its caller and leaves a stopped page stopped', async () => {
    fillForm()
    bridge.fail('check_status', 'Ungültige Antwort')
    const check = store.checkStatus()
    expect(store.isRunning).toBe(false)
    await expect(check).rejects.toBe('Ungültige Antwort')
    expect(store).toMatchObject({ connectionStatus: 'Verbindung: Fehler', status: 'stopped', isRunning: false })
  })
})

describe('stopMonitoring', () => {
  async function startWithTimeout() {
    fillForm()
    bridge.results.check_status = { ...bridge.results.check_status, frames: 0, timeout_reached: true }
    await store.startMonitoring()
    store.error = 'Fehler von vorher'
    bridge.calls.length = 0
  }

  it('stops and keeps the last check, frames and error visible', async () => {
    await startWithTimeout()
    const { lastCheck, lastResponse } = store
    await store.stopMonitoring()
    expect(bridge.commands()).toEqual(['stop_monitoring'])
    expect(store).toMatchObject({
      isRunning: false,
      status: 'stopped',
      connection: null,
      connectionStatus: '',
      error: 'Fehler von vorher',
      lastCheck,
      lastResponse,
    })
    expect(vi.getTimerCount()).toBe(0)
  })

  it('stays running when the native stop fails', async () => {
    await startWithTimeout()
    bridge.fail('stop_monitoring', 'kaputt')
    await store.stopMonitoring()
    expect(store).toMatchObject({ isRunning: true, status: 'running', error: 'kaputt' })
  })

  it('does nothing while stopped', async () => {
    await store.stopMonitoring()
    expect(bridge.calls).toEqual([])
  })
})

describe('testConnection', () => {
  it('replaces the connection line while running without touching the status', async () => {
    fillForm()
    await store.startMonitoring()
    store.error = 'alt'
    const test = bridge.hold('test_connection')
    const running = store.testConnection()
    expect(store).toMatchObject({ isTesting: true, connection: 'testing', connectionStatus: 'Teste...', error: null })
    test.resolve(CONNECTION_OK)
    await running
    expect(store).toMatchObject({
      isTesting: false,
      connection: 'ok',
      connectionStatus: `${CONNECTION_OK} · Frames: 5`,
      status: 'running',
    })
  })

  it("leaves its answer on the line only until the next check's own", async () => {
    fillForm()
    bridge.fail('check_status', REFUSED)
    await store.testConnection()
    expect(store).toMatchObject({ connectionStatus: CONNECTION_OK, testCheckError: REFUSED })
    bridge.fail('check_status', 'Zeitüberschreitung')
    await store.startMonitoring()
    expect(store).toMatchObject({ connectionStatus: 'Verbindung: Fehler', testCheckError: null })
  })

  it('with credentials checks them once the service answers, counting and showing no monitor check', async () => {
    fillForm()
    bridge.results.check_status = { ...bridge.results.check_status, frames: 27 }
    const check = bridge.hold('check_status')
    const running = store.testConnection()
    await flushPromises()
    expect(bridge.commands()).toEqual(['test_connection', 'check_status'])
    expect(bridge.argsOf('check_status')).toEqual({ username: 'alice', code: 'geheim' })
    // One test, one spinner: the line waits for the whole answer.
    expect(store).toMatchObject({ isTesting: true, connectionStatus: 'Teste...' })

    check.resolve(bridge.results.check_status)
    await running
    expect(store).toMatchObject({
      isTesting: false,
      connection: 'ok',
      connectionStatus: `${CONNECTION_OK} · Frames: 27`,
      testCheckError: null,
      error: null,
      lastCheck: null,
      lastResponse: null,
      status: 'stopped',
    })
    expect(store.stats.totalChecks).toBe(0)
  })

  it('shows a refused code beside the reachable connection, not as the page error', async () => {
    fillForm()
    bridge.fail('check_status', REFUSED)
    await store.testConnection()
    expect(store).toMatchObject({
      isTesting: false,
      connection: 'ok',
      connectionStatus: CONNECTION_OK,
      testCheckError: REFUSED,
      error: null,
    })
  })

  it.each([
    ['no user name', { username: '' }],
    ['no code', { rizarozudCode: '' }],
  ])('with %s stays the reachability test', async (_, fields) => {
    fillForm(fields)
    await store.testConnection()
    expect(bridge.commands()).toEqual(['test_connection'])
    expect(store).toMatchObject({ connectionStatus: CONNECTION_OK, testCheckError: null })
  })

  it('asks nothing with the credentials when the service cannot be reached', async () => {
    fillForm()
    bridge.fail('test_connection', 'Keine Verbindung zu Klivora möglich - Prüfe Internetverbindung')
    await store.testConnection()
    expect(bridge.commands()).toEqual(['test_connection'])
    expect(store).toMatchObject({
      connection: null,
      connectionStatus: '',
      testCheckError: null,
      error: 'Keine Verbindung zu Klivora möglich - Prüfe Internetverbindung',
    })
  })

  it('shows a failure as error with an empty connection line', async () => {
    bridge.fail('test_connection', 'Keine Verbindung zum Server')
    await store.testConnection()
    expect(store).toMatchObject({ isTesting: false, connection: null, connectionStatus: '', error: 'Keine Verbindung zum Server' })
  })
})

describe('loading and clearing', () => {
  it('maps the stored configuration into the form fields', async () => {
    bridge.results.load_config = {
      username: 'bob',
      rizarozud_code: 'c0de',
      browser: 'custom',
      custom_browser_path: '/usr/bin/own',
      auto_start: true,
    }
    await store.loadConfig()
    expect(store).toMatchObject({ username: 'bob', rizarozudCode: 'c0de', browser: 'custom', customPath: '/usr/bin/own' })
  })

  it('replaces the statistics with the native report', async () => {
    const history = [{ timestamp: '2024-03-10T08:00:00Z', event: 'start', details: 'x' }]
    bridge.results.get_stats = {
      session_start_time: '2024-03-10T08:00:00+00:00',
      total_restarts: 2,
      total_checks: 9,
      uptime_seconds: 610,
      history,
    }
    await store.loadStats()
    expect(store.stats).toEqual({
      sessionStartTime: '2024-03-10T08:00:00+00:00',
      totalRestarts: 2,
      totalChecks: 9,
      uptimeSeconds: 610,
      history,
    })
  })

  it('resets the statistics once the native side has cleared them', async () => {
    store.stats = { sessionStartTime: 'x', totalRestarts: 1, totalChecks: 2, uptimeSeconds: 3, history: [{}] }
    await store.clearStats()
    expect(bridge.commands()).toEqual(['clear_stats'])
    expect(store.stats).toEqual({ sessionStartTime: null, totalRestarts: 0, totalChecks: 0, uptimeSeconds: 0, history: [] })
  })

  it.each([
    ['loadConfig', 'load_config', 'Failed to load config:'],
    ['loadStats', 'get_stats', 'Failed to load stats:'],
    ['clearStats', 'clear_stats', 'Failed to clear stats:'],
  ])('%s only logs a failure', async (action, command, message) => {
    fillForm({ stats: { ...store.stats, totalChecks: 3 } })
    const before = JSON.parse(JSON.stringify(store.$state))
    bridge.fail(command, 'nope')
    await expect(store[action]()).resolves.toBeUndefined()
    expect(consoleError).toHaveBeenCalledWith(message, 'nope')
    expect(store.$state).toEqual(before)
  })
})

describe('autostart', () => {
  it('reads the registration state', async () => {
    bridge.results.is_autostart_enabled = true
    await store.loadAutoStartStatus()
    expect(store.autoStartEnabled).toBe(true)
  })

  it('counts an unreadable registration as off', async () => {
    store.autoStartEnabled = true
    bridge.fail('is_autostart_enabled', 'Fehler beim Prüfen des Autostarts: x')
    await store.loadAutoStartStatus()
    expect(store.autoStartEnabled).toBe(false)
    expect(consoleError).toHaveBeenCalledWith('Failed to check autostart status:', 'Fehler beim Prüfen des Autostarts: x')
  })

  it.each([
    [true, 'enable_autostart'],
    [false, 'disable_autostart'],
  ])('setAutoStart(%s) calls %s and follows it', async (wanted, command) => {
    store.autoStartEnabled = !wanted
    await store.setAutoStart(wanted)
    expect(bridge.commands()).toEqual([command])
    expect(store.autoStartEnabled).toBe(wanted)
  })

  it('passes a failed change on and keeps the old state', async () => {
    bridge.fail('enable_autostart', 'Fehler beim Aktivieren des Autostarts: x')
    await expect(store.setAutoStart(true)).rejects.toBe('Fehler beim Aktivieren des Autostarts: x')
    expect(store.autoStartEnabled).toBe(false)
    expect(consoleError).toHaveBeenCalledWith('Failed to set autostart:', 'Fehler beim Aktivieren des Autostarts: x')
  })
})

describe('uptime counter', () => {
  it('counts seconds while running, continuing from the loaded value across a restart', async () => {
    bridge.results.get_stats = { ...bridge.results.get_stats, uptime_seconds: 100 }
    await store.loadStats()
    vi.advanceTimersByTime(5000)
    expect(store.stats.uptimeSeconds).toBe(100)

    fillForm()
    await store.startMonitoring()
    vi.advanceTimersByTime(3000)
    expect(store.stats.uptimeSeconds).toBe(103)

    await store.stopMonitoring()
    vi.advanceTimersByTime(3000)
    expect(store.stats.uptimeSeconds).toBe(103)

    await store.startMonitoring()
    vi.advanceTimersByTime(2000)
    expect(store.stats.uptimeSeconds).toBe(105)
    expect(vi.getTimerCount()).toBe(1)
  })

  it('ticks without counting while the page is not running', () => {
    store.startUptimeCounter()
    vi.advanceTimersByTime(3000)
    expect(store.stats.uptimeSeconds).toBe(0)
  })
})

describe('page start and tray events', () => {
  let wrapper

  afterEach(() => wrapper?.unmount())

  async function mountWithCredentials() {
    bridge.results.load_config = savedConfig({ username: 'alice', rizarozud_code: 'geheim' })
    wrapper = await mountApp()
    store = useRizarozudStore()
    bridge.calls.length = 0
  }

  it('subscribes to the state events, then asks for statistics, configuration, autostart and monitor', async () => {
    const config = bridge.hold('load_config')
    wrapper = await mountApp()
    // load_config goes out without waiting for get_stats, beside the kept page record
    // and the autostart query; the tray's events wait for the configuration, so a
    // held "Starten" finds the form loaded.
    expect(bridge.commands()).toEqual(['get_stats', 'get_timeline', 'page_state', 'load_config', 'is_autostart_enabled'])
    expect(Object.keys(bridge.handlers).sort()).toEqual(['monitor-changed', 'stats-changed', 'timeline-changed'])
    config.resolve(bridge.results.load_config)
    await flushPromises()
    expect(bridge.commands()).toEqual([
      'get_stats',
      'get_timeline',
      'page_state',
      'load_config',
      'is_autostart_enabled',
      'get_monitor_status',
    ])
    expect(Object.keys(bridge.handlers).sort()).toEqual([
      'monitor-changed',
      'stats-changed',
      'timeline-changed',
      'tray-start',
      'tray-stop',
    ])
    store = useRizarozudStore()
  })

  it('after a reload shows the running monitor and its last check, and can stop it', async () => {
    bridge.results.get_monitor_status = {
      is_running: true,
      last_check: '2024-03-10T08:05:00Z',
      last_response: { ...bridge.results.check_status, frames: 11 },
      error: null,
    }
    await mountWithCredentials()
    expect(store).toMatchObject({ isRunning: true, statusText: '▶ Läuft', connectionStatus: 'Verbindung: OK' })
    expect(store.lastCheck).toBe(timeOfDay(new Date('2024-03-10T08:05:00Z')))
    expect(store.lastResponse.frames).toBe(11)
    expect(vi.getTimerCount()).toBe(1)

    bridge.emit('tray-stop')
    await flushPromises()
    expect(bridge.commands()).toEqual(['stop_monitoring'])
    expect(store.isRunning).toBe(false)
  })

  it('tray-start starts the monitor when stopped and is ignored when running', async () => {
    await mountWithCredentials()
    bridge.emit('tray-start')
    await flushPromises()
    expect(bridge.commands()).toEqual(['save_config', 'start_monitoring', 'check_status'])
    expect(store.isRunning).toBe(true)

    bridge.emit('tray-start')
    await flushPromises()
    expect(bridge.commands()).toHaveLength(3)
  })

  it('tray-start is ignored while a start is in progress', async () => {
    await mountWithCredentials()
    const save = bridge.hold('save_config')
    bridge.emit('tray-start')
    bridge.emit('tray-start')
    save.resolve(null)
    await flushPromises()
    expect(bridge.commands()).toEqual(['save_config', 'start_monitoring', 'check_status'])
  })

  it('tray-stop stops a running monitor and is ignored when stopped', async () => {
    await mountWithCredentials()
    bridge.emit('tray-stop')
    await flushPromises()
    expect(bridge.calls).toEqual([])

    await store.startMonitoring()
    bridge.calls.length = 0
    bridge.emit('tray-stop')
    await flushPromises()
    expect(bridge.commands()).toEqual(['stop_monitoring'])
    expect(store.isRunning).toBe(false)
  })
})

describe('native state events', () => {
  let wrapper

  beforeEach(async () => {
    wrapper = await mountApp()
    store = useRizarozudStore()
    bridge.calls.length = 0
  })

  afterEach(() => wrapper.unmount())

  const report = (fields = {}) => ({
    ...emptyStatsReport(),
    session_start_time: '2024-03-10T08:00:00+00:00',
    total_restarts: 1,
    total_checks: 7,
    uptime_seconds: 550,
    history: [
      { timestamp: '2024-03-10T08:00:00Z', event: 'start', details: null },
      { timestamp: '2024-03-10T08:01:00.5Z', event: 'check', details: 'Frames: 3' },
    ],
    ...fields,
  })
  const status = (fields = {}) => ({ ...idleMonitorStatus(), is_running: true, ...fields })
  const answer = (frames) => ({
    id: '1',
    last_time: '1700000000',
    now: '1700000030',
    timeout_reached: false,
    surfbar_code: 'abc',
    frames,
    raw_response: '',
  })

  it('stats-changed replaces the statistics as loadStats would, without a call', () => {
    bridge.emit('stats-changed', report())
    expect(store.stats).toEqual({
      sessionStartTime: '2024-03-10T08:00:00+00:00',
      totalRestarts: 1,
      totalChecks: 7,
      uptimeSeconds: 550,
      history: report().history,
    })
    expect(bridge.calls).toEqual([])
  })

  it('monitor-changed follows starts, checks and stops of the monitor', () => {
    bridge.emit('monitor-changed', status())
    expect(store).toMatchObject({ isRunning: true, status: 'running', lastCheck: null, connection: null })
    expect(vi.getTimerCount()).toBe(1)

    bridge.emit('monitor-changed', status({ last_check: '2024-03-10T08:10:00Z', last_response: answer(7) }))
    expect(store).toMatchObject({ lastResponse: answer(7), error: null, connectionStatus: 'Verbindung: OK' })
    expect(store.lastCheck).toBe(timeOfDay(new Date('2024-03-10T08:10:00Z')))

    // A failed check: its text is shown, the last answer stays.
    const failed = status({ last_check: '2024-03-10T08:11:00Z', last_response: answer(7), error: 'Verbindungsfehler: x' })
    bridge.emit('monitor-changed', failed)
    expect(store).toMatchObject({ lastResponse: answer(7), error: 'Verbindungsfehler: x', connection: 'error' })
    expect(store.lastCheck).toBe(timeOfDay(new Date('2024-03-10T08:11:00Z')))

    // The same check again (a start or stop repeats it) does not show it again.
    store.error = 'Testfehler'
    bridge.emit('monitor-changed', failed)
    expect(store.error).toBe('Testfehler')

    bridge.emit('monitor-changed', { ...failed, is_running: false })
    expect(store).toMatchObject({ isRunning: false, status: 'stopped', connection: null, error: 'Testfehler' })
    expect(store.lastCheck).toBe(timeOfDay(new Date('2024-03-10T08:11:00Z')))
    expect(vi.getTimerCount()).toBe(0)
    expect(bridge.calls).toEqual([])
  })

  it('monitor-changed hands over the state and, while restarts are held back, the next restart', () => {
    bridge.emit('monitor-changed', status({ state: 'not_coming_back', next_restart: '2024-03-10T08:40:00Z' }))
    expect(store).toMatchObject({ monitorState: 'not_coming_back', nextRestart: '2024-03-10T08:40:00Z' })
    bridge.emit('monitor-changed', status({ state: 'running', next_restart: null }))
    expect(store).toMatchObject({ monitorState: 'running', nextRestart: null })
    bridge.emit('monitor-changed', { ...idleMonitorStatus(), state: 'stopped', next_restart: null })
    expect(store).toMatchObject({ monitorState: 'stopped', isRunning: false })
  })

  it.each([
    [true, 'running'],
    [false, 'stopped'],
  ])('a status without state and next restart, running %s, counts as %s', (running, state) => {
    store.$patch({ monitorState: 'offline', nextRestart: '2024-03-10T08:40:00Z' })
    bridge.emit('monitor-changed', status({ is_running: running }))
    expect(store).toMatchObject({ monitorState: state, nextRestart: null })
    expect(consoleError).not.toHaveBeenCalled()
  })

  it("the page's own start shows the first check until the monitor tells more, and its stop ends the state", async () => {
    store.$patch({ username: 'alice', rizarozudCode: 'geheim' })
    await store.startMonitoring()
    expect(store.monitorState).toBe('checking')
    await store.stopMonitoring()

    // The monitor's news can overtake start_monitoring's answer.
    const start = bridge.hold('start_monitoring')
    const starting = store.startMonitoring()
    await flushPromises()
    bridge.emit('monitor-changed', status({ state: 'code_refused' }))
    start.resolve(null)
    await starting
    expect(store.monitorState).toBe('code_refused')

    await store.stopMonitoring()
    expect(store).toMatchObject({ monitorState: 'stopped', nextRestart: null })
  })

  it('a running page keeps its own check phase when the monitor reports', () => {
    store.$patch({ status: 'checking' })
    bridge.emit('monitor-changed', status({ last_check: '2024-03-10T08:10:00Z', last_response: answer(2) }))
    expect(store.status).toBe('checking')
    expect(store.lastResponse.frames).toBe(2)
  })

  it.each([
    ['null', null],
    ['a text', 'stats'],
    ['a negative count', report({ total_checks: -1 })],
    ['a fractional count', report({ total_restarts: 1.5 })],
    ['a missing key', (({ uptime_seconds, ...rest }) => rest)(report())],
    ['history not a list', report({ history: {} })],
    ['an entry with a bad time', report({ history: [{ timestamp: 'gestern', event: 'start', details: null }] })],
    ['an entry without details', report({ history: [{ timestamp: '2024-03-10T08:00:00Z', event: 'start' }] })],
  ])('stats-changed with %s is logged and changes nothing', (_, payload) => {
    const before = JSON.parse(JSON.stringify(store.$state))
    bridge.emit('stats-changed', payload)
    expect(store.$state).toEqual(before)
    expect(consoleError).toHaveBeenCalledWith('Failed to apply stats:', payload)
  })

  it.each([
    ['null', null],
    ['a list', [true]],
    ['is_running as text', status({ is_running: 'true' })],
    ['a bad check time', status({ last_check: 'gestern' })],
    ['frames as text', status({ last_check: '2024-03-10T08:10:00Z', last_response: { ...answer(1), frames: '1' } })],
    ['an error that is no text', status({ error: 42 })],
    ['a missing key', (({ error, ...rest }) => rest)(status())],
    ['an unknown state', status({ state: 'sleeping' })],
    ['a state that is no text', status({ state: null })],
    ['a bad next restart', status({ state: 'not_coming_back', next_restart: 'gleich' })],
  ])('monitor-changed with %s is logged and changes nothing', (_, payload) => {
    const before = JSON.parse(JSON.stringify(store.$state))
    bridge.emit('monitor-changed', payload)
    expect(store.$state).toEqual(before)
    expect(vi.getTimerCount()).toBe(0)
    expect(consoleError).toHaveBeenCalledWith('Failed to apply monitor status:', payload)
  })
})

describe('program settings', () => {
  it('starts from the native defaults and saves every key it loaded, autostart as the default', async () => {
    expect(store).toMatchObject({
      username: '',
      rizarozudCode: '',
      browser: 'firefox',
      customPath: '',
      monitorOnStart: false,
      notifyProblems: true,
    })
    // Every value unlike its default, so that a key mapped to the wrong field shows.
    const loaded = Object.fromEntries(
      Object.entries(savedConfig()).map(([key, value]) => [key, typeof value === 'boolean' ? !value : `${key}?`]),
    )
    bridge.results.load_config = loaded
    await store.loadConfig()
    await store.saveConfig()
    expect(bridge.argsOf('save_config').config).toEqual({ ...loaded, auto_start: false })
  })

  it('loads both flags and saves them with the form', async () => {
    bridge.results.load_config = { ...bridge.results.load_config, monitor_on_start: true, notify_problems: false }
    await store.loadConfig()
    expect(store).toMatchObject({ monitorOnStart: true, notifyProblems: false })
    await store.setSetting('notifyProblems', true)
    expect(bridge.argsOf('save_config').config).toMatchObject({ monitor_on_start: true, notify_problems: true })
  })

  it('puts a flag back when it cannot be saved', async () => {
    bridge.fail('save_config', 'Fehler beim Speichern: x')
    await expect(store.setSetting('monitorOnStart', true)).rejects.toBe('Fehler beim Speichern: x')
    expect(store.monitorOnStart).toBe(false)
  })
})
