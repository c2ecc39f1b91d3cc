import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The page is served by the program itself through a private URL scheme, so
// asset paths are absolute and everything lands in one script and one sheet.
export default defineConfig({
  base: '/',
  plugins: [vue()],
  // Every component uses <script setup>: leaving Vue's Options API out of the
  // bundle makes the script the page compiles at every start smaller.
  define: {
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
})
