import { existsSync, readdirSync, statSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The version shown on the page is the project's (CMake's project(VERSION)),
// handed over by the build as KR_VERSION; Vitest and the dev server, which
// CMake does not start, get a stand-in. A page built without it would show a
// version nobody released, so that build stops.
function version(command) {
  if (process.env.KR_VERSION) return process.env.KR_VERSION
  if (command === 'build' && !process.env.VITEST) {
    throw new Error('KR_VERSION is not set: the page is built by CMake (target kr_ui_dist)')
  }
  return '0.0.0-dev'
}

// The configuration's keys and defaults are the native side's: the build
// writes them from its table of fields (build/<preset>/config-defaults.json)
// and names the file in KR_CONFIG_DEFAULTS. Vitest and the dev server, run by
// hand, take the one a build wrote last.
function configDefaults() {
  if (process.env.KR_CONFIG_DEFAULTS) return process.env.KR_CONFIG_DEFAULTS
  const builds = fileURLToPath(new URL('../build/', import.meta.url))
  const written = (existsSync(builds) ? readdirSync(builds) : [])
    .map((preset) => `${builds}${preset}/config-defaults.json`)
    .filter(existsSync)
    .sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs)
  if (written.length === 0) {
    throw new Error('No config-defaults.json: build once (cmake --build --preset ci) or set KR_CONFIG_DEFAULTS')
  }
  return written[0]
}

// The page is served by the program itself through a private URL scheme, so
// asset paths are absolute and everything lands in one script and one sheet.
export default defineConfig(({ command }) => ({
  base: '/',
  plugins: [vue()],
  resolve: {
    alias: { '@config-defaults': configDefaults() },
  },
  // Every component uses <script setup>: leaving Vue's Options API out of the
  // bundle makes the script the page compiles at every start smaller.
  define: {
    __KR_VERSION__: JSON.stringify(version(command)),
    __VUE_OPTIONS_API__: 'false',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
  },
  build: {
    assetsDir: 'assets',
    sourcemap: false,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.js'],
  },
}))
