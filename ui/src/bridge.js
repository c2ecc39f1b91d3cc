// The native shell injects window.bridge at document start. It is read at call
// time (not captured at import) so tests and late injection both work.
export function invoke(command, args = {}) {
  return window.bridge.invoke(command, args)
}

export function listen(event, handler) {
  return window.bridge.listen(event, handler)
}
