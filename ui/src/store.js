import { defineStore } from 'pinia'
import { invoke } from './bridge.js'
import { timeOfDay } from './time.js'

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

// The connection line's fixed texts; a successful test shows the native
// side's own answer instead.
const CONNECTION_TEXTS = {
  testing: 'Teste...',
  ok: 'Verbindung: OK',
  error: 'Verbindung: Fehler',
}

export const useRizarozudStore = defineStore('rizarozud', {
  state: () => ({
    username: '',
    rizarozudCode: '',
    browser: 'firefox',
    customPath: '',
    // 'stopped' | 'running' | 'checking'; the page is running in both of the latter.
    status: 'stopped',
    lastCheck: null,
    lastResponse: null,
    // null | 'testing' | 'ok' | 'error'
    connection: null,
    // What the native side answered to the last successful test.
    testReport: null,
    error: null,
    stats: emptyStats(),
    isLoading: false,
    isTesting: false,
    autoStartEnabled: false,
  }),

  getters: {
    isCustomBrowser: (state) => state.browser === 'custom',

    isRunning: (state) => state.status !== 'stopped',

    connectionStatus: (state) => {
      if (state.connection === null) return ''
      if (state.connection === 'ok' && state.testReport !== null) return state.testReport
      return CONNECTION_TEXTS[state.connection]
    },

    statusText: (state) => {
      if (state.status === 'running') return '▶ Läuft'
      if (state.status === 'checking') return '⏳ Prüfe...'
      return '⏹ Gestoppt'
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
      if (h > 0) return `${h}h ${m}m ${s}s`
      if (m > 0) return `${m}m ${s}s`
      return `${s}s`
    },
  },

  actions: {
    showConnection(connection, testReport = null) {
      this.connection = connection
      this.testReport = testReport
    },

    async loadConfig() {
      try {
        const config = await invoke('load_config', {})
        this.username = config.username
        this.rizarozudCode = config.rizarozud_code
        this.browser = config.browser
        this.customPath = config.custom_browser_path
      } catch (err) {
        console.error('Failed to load config:', err)
      }
    },

    async saveConfig() {
      try {
        await invoke('save_config', {
          config: {
            username: this.username,
            rizarozud_code: this.rizarozudCode,
            browser: this.browser,
            custom_browser_path: this.customPath,
            // Login registration belongs to the autostart commands alone.
            auto_start: false,
          },
        })
      } catch (err) {
        console.error('Failed to save config:', err)
        throw err
      }
    },

    async testConnection() {
      this.isTesting = true
      this.showConnection('testing')
      this.error = null
      try {
        this.showConnection('ok', await invoke('test_connection', {}))
      } catch (err) {
        this.showConnection(null)
        this.error = String(err)
      } finally {
        this.isTesting = false
      }
    },

    async checkStatus() {
      if (!this.username || !this.rizarozudCode) {
        this.error = 'Benutzername und Rizarozud-Code erforderlich'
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
        // The native side does not count checks made on the page's behalf.
        this.stats.totalChecks += 1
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
        this.error = 'Bitte Benutzername und Rizarozud-Code eingeben'
        return
      }
      if (this.browser === 'custom' && !this.customPath) {
        this.error = 'Bitte Pfad zur Browser-EXE eingeben'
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
        this.showConnection(null)
        this.stopUptimeCounter()
      } catch (err) {
        this.error = String(err)
      }
    },

    async loadStats() {
      try {
        const report = await invoke('get_stats', {})
        this.stats = {
          sessionStartTime: report.session_start_time,
          totalRestarts: report.total_restarts,
          totalChecks: report.total_checks,
          uptimeSeconds: report.uptime_seconds,
          history: report.history,
        }
      } catch (err) {
        console.error('Failed to load stats:', err)
      }
    },

    async clearStats() {
      try {
        await invoke('clear_stats', {})
        this.stats = emptyStats()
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
