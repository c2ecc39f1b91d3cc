import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The page is served by the program itself through a private URL scheme, so
// asset paths are absolute and everything lands in one script and one sheet.
export default defineConfig({
  base: '/',
  plugins: [vue()],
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
