import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { dayBars, hourCells, sentence, timelineFromAnswer, totals } from '../src/timeline.js'
import { installFakeBridge, mountApp } from './helpers.js'

process.env.TZ = 'Europe/Berlin'

// 2024-01-15 14:30 in Berlin (13:30 UTC).
const NOW = new Date('2024-01-15T13:30:00Z')

function bucket(hour, figures = {}) {
  return {
    hour,
    monitored_seconds: 3600,
    checks: 60,
    running: 60,
    refused: 0,
    unreachable: 0,
    offline: 0,
    restarts: 0,
    held_back: 0,
    first_frames: 100,
    last_frames: 160,
    ...figures,
  }
}

// The current hour, one with restarts, one with failures, one a day earlier
// (outside the 24 hours), and one six days back.
const BUCKETS = [
  bucket('2024-01-09T08:00:00Z', { running: 30, restarts: 2 }),
  bucket('2024-01-14T10:00:00Z', { running: 50 }),
  bucket('2024-01-15T10:00:00Z', { running: 57, checks: 58, restarts: 1, unreachable: 2 }),
  bucket('2024-01-15T11:00:00Z', { running: 58, restarts: 2 }),
  bucket('2024-01-15T13:00:00Z', { monitored_seconds: 1800, checks: 30, running: 30 }),
]

describe('timeline figures', () => {
  it('draws the last 24 hours, the current one last, by kind', () => {
    const cells = hourCells(BUCKETS, NOW)
    expect(cells).toHaveLength(24)
    expect(cells[23].start.toISOString()).toBe('2024-01-15T13:00:00.000Z')
    const kinds = Object.fromEntries(cells.map((c) => [c.start.toISOString().slice(11, 13), c.kind]))
    expect(kinds).toMatchObject({ 10: 'failure', 11: 'restart', 12: 'none', 13: 'ok' })
    // 2024-01-14 10:00 UTC is more than 24 hours back.
    expect(cells.filter((c) => c.kind !== 'none')).toHaveLength(3)
  })

  it('sums the last 7 days by the local calendar', () => {
    const bars = dayBars(BUCKETS, NOW)
    expect(bars.map((b) => b.start.getDate())).toEqual([9, 10, 11, 12, 13, 14, 15])
    expect(bars.map((b) => b.kind)).toEqual(['restart', 'none', 'none', 'none', 'none', 'ok', 'failure'])
    expect(bars[6]).toMatchObject({ monitoredSeconds: 2 * 3600 + 1800, restarts: 3, failed: 2 })
  })

  it.each([
    ['not monitored', [], 'Letzte 24 Stunden: nicht überwacht'],
    ['all well', [bucket('2024-01-15T13:00:00Z')], 'Letzte 24 Stunden: 100 % gelaufen, 0 Neustarts, 0 Min. Störung'],
    [
      'restarts and failures',
      [bucket('2024-01-15T13:00:00Z', { running: 54, checks: 57, restarts: 1, unreachable: 3 })],
      'Letzte 24 Stunden: 90 % gelaufen, 1 Neustart, 3 Min. Störung',
    ],
  ])('says the period in one sentence: %s', (_, buckets, expected) => {
    expect(sentence('Letzte 24 Stunden', totals(buckets))).toBe(expected)
  })

  it('accepts only buckets', () => {
    expect(timelineFromAnswer(BUCKETS)).toBe(BUCKETS)
    for (const bad of [null, {}, [{}], [bucket('x')], [bucket('2024-01-15T13:00:00Z', { checks: -1 })]]) {
      expect(timelineFromAnswer(bad)).toBeNull()
    }
  })
})

describe('look back in the window', () => {
  let bridge
  let wrapper

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(NOW)
    bridge = installFakeBridge()
    bridge.results.get_timeline = BUCKETS
  })
  afterEach(() => {
    wrapper?.unmount()
    vi.useRealTimers()
  })

  it('shows the sentences and cells, with a table a screen reader can read, and follows timeline-changed', async () => {
    wrapper = await mountApp()
    await flushPromises()
    expect(wrapper.get('[data-test="timeline-day"]').text()).toBe(
      'Letzte 24 Stunden: 97 % gelaufen, 3 Neustarts, 2 Min. Störung',
    )
    expect(wrapper.get('[data-test="timeline-week"]').text()).toBe(
      'Letzte 7 Tage: 83 % gelaufen, 5 Neustarts, 2 Min. Störung',
    )
    const cells = wrapper.findAll('[data-test="timeline-hours"] rect')
    expect(cells).toHaveLength(24)
    expect(cells.at(23).attributes('data-kind')).toBe('ok')
    expect(cells.at(23).attributes('aria-label')).toBe(
      '14:00–15:00: 30 Min. überwacht, 30 Prüfungen, 30 ohne Timeout, 0 fehlgeschlagen, 0 Neustarts',
    )
    await cells.at(23).trigger('focus')
    expect(wrapper.get('[data-test="timeline-shown"]').text()).toContain('14:00–15:00: 30 Min. überwacht')
    expect(wrapper.findAll('[data-test="timeline-table"] tbody tr')).toHaveLength(31)

    bridge.emit('timeline-changed', [])
    await flushPromises()
    expect(wrapper.get('[data-test="timeline-day"]').text()).toBe('Letzte 24 Stunden: nicht überwacht')
  })
})
