// The page released while hidden and made again: what it hands over through
// the bridge comes back, and what the native side knows comes from it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { useRizarozudStore } from '../src/store.js'
import { timeOfDay } from '../src/time.js'
import { CONNECTION_OK, installFakeBridge, mountApp, savedConfig, silenceConsoleErrors } from './helpers.js'

process.env.TZ = 'Europe/Berlin'

const SAVED = savedConfig({
  username: 'alice',
  rizarozud_code: 'geheim',
  browser: 'custom',
  custom_browser_path: '/opt/surf',
  monitor_on_start: true,
  notify_problems: false,
})
const HISTORY = [
  { timestamp: '2024-01-15T10:20:00Z', event: 'start', details: null },
  { timestamp: '2024-01-15T10:20:01Z', event: 'check', details: null },
]

let bridge
let wrapper
let store

// One page's life: a fresh store and mount, as WebKit's new page would have.
async function openPage() {
  wrapper?.unmount()
  wrapper = await mountApp()
  store = useRizarozudStore()
}

// The native side's part: it keeps what the collector answered and hands it
// to the next page (PageSession in the shell).
function release() {
  const record = bridge.keeper()
  store.stopUptimeCounter()
  const next = installFakeBridge()
  Object.assign(next.results, bridge.results)
  next.results.page_state = JSON.parse(JSON.stringify(record))
  bridge = next
  return record
}

const text = (css) => wrapper.get(css).text()

beforeEach(async () => {
  silenceConsoleErrors()
  bridge = installFakeBridge()
  bridge.results.load_config = SAVED
  bridge.results.get_stats = {
    session_start_time: '2024-01-15T10:20:00Z',
    total_restarts: 2,
    total_checks: 7,
    uptime_seconds: 30,
    history: HISTORY,
  }
  bridge.results.is_autostart_enabled = true
  await openPage()
})

afterEach(() => {
  store.stopUptimeCounter()
  wrapper.unmount()
  wrapper = null
  vi.restoreAllMocks()
})

describe('page handover', () => {
  it('a page made again shows what the user left, unsaved edits and open history included', async () => {
    await wrapper.get('#username').setValue('alice-unsaved')
    await wrapper.get('#customPath').setValue('/opt/other')
    await wrapper.get('button.btn-secondary').trigger('click')
    await flushPromises()
    await wrapper.get('[data-test="history-toggle"]').trigger('click')
    const before = {
      connection: text('[data-test="connection"]'),
      history: wrapper.get('[data-test="history"]').text(),
    }
    // The test checked the saved credentials as well.
    expect(before.connection).toBe(`${CONNECTION_OK} · Frames: 5`)

    release()
    await openPage()

    expect(wrapper.get('#username').element.value).toBe('alice-unsaved')
    expect(wrapper.get('#code').element.value).toBe('geheim')
    expect(wrapper.get('#browser').element.value).toBe('custom')
    expect(wrapper.get('#customPath').element.value).toBe('/opt/other')
    expect(wrapper.get('#monitorOnStart').element.checked).toBe(true)
    expect(wrapper.get('#notifyProblems').element.checked).toBe(false)
    expect(wrapper.get('#autostart').element.checked).toBe(true)
    expect(text('[data-test="connection"]')).toBe(before.connection)
    expect(wrapper.get('[data-test="history"]').text()).toBe(before.history)
    expect(text('[data-test="history-toggle"]')).toBe('Verlauf ausblenden')
    expect(text('[data-test="checks"]')).toBe('7')
    // The saved form was asked for as well, but the record won.
    expect(bridge.commands()).toContain('load_config')
  })

  it('keeps the last check, frames, timeout warning and error; the monitor and counters come from the native side', async () => {
    store.$patch({
      lastCheck: '11:20:01',
      lastResponse: { ...bridge.results.check_status, frames: 0, timeout_reached: true },
      connection: 'error',
      error: 'Zeitüberschreitung',
      monitorCheck: '2024-01-15T10:20:01Z',
    })
    release()
    bridge.results.get_monitor_status = {
      is_running: true,
      last_check: '2024-01-15T10:20:01Z',
      last_response: { frames: 0, timeout_reached: true },
      error: 'Zeitüberschreitung',
    }
    bridge.results.get_stats = { ...bridge.results.get_stats, total_checks: 9, total_restarts: 3 }
    await openPage()

    expect(text('.status-running')).toBe('▶ Läuft')
    expect(text('[data-test="last-check"]')).toBe('11:20:01')
    expect(text('[data-test="frames"]')).toBe('0')
    expect(wrapper.find('[data-test="timeout"]').exists()).toBe(true)
    expect(text('[data-test="error"]')).toBe('Zeitüberschreitung')
    expect(text('[data-test="connection"]')).toBe('Verbindung: Fehler')
    expect([text('[data-test="restarts"]'), text('[data-test="checks"]')]).toEqual(['3', '9'])
  })

  it("keeps a Test's refused code beside the connection line", async () => {
    const refused = 'Zugriff verweigert (403) - Benutzername oder Rizarozud-Code falsch'
    bridge.fail('check_status', refused)
    await wrapper.get('button.btn-secondary').trigger('click')
    await flushPromises()
    release()
    await openPage()
    expect(text('[data-test="connection"]')).toBe(CONNECTION_OK)
    expect(text('[data-test="connection-check"]')).toBe(refused)
  })

  it('a check of the monitor made while the page was away replaces the kept one', async () => {
    store.$patch({ lastCheck: '11:20:01', error: 'alt', monitorCheck: '2024-01-15T10:20:01Z' })
    release()
    bridge.results.get_monitor_status = {
      is_running: true,
      last_check: '2024-01-15T10:21:01Z',
      last_response: { frames: 12, timeout_reached: false },
      error: null,
    }
    await openPage()

    expect(text('[data-test="last-check"]')).toBe(timeOfDay(new Date('2024-01-15T10:21:01Z')))
    expect(text('[data-test="frames"]')).toBe('12')
    expect(wrapper.find('[data-test="error"]').exists()).toBe(false)
    expect(text('[data-test="connection"]')).toBe('Verbindung: OK')
  })

  it('a page in the middle of a start or a test is not handed over', async () => {
    const save = bridge.hold('save_config')
    wrapper.get('button.btn-success').trigger('click')
    await flushPromises()
    expect(bridge.keeper()).toBeNull()
    save.resolve(null)
    await flushPromises()
    expect(store.isRunning).toBe(true)
    expect(bridge.keeper()).not.toBeNull()

    const test = bridge.hold('test_connection')
    wrapper.get('button.btn-secondary').trigger('click')
    await flushPromises()
    expect(bridge.keeper()).toBeNull()
    test.resolve(CONNECTION_OK)
    await flushPromises()
    expect(bridge.keeper()).toMatchObject({ connection: 'ok', testReport: CONNECTION_OK })
  })

  it.each([
    ['nothing kept', null],
    ['a record of another shape', { username: 'mallory' }],
    ['a value of the wrong type', { ...useRecord(), historyOpen: 'yes' }],
    ["a test's check of another shape", { ...useRecord(), testCheck: { frames: '5' } }],
  ])('with %s the page shows the saved form', async (_, record) => {
    release()
    bridge.results.page_state = record
    await openPage()
    expect(wrapper.get('#username').element.value).toBe('alice')
    expect(wrapper.get('#customPath').element.value).toBe('/opt/surf')
    expect(wrapper.find('[data-test="history"]').exists()).toBe(false)
  })
})

// A valid record with every key at its first-page value.
function useRecord() {
  return {
    username: 'bob',
    rizarozudCode: 'x',
    browser: 'firefox',
    customPath: '',
    lastCheck: null,
    lastResponse: null,
    connection: null,
    testReport: null,
    testCheck: null,
    error: null,
    monitorCheck: null,
    monitorOnStart: false,
    notifyProblems: true,
    historyOpen: true,
  }
}
