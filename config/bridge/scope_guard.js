// Scope guard: a window that lands on the host's launcher page goes back to
// its own panel. Plain page script; it only ever replaces the location.
if (window.__VM_SCOPE_GUARD__) return;
window.__VM_SCOPE_GUARD__ = true;

// Sign-in and hand-off addresses carry one of these and are left alone.
var KEEP_PARAMS = ['auth', 'next', 'redirect', 'share', 'vamro_sso', 'signin', 'login', 'ticket'];
var LAUNCHER_ENTRIES = ['', '/', '/index.html', '/index.htm', '/home'];
// The sibling browser's panel may open any address.
var EXEMPT_PANEL = '/app/browser';
var BOUNCE_KEY = 'vamro.scope.bounce';
var MAX_BOUNCES = 3;
var BOUNCE_WINDOW_MS = 15000;
var MAX_FALLBACK_BOUNCES = 2;

function parse(text) {
  try {
    return new URL(text);
  } catch (e) {
    return null;
  }
}

function sameOrigin(a, b) {
  return a.protocol === b.protocol && a.hostname === b.hostname && a.port === b.port;
}

function isLauncherEntry(path) {
  return LAUNCHER_ENTRIES.indexOf(path) !== -1;
}

// The panel's own path, "/app/NAME" from "/app/NAME" or "/app/NAME/...",
// or '' when path is under no panel. String steps, not a regular
// expression: this runs in every document, and running the first regular
// expression pages some 600 KiB of the engine's code into a web process.
function panelOf(path) {
  if (path.indexOf('/app/') !== 0) return '';
  var end = path.indexOf('/', 5);
  var name = end < 0 ? path.slice(5) : path.slice(5, end);
  return name ? '/app/' + name : '';
}

// Where to go from current, or '' to stay. Pure: reads no page state.
function scopeTarget(start, current, referrer) {
  var s = parse(start), c = parse(current);
  if (!s || !c) return '';
  if (!sameOrigin(s, c)) return '';
  var own = panelOf(s.pathname);
  if (!own) return '';
  if (own === EXEMPT_PANEL) return '';
  if (c.pathname === own || c.pathname.indexOf(own + '/') === 0) return '';
  for (var i = 0; i < KEEP_PARAMS.length; i++) {
    if (c.searchParams.has(KEEP_PARAMS[i])) return '';
  }
  if (isLauncherEntry(c.pathname)) return s.href;
  if (referrer) {
    var r = parse(referrer);
    if (r && sameOrigin(s, r) && isLauncherEntry(r.pathname)) return s.href;
  }
  return '';
}

window.__vmScopeTarget = scopeTarget;

try {
  if (window.top !== window.self) return;
  var start = window.__VM_PANEL_URL;
  if (typeof start !== 'string' || !start) return;
  var current = String(window.location.href);
  var referrer = '';
  try {
    referrer = String(document.referrer || '');
  } catch (e) {
    referrer = '';
  }
  var target = scopeTarget(start, current, referrer);
  if (!target) return;

  var counted = false;
  try {
    var count = 0;
    var stored = window.sessionStorage.getItem(BOUNCE_KEY);
    if (stored !== null) {
      var record = JSON.parse(stored);
      var now = Date.now();
      if (record && typeof record === 'object' && typeof record.t === 'number' && now - record.t < BOUNCE_WINDOW_MS &&
          typeof record.n === 'number') {
        count = record.n | 0;
      }
    }
    if (count >= MAX_BOUNCES) return;
    window.sessionStorage.setItem(BOUNCE_KEY, JSON.stringify({ n: count + 1, t: Date.now() }));
    counted = true;
  } catch (e) {
    counted = false;
  }
  if (counted) {
    window.location.replace(target);
    return;
  }

  // No usable session storage: the count travels in the address.
  // From text, as the panel's path above: a literal is compiled in every document.
  var carried = new RegExp('[?&]vmb=(\\d*)').exec(current);
  var n = carried && carried[1] ? parseInt(carried[1], 10) : 0;
  if (n >= MAX_FALLBACK_BOUNCES) return;
  var next = new URL(target);
  next.searchParams.set('vmb', String(n + 1));
  window.location.replace(next.href);
} catch (e) {
  // The guard never breaks a page.
}
