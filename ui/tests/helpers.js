import { vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import CONFIG_DEFAULTS from '@config-defaults'
import App from '../src/App.vue'
import { chooseLanguage } from '../src/i18n.js'

export const CONNECTION_OK = 'Verbindung zu www.klivora.de erfolgreich (TLS OK)'

export function emptyStatsReport() {
  return { session_start_time: null, total_restarts: 0, total_checks: 0, uptime_seconds: 0, history: [] }
}

export function idleMonitorStatus() {
  return { is_running: false, last_check: null, last_response: null, error: null }
}

// A load_config answer: every key of the configuration, the given ones changed.
export function savedConfig(values = {}) {
  return { ...CONFIG_DEFAULTS, ...values }
}

function defaultResults() {
  return {
    load_config: savedConfig(),
    get_monitor_status: idleMonitorStatus(),
    get_stats: emptyStatsReport(),
    get_timeline: [],
    is_autostart_enabled: false,
    check_status: {
      id: '1',
      last_time: '1700000000',
      now: '1700000030',
      timeout_reached: false,
      surfbar_code: 'abc',
      frames: 5,
      raw_response: '',
    },
    test_connection: CONNECTION_OK,
  }
}

// Stands in for the native shell: records every call in order, answers from a
// table, and lets a test fail a command or hold its answer back.
export function installFakeBridge() {
  const calls = []
  const handlers = {}
  const results = defaultResults()
  const failures = {}
  const held = {}

  const bridge = {
    calls,
    handlers,
    results,
    commands: () => calls.map((c) => c.command),
    argsOf: (command) => calls.find((c) => c.command === command)?.args,
    fail(command, error) {
      failures[command] = error
    },
    // The next call of `command` stays pending until the test settles it.
    hold(command) {
      let settle
      const promise = new Promise((resolve, reject) => {
        settle = { resolve, reject }
      })
      held[command] = promise
      return settle
    },
    invoke(command, args) {
      calls.push({ command, args })
      if (held[command]) {
        const promise = held[command]
        delete held[command]
        return promise
      }
      if (command in failures) return Promise.reject(failures[command])
      return Promise.resolve(command in results ? results[command] : null)
    },
    listen(event, handler) {
      handlers[event] = handler
      return Promise.resolve(() => {})
    },
    keeper: null,
    keep(provider) {
      bridge.keeper = provider
    },
    // As the shell's bridge hands an event to a listener.
    emit(event, payload = null) {
      handlers[event]({ event, payload })
    },
  }
  window.bridge = bridge
  return bridge
}

// A store on its own speaks German, whatever a page mounted before chose.
export function freshPinia() {
  chooseLanguage('de')
  const pinia = createPinia()
  setActivePinia(pinia)
  return pinia
}

// The page reads the language WebKit is told to prefer; German unless a
// test asks for another (jsdom itself says "en-US").
export async function mountApp({ language = 'de' } = {}) {
  Object.defineProperty(navigator, 'language', { value: language, configurable: true })
  const pinia = freshPinia()
  const wrapper = mount(App, { global: { plugins: [pinia] }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

export function silenceConsoleErrors() {
  return vi.spyOn(console, 'error').mockImplementation(() => {})
}
