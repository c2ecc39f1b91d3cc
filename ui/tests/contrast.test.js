// @vitest-environment node
// The page's colours as the stylesheets hold them, measured by WCAG 2.x
// relative luminance in both schemes: every text against what it sits on,
// field borders and the look back's cells against the card.
import { readdirSync, readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'

const SRC = new URL('../src/', import.meta.url)
const COMPONENTS = new URL('components/', SRC)

// The components whole: a colour in a <style> block, a style attribute or an
// SVG fill would bypass the two blocks just as well.
const SHEETS = {
  'style.css': readFileSync(new URL('style.css', SRC), 'utf8'),
  ...Object.fromEntries(
    readdirSync(COMPONENTS)
      .filter((name) => name.endsWith('.vue'))
      .map((name) => [name, readFileSync(new URL(name, COMPONENTS), 'utf8')]),
  ),
}
const withoutComments = (css) => css.replace(/\/\*[\s\S]*?\*\//g, '')
const CSS = withoutComments(SHEETS['style.css'])

// The body of the block that opens at `from` (just after its "{").
function blockAt(css, from) {
  let depth = 1
  for (let i = from; i < css.length; i++) {
    if (css[i] === '{') depth++
    if (css[i] === '}' && --depth === 0) return { body: css.slice(from, i), end: i + 1 }
  }
  throw new Error('unbalanced braces')
}

function properties(body) {
  return Object.fromEntries([...body.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]))
}

const lightStart = CSS.search(/(^|\n):root\s*\{/)
const light = blockAt(CSS, CSS.indexOf('{', lightStart) + 1)
const mediaStart = CSS.search(/@media\s*\(prefers-color-scheme:\s*dark\)\s*\{/)
const media = blockAt(CSS, CSS.indexOf('{', mediaStart) + 1)
const darkRoot = media.body.search(/:root\s*\{/)
const dark = blockAt(media.body, media.body.indexOf('{', darkRoot) + 1)

const SCHEMES = { light: properties(light.body), dark: { ...properties(light.body), ...properties(dark.body) } }

function resolve(scheme, value, seen = []) {
  const ref = /^var\((--[\w-]+)\)$/.exec(value)
  if (!ref) return value
  if (seen.includes(ref[1]) || !(ref[1] in SCHEMES[scheme])) throw new Error(`cannot resolve ${value}`)
  return resolve(scheme, SCHEMES[scheme][ref[1]], [...seen, ref[1]])
}

function luminance(hex) {
  const n = parseInt(/^#([0-9a-f]{6})$/i.exec(hex)[1], 16)
  const [r, g, b] = [n >> 16, (n >> 8) & 255, n & 255].map((v) => {
    const c = v / 255
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
  })
  return 0.2126 * r + 0.7152 * g + 0.0722 * b
}

export function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x)
  return (hi + 0.05) / (lo + 0.05)
}

const TEXT = 4.5
// Numbers of 1.5rem in bold, field borders and the look back's cells.
const LARGE = 3

// What is drawn, on what, and how far apart the two must be.
const PAIRS = [
  ['body text, title', '--text', '--page', TEXT],
  ['version text', '--muted', '--page', TEXT],
  ['body text in a card', '--text', '--card', TEXT],
  ['card headings, captions, dashes, hints', '--muted', '--card', TEXT],
  ['history times, empty hint', '--faint', '--card', TEXT],
  ['field labels, check box labels', '--label', '--card', TEXT],
  ['status row labels, history labels', '--row-label', '--card', TEXT],
  ['running, OK, frames', '--success', '--card', TEXT],
  ['checking, uptime', '--primary', '--card', TEXT],
  ['connection error, refused code, confirm', '--danger', '--card', TEXT],
  ['restarted, offline', '--warning-text', '--card', TEXT],
  ['number of restarts', '--warning', '--card', LARGE],
  ['day letters of the look back', '--bar-label', '--card', TEXT],
  ['typed text', '--text', '--field', TEXT],
  ['placeholder', '--faint', '--field', TEXT],
  ['disabled field', '--field-disabled-text', '--field-disabled', TEXT],
  ['timeout warning', '--warning-text', '--warning-box', TEXT],
  ['error box', '--danger-text', '--danger-box', TEXT],
  ['Starten', '--on-button', '--start', TEXT],
  ['Starten under the pointer', '--on-button', '--start-hover', TEXT],
  ['Starten pressed', '--on-button', '--start-active', TEXT],
  ['Stoppen', '--on-button', '--stop', TEXT],
  ['Stoppen under the pointer', '--on-button', '--stop-hover', TEXT],
  ['Stoppen pressed', '--on-button', '--stop-active', TEXT],
  ['Test', '--secondary-text', '--secondary', TEXT],
  ['Test under the pointer', '--secondary-text', '--secondary-hover', TEXT],
  ['Test pressed', '--secondary-text', '--secondary-active', TEXT],
  ['field border on the card', '--field-border', '--card', LARGE],
  ['field border around the field', '--field-border', '--field', LARGE],
  ['focus ring', '--focus', '--card', LARGE],
  ['logo strokes', '--on-logo', '--logo', LARGE],
  ['cell: ran', '--cell-ok', '--card', LARGE],
  ['cell: restarts', '--cell-restart', '--card', LARGE],
  ['cell: failures', '--cell-failure', '--card', LARGE],
  ['cell: not monitored (outline)', '--cell-none', '--card', LARGE],
  ['focused cell', '--cell-focus', '--card', LARGE],
]

describe('colour contrast', () => {
  it('measures like WCAG does', () => {
    expect(contrast('#000000', '#ffffff')).toBeCloseTo(21, 5)
    expect(contrast('#ffffff', '#28a745')).toBeCloseTo(3.13, 2)
  })

  describe.each(Object.keys(SCHEMES))('%s scheme', (scheme) => {
    it.each(PAIRS)('%s (%s on %s) reaches %d:1', (_, fg, bg, least) => {
      const ratio = contrast(resolve(scheme, `var(${fg})`), resolve(scheme, `var(${bg})`))
      expect(ratio, `${resolve(scheme, `var(${fg})`)} on ${resolve(scheme, `var(${bg})`)}`).toBeGreaterThanOrEqual(least)
    })
  })

  it('the dark scheme gives every colour its own value', () => {
    expect(Object.keys(properties(dark.body)).sort()).toEqual(Object.keys(SCHEMES.light).sort())
  })

  it('rules name colours only through the two blocks', () => {
    const outside = (css) => css.replace(light.body, '').replace(media.body, '')
    for (const [name, sheet] of Object.entries(SHEETS)) {
      const rules = name === 'style.css' ? outside(CSS) : withoutComments(sheet)
      expect(rules.match(/#[0-9a-f]{3,8}\b|rgba?\(|hsla?\(/gi), name).toBeNull()
      for (const [, used] of rules.matchAll(/var\((--[\w-]+)\)/g)) {
        if (used === '--tone') continue
        expect(Object.keys(SCHEMES.light), `${name} uses ${used}`).toContain(used)
      }
    }
  })

  it('every status tone is a colour measured above', () => {
    const measured = new Set(PAIRS.filter(([, , bg]) => bg === '--card').map(([, fg]) => fg))
    const tones = [...CSS.matchAll(/\.tone-[\w-]+\s*\{\s*--tone:\s*var\((--[\w-]+)\)/g)].map((m) => m[1])
    expect(tones.length).toBeGreaterThan(0)
    for (const tone of tones) expect(measured).toContain(tone)
  })
})
