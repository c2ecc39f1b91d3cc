// The native shell injects window.bridge at document start. It is read at call
// time (not captured at import) so tests and late injection both work.
export function invoke(command, args = {}) {
  return window.bridge.invoke(command, args)
}

export function listen(event, handler) {
  return window.bridge.listen(event, handler)
}

// provider() answers the page's record for the native side to keep while the
// page is released, or null while the page must not be released yet.
export function keepState(provider) {
  window.bridge.keep(provider)
}
