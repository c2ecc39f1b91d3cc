// The look back: the native side's hourly buckets turned into what the
// window shows (a strip of the last 24 hours, a bar for each of the last 7
// days, one sentence per period). Plain functions of the buckets and of
// "now", so the figures can be tested without a window.

import { t } from './i18n.js'

const HOUR = 3600 * 1000

const isCount = (value) => Number.isInteger(value) && value >= 0
const isFramesOrNull = (value) => value === null || Number.isInteger(value)

export function isBucket(bucket) {
  return (
    typeof bucket === 'object' &&
    bucket !== null &&
    typeof bucket.hour === 'string' &&
    !Number.isNaN(Date.parse(bucket.hour)) &&
    ['monitored_seconds', 'checks', 'running', 'refused', 'unreachable', 'offline', 'restarts', 'held_back'].every(
      (key) => isCount(bucket[key]),
    ) &&
    isFramesOrNull(bucket.first_frames) &&
    isFramesOrNull(bucket.last_frames)
  )
}

// A get_timeline answer or a timeline-changed payload; null when it is none.
export function timelineFromAnswer(answer) {
  return Array.isArray(answer) && answer.every(isBucket) ? answer : null
}

const failed = (b) => b.refused + b.unreachable + b.offline

// The figures of some buckets together.
export function totals(buckets) {
  const sum = {
    monitoredSeconds: 0,
    checks: 0,
    running: 0,
    failed: 0,
    restarts: 0,
    heldBack: 0,
    framesGained: 0,
  }
  for (const b of buckets) {
    sum.monitoredSeconds += b.monitored_seconds
    sum.checks += b.checks
    sum.running += b.running
    sum.failed += failed(b)
    sum.restarts += b.restarts
    sum.heldBack += b.held_back
    if (b.first_frames !== null && b.last_frames !== null) sum.framesGained += b.last_frames - b.first_frames
  }
  return sum
}

// The figures of several cells (or bars) together.
export function together(cells) {
  const sum = totals([])
  for (const cell of cells) for (const key of Object.keys(sum)) sum[key] += cell[key]
  return sum
}

// What a cell or a bar shows: not monitored, ran well, restarts, failures.
export function kindOf(sum) {
  if (sum.monitoredSeconds === 0 && sum.checks === 0 && sum.failed === 0) return 'none'
  if (sum.failed > 0) return 'failure'
  if (sum.restarts > 0 || sum.heldBack > 0) return 'restart'
  return 'ok'
}

function cellFrom(buckets, start, end) {
  const inside = buckets.filter((b) => {
    const t = Date.parse(b.hour)
    return t >= start && t < end
  })
  const sum = totals(inside)
  return { start: new Date(start), end: new Date(end), ...sum, kind: kindOf(sum) }
}

// The last 24 hours, oldest first, the current hour last.
export function hourCells(buckets, now) {
  const current = Math.floor(now.getTime() / HOUR) * HOUR
  const cells = []
  for (let i = 23; i >= 0; i--) {
    const start = current - i * HOUR
    cells.push(cellFrom(buckets, start, start + HOUR))
  }
  return cells
}

// The last 7 days by the user's calendar, oldest first, today last.
export function dayBars(buckets, now) {
  const bars = []
  for (let i = 6; i >= 0; i--) {
    const day = new Date(now.getFullYear(), now.getMonth(), now.getDate() - i)
    const next = new Date(now.getFullYear(), now.getMonth(), now.getDate() - i + 1)
    bars.push(cellFrom(buckets, day.getTime(), next.getTime()))
  }
  return bars
}

// "Letzte 24 Stunden: 97 % gelaufen, 3 Neustarts, 12 Min. Störung": the
// share of the checks in which the Surfbar ran (answered without a timeout),
// the restarts, and the monitored time that failing checks stand for.
export function sentence(label, sum) {
  const attempts = sum.checks + sum.failed
  if (sum.monitoredSeconds === 0 && attempts === 0) return t('{label}: nicht überwacht', { label })
  const ran = attempts === 0 ? 0 : Math.round((100 * sum.running) / attempts)
  const restarts =
    sum.restarts === 1 ? t('{count} Neustart', { count: 1 }) : t('{count} Neustarts', { count: sum.restarts })
  const disturbed = attempts === 0 ? 0 : Math.round((sum.monitoredSeconds * sum.failed) / attempts / 60)
  return t('{label}: {ran} % gelaufen, {restarts}, {disturbed} Min. Störung', { label, ran, restarts, disturbed })
}

// What a kind of cell means, for the table read to screen readers.
export function kindWords(kind) {
  if (kind === 'ok') return t('lief')
  if (kind === 'restart') return t('mit Neustarts')
  if (kind === 'failure') return t('mit Störungen')
  return t('nicht überwacht')
}

// The figures of a cell in words, for its tooltip and the table.
export function cellWords(cell) {
  if (cell.kind === 'none') return kindWords('none')
  return t(
    '{minutes} Min. überwacht, {checks} Prüfungen, {running} ohne Timeout, {failed} fehlgeschlagen, {restarts} Neustarts',
    {
      minutes: Math.round(cell.monitoredSeconds / 60),
      checks: cell.checks,
      running: cell.running,
      failed: cell.failed,
      restarts: cell.restarts,
    },
  )
}
