import { defineStore } from 'pinia'
import CONFIG_DEFAULTS from '@config-defaults'
import { invoke } from './bridge.js'
import { formatNumber, native, t } from './i18n.js'
import { timeOfDay } from './time.js'
import { timelineFromAnswer } from './timeline.js'

// The timer handle is page-local bookkeeping, never shown and never part of the
// reactive state, so it lives beside the store rather than inside it.
let _uptimeInterval = null

function emptyStats() {
  return {
    sessionStartTime: null,
    totalRestarts: 0,
    totalChecks: 0,
    uptimeSeconds: 0,
    history: [],
  }
}

// The page's field for each key of the configuration: the key in camelCase,
// but for the path, whose form field has always been customPath, and autostart,
// which the page does not hold: login registration belongs to the autostart
// commands alone, so the page saves the default.
const FIELD_NAMES = { custom_browser_path: 'customPath', auto_start: null }
const camelCase = (key) => key.replace(/_([a-z])/g, (_, letter) => letter.toUpperCase())
const CONFIG_KEYS = Object.keys(CONFIG_DEFAULTS).map((key) => ({
  key,
  field: key in FIELD_NAMES ? FIELD_NAMES[key] : camelCase(key),
}))
const FORM_KEYS = CONFIG_KEYS.filter(({ field }) => field !== null)

const isRecord = (value) => typeof value === 'object' && value !== null && !Array.isArray(value)
const isTextOrNull = (value) => value === null || typeof value === 'string'
const isCount = (value) => Number.isInteger(value) && value >= 0
const isDateText = (value) => typeof value === 'string' && !Number.isNaN(Date.parse(value))

const isHistoryEntry = (entry) =>
  isRecord(entry) && isDateText(entry.timestamp) && typeof entry.event === 'string' && isTextOrNull(entry.details)

// The page's statistics from a get_stats answer (or a stats-changed payload,
// which is the same); null when the record is not one.
function statsFromReport(report) {
  if (
    !isRecord(report) ||
    !(report.session_start_time === null || isDateText(report.session_start_time)) ||
    !isCount(report.total_restarts) ||
    !isCount(report.total_checks) ||
    !Number.isInteger(report.uptime_seconds) ||
    !Array.isArray(report.history) ||
    !report.history.every(isHistoryEntry)
  ) {
    return null
  }
  return {
    sessionStartTime: report.session_start_time,
    totalRestarts: report.total_restarts,
    totalChecks: report.total_checks,
    uptimeSeconds: report.uptime_seconds,
    history: report.history,
  }
}

// The monitor's states as the native side names them.
const MONITOR_STATES = [
  'stopped',
  'checking',
  'running',
  'restarted',
  'not_coming_back',
  'code_refused',
  'unreachable',
  'offline',
]

// A get_monitor_status answer, or a monitor-changed payload. state and
// next_restart may be missing; when present they must be right.
function isMonitorStatus(status) {
  return (
    isRecord(status) &&
    typeof status.is_running === 'boolean' &&
    (status.last_check === null || isDateText(status.last_check)) &&
    (status.last_response === null ||
      (isRecord(status.last_response) &&
        Number.isInteger(status.last_response.frames) &&
        typeof status.last_response.timeout_reached === 'boolean')) &&
    isTextOrNull(status.error) &&
    (!('state' in status) || MONITOR_STATES.includes(status.state)) &&
    (!('next_restart' in status) || status.next_restart === null || isDateText(status.next_restart))
  )
}

const isConnection = (value) => value === null || ['testing', 'ok', 'error'].includes(value)
const isCheckAnswer = (value) =>
  value === null || (isRecord(value) && Number.isInteger(value.frames) && typeof value.timeout_reached === 'boolean')
const isTestCheck = (value) =>
  value === null || (isRecord(value) && (Number.isInteger(value.frames) || typeof value.error === 'string'))

// What the page hands over to the native side before it is released, and
// takes back when it is made again: what the user sees and the native side
// does not know (unsaved edits, the page's own checks, the open history).
// Whether the monitor runs, the counters and the history come from the
// native side again.
const KEPT = {
  ...Object.fromEntries(FORM_KEYS.map(({ key, field }) => [field, (v) => typeof v === typeof CONFIG_DEFAULTS[key]])),
  lastCheck: isTextOrNull,
  lastResponse: isCheckAnswer,
  connection: isConnection,
  testReport: isTextOrNull,
  testCheck: isTestCheck,
  error: isTextOrNull,
  monitorCheck: isTextOrNull,
  historyOpen: (v) => typeof v === 'boolean',
}

// The connection line's fixed texts; a successful test shows the native
// side's own answer instead.
const CONNECTION_TEXTS = {
  testing: () => t('Teste...'),
  ok: () => t('Verbindung: OK'),
  error: () => t('Verbindung: Fehler'),
}

// A reachable service says nothing about the typed credentials (the
// connection test sends none, and a refused code still reaches the service),
// so a test with both filled in asks once with them. check_status counts
// nothing and writes nothing: the test leaves no trace in the statistics.
async function checkCredentials(username, code) {
  if (!username || !code) return null
  try {
    const response = await invoke('check_status', { username, code })
    return { frames: response.frames }
  } catch (err) {
    return { error: String(err) }
  }
}

export const useRizarozudStore = defineStore('rizarozud', {
  state: () => ({
    // The form, until load_config answers: username, rizarozudCode, browser,
    // customPath and the program's settings.
    ...Object.fromEntries(FORM_KEYS.map(({ key, field }) => [field, CONFIG_DEFAULTS[key]])),
    // 'stopped' | 'running' | 'checking'; the page is running in both of the latter.
    status: 'stopped',
    lastCheck: null,
    lastResponse: null,
    // null | 'testing' | 'ok' | 'error'
    connection: null,
    // What the native side answered to the last successful test.
    testReport: null,
    // That test's check of the typed credentials: null (none made),
    // { frames } or { error }.
    testCheck: null,
    error: null,
    stats: emptyStats(),
    // The hourly buckets of the last 30 days (get_timeline, timeline-changed).
    timeline: [],
    isLoading: false,
    isTesting: false,
    autoStartEnabled: false,
    // The native monitor's own state (one of MONITOR_STATES) and, while it
    // holds restarts back, when it restarts next (RFC 3339). The native side
    // tells them again to a page made anew, so they are not kept.
    monitorState: 'stopped',
    nextRestart: null,
    // The monitor's last check as the native side dated it, once shown: a
    // status that repeats it (a start, a stop) does not show it again.
    monitorCheck: null,
    historyOpen: false,
  }),

  getters: {
    isCustomBrowser: (state) => state.browser === 'custom',

    isRunning: (state) => state.status !== 'stopped',

    connectionStatus: (state) => {
      if (state.connection === null) return ''
      if (state.connection === 'ok' && state.testReport !== null) {
        const frames = state.testCheck?.frames
        const report = native(state.testReport)
        return frames === undefined ? report : `${report} · Frames: ${formatNumber(frames)}`
      }
      return CONNECTION_TEXTS[state.connection]()
    },

    // Why the service refused the test's check, shown beside the connection
    // line; null when there was none or it succeeded.
    testCheckError: (state) => state.testCheck?.error ?? null,

    statusText: (state) => {
      if (state.status === 'running') return t('▶ Läuft')
      if (state.status === 'checking') return t('⏳ Prüfe...')
      return t('⏹ Gestoppt')
    },

    statusClass: (state) => {
      if (state.status === 'running') return 'status-running'
      if (state.status === 'checking') return 'status-checking'
      return 'status-stopped'
    },

    formattedUptime: (state) => {
      const t = state.stats.uptimeSeconds
      if (t <= 0) return '-'
      const h = Math.floor(t / 3600)
      const m = Math.floor((t % 3600) / 60)
      const s = t % 60
      // Days are not folded in: a long run shows hours with separators.
      if (h > 0) return `${formatNumber(h)}h ${m}m ${s}s`
      if (m > 0) return `${m}m ${s}s`
      return `${s}s`
    },
  },

  actions: {
    // The record to keep while the page is released; null while a sequence
    // (a start, a test, a save) is under way, which must end on this page.
    pageRecord() {
      if (this.isLoading || this.isTesting) return null
      return Object.fromEntries(Object.keys(KEPT).map((key) => [key, this[key]]))
    },

    // Takes back a record of pageRecord(); false (and nothing changed) when
    // there is none or it is not one.
    restorePage(record) {
      if (!isRecord(record) || !Object.entries(KEPT).every(([key, valid]) => key in record && valid(record[key]))) {
        if (record !== null && record !== undefined) console.error('Failed to restore the page:', record)
        return false
      }
      for (const key of Object.keys(KEPT)) this[key] = record[key]
      return true
    },

    async loadPageRecord() {
      try {
        return await invoke('page_state', {})
      } catch (err) {
        console.error('Failed to load the page state:', err)
        return null
      }
    },

    showConnection(connection, testReport = null, testCheck = null) {
      this.connection = connection
      this.testReport = testReport
      this.testCheck = testCheck
    },

    async loadConfig() {
      try {
        const config = await invoke('load_config', {})
        for (const { key, field } of FORM_KEYS) this[field] = config[key]
      } catch (err) {
        console.error('Failed to load config:', err)
      }
    },

    async saveConfig() {
      try {
        // Every key: the native side rejects a record without its required ones.
        const config = Object.fromEntries(
          CONFIG_KEYS.map(({ key, field }) => [key, field === null ? CONFIG_DEFAULTS[key] : this[field]]),
        )
        await invoke('save_config', { config })
      } catch (err) {
        console.error('Failed to save config:', err)
        throw err
      }
    },

    async testConnection() {
      // The credentials as they were when "Test" was pressed.
      const { username, rizarozudCode } = this
      this.isTesting = true
      this.showConnection('testing')
      this.error = null
      try {
        let report
        try {
          report = await invoke('test_connection', {})
        } catch (err) {
          this.showConnection(null)
          this.error = String(err)
          return
        }
        this.showConnection('ok', report, await checkCredentials(username, rizarozudCode))
      } finally {
        this.isTesting = false
      }
    },

    async checkStatus() {
      if (!this.username || !this.rizarozudCode) {
        this.error = t('Benutzername und Rizarozud-Code erforderlich')
        return undefined
      }
      // 'checking' is a phase of running: a check made while stopped (the page
      // makes none) would otherwise count as running.
      if (this.isRunning) this.status = 'checking'
      this.error = null
      try {
        const response = await invoke('check_status', {
          username: this.username,
          code: this.rizarozudCode,
        })
        this.lastResponse = response
        this.lastCheck = timeOfDay(new Date())
        this.showConnection('ok')
        if (this.isRunning) this.status = 'running'
        // The counters are the native side's (stats-changed), which does not
        // count checks made on the page's behalf.
        return response
      } catch (err) {
        this.error = String(err)
        this.showConnection('error')
        if (this.isRunning) this.status = 'running'
        throw err
      }
    },

    async startMonitoring() {
      if (this.isRunning) return
      if (!this.username || !this.rizarozudCode) {
        this.error = t('Bitte Benutzername und Rizarozud-Code eingeben')
        return
      }
      if (this.browser === 'custom' && !this.customPath) {
        this.error = t('Bitte Pfad zur Browser-EXE eingeben')
        return
      }

      this.isLoading = true
      this.error = null
      try {
        try {
          await this.saveConfig()
          await invoke('start_monitoring', {
            username: this.username,
            code: this.rizarozudCode,
            browser: this.browser,
            customPath: this.browser === 'custom' ? this.customPath : null,
          })
        } catch (err) {
          this.error = String(err)
          this.status = 'stopped'
          return
        }

        this.status = 'running'
        // The native monitor's first check is under way, unless its own news
        // (which can overtake start_monitoring's answer) already told more.
        if (this.monitorState === 'stopped') this.monitorState = 'checking'
        this.stats.sessionStartTime = new Date().toISOString()
        this.startUptimeCounter()

        try {
          await this.checkStatus()
        } catch {
          // The native monitor is running and keeps checking on its own; the
          // failed first check is already on screen, so the page stays running
          // to match it.
        }
      } finally {
        this.isLoading = false
      }
    },

    async stopMonitoring() {
      if (!this.isRunning) return
      try {
        await invoke('stop_monitoring', {})
        this.status = 'stopped'
        this.monitorState = 'stopped'
        this.nextRestart = null
        this.showConnection(null)
        this.stopUptimeCounter()
      } catch (err) {
        this.error = String(err)
      }
    },

    async loadStats() {
      try {
        const report = await invoke('get_stats', {})
        const stats = statsFromReport(report)
        if (stats === null) throw new Error(`not a statistics report: ${JSON.stringify(report)}`)
        this.stats = stats
      } catch (err) {
        console.error('Failed to load stats:', err)
      }
    },

    async loadTimeline() {
      try {
        this.applyTimeline(await invoke('get_timeline', {}))
      } catch (err) {
        console.error('Failed to load timeline:', err)
      }
    },

    // timeline-changed, and get_timeline's answer: the native buckets replace the page's.
    applyTimeline(answer) {
      const timeline = timelineFromAnswer(answer)
      if (timeline === null) {
        console.error('Failed to apply timeline:', answer)
        return
      }
      this.timeline = timeline
    },

    // stats-changed: the native statistics replace the page's.
    applyStats(report) {
      const stats = statsFromReport(report)
      if (stats === null) {
        console.error('Failed to apply stats:', report)
        return
      }
      this.stats = stats
    },

    async loadMonitorStatus() {
      try {
        this.applyMonitorStatus(await invoke('get_monitor_status', {}))
      } catch (err) {
        console.error('Failed to load monitor status:', err)
      }
    },

    // monitor-changed, and the answer at page start: whether the monitor
    // runs, and the outcome of a check the page has not shown yet.
    applyMonitorStatus(status) {
      if (!isMonitorStatus(status)) {
        console.error('Failed to apply monitor status:', status)
        return
      }
      // A status that names no state tells only whether the monitor runs.
      this.monitorState = status.state ?? (status.is_running ? 'running' : 'stopped')
      this.nextRestart = status.next_restart ?? null
      if (status.is_running && this.status === 'stopped') {
        this.status = 'running'
        this.startUptimeCounter()
      } else if (!status.is_running && this.status !== 'stopped') {
        this.status = 'stopped'
        this.showConnection(null)
        this.stopUptimeCounter()
      }
      if (status.last_check === null || status.last_check === this.monitorCheck) return
      this.monitorCheck = status.last_check
      this.lastCheck = timeOfDay(new Date(status.last_check))
      if (status.last_response !== null) this.lastResponse = status.last_response
      // A check of the monitor is a new attempt: its outcome replaces the error.
      this.error = status.error
      // The connection line belongs to a running monitor (a stop empties it).
      if (status.is_running) this.showConnection(status.error === null ? 'ok' : 'error')
    },

    async clearStats() {
      try {
        await invoke('clear_stats', {})
        this.stats = emptyStats()
        this.timeline = []
      } catch (err) {
        console.error('Failed to clear stats:', err)
      }
    },

    startUptimeCounter() {
      this.stopUptimeCounter()
      _uptimeInterval = setInterval(() => {
        if (this.isRunning) this.stats.uptimeSeconds += 1
      }, 1000)
    },

    stopUptimeCounter() {
      if (_uptimeInterval !== null) {
        clearInterval(_uptimeInterval)
        _uptimeInterval = null
      }
    },

    async loadAutoStartStatus() {
      try {
        this.autoStartEnabled = await invoke('is_autostart_enabled', {})
      } catch (err) {
        console.error('Failed to check autostart status:', err)
        this.autoStartEnabled = false
      }
    },

    // The two check boxes of the form that are settings of the program:
    // saved with the form at once, put back when saving fails.
    async setSetting(name, value) {
      const before = this[name]
      this[name] = value
      try {
        await this.saveConfig()
      } catch (err) {
        this[name] = before
        throw err
      }
    },

    async setAutoStart(enabled) {
      try {
        await invoke(enabled ? 'enable_autostart' : 'disable_autostart', {})
        this.autoStartEnabled = enabled
      } catch (err) {
        console.error('Failed to set autostart:', err)
        throw err
      }
    },
  },
})
