// Speech: answers the panel's "vamro.tts.*" messages with the desktop's
// speech service. A page that gets no pong keeps its own speech.
if (window.__VAMRO_DESKTOP_BRIDGE_INSTALLED__) return;
window.__VAMRO_DESKTOP_BRIDGE_INSTALLED__ = true;
window.__VAMRO_DESKTOP__ = true;

var MAX_TEXT = 400;
var MAKER_DOMAIN = '@VAMRO_BS_MAKER_DOMAIN@';
var nativeTtsProbed = false;
var nativeTtsAvailable = false;

// The command's promise, or null when the page API is missing or throws.
function callNative(command, args) {
  try {
    var api = window.__VM_API__;
    if (!api || !api.core || typeof api.core.invoke !== 'function') return null;
    return api.core.invoke(command, args);
  } catch (e) {
    return null;
  }
}

// Asks once per document; a probe asked while the first still waits is "no".
function probeNativeTts() {
  if (nativeTtsProbed) return Promise.resolve(nativeTtsAvailable);
  nativeTtsProbed = true;
  var answer = callNative('tts_available', {});
  if (!answer) {
    nativeTtsAvailable = false;
    return Promise.resolve(false);
  }
  return Promise.resolve(answer).then(function (available) {
    nativeTtsAvailable = !!available;
    return nativeTtsAvailable;
  }, function () {
    nativeTtsAvailable = false;
    return false;
  });
}

function isTrustedOrigin(origin) {
  if (origin === window.location.origin) return true;
  var host;
  try {
    host = new URL(origin).hostname;
  } catch (e) {
    return false;
  }
  return host === MAKER_DOMAIN || (host.length > MAKER_DOMAIN.length && host.slice(-MAKER_DOMAIN.length - 1) === '.' + MAKER_DOMAIN) ||
    host === 'localhost' || host === '127.0.0.1';
}

function ignore() {}

window.addEventListener('message', function (event) {
  var data = event.data;
  if (!data || typeof data !== 'object' || typeof data.type !== 'string' || data.type.indexOf('vamro.tts.') !== 0) return;
  if (!isTrustedOrigin(event.origin)) return;

  if (data.type === 'vamro.tts.speak') {
    var text = (typeof data.text === 'string' ? data.text : '').slice(0, MAX_TEXT).trim();
    if (!text) return;
    var lang = typeof data.lang === 'string' ? data.lang : 'fa-IR';
    var rate = typeof data.rate === 'number' && data.rate > 0 && data.rate <= 2 ? data.rate : 1.0;
    probeNativeTts().then(function (available) {
      if (!available) return;
      var spoken = callNative('tts_speak', { text: text, lang: lang, rate: rate });
      if (spoken) Promise.resolve(spoken).then(ignore, ignore);
    });
  } else if (data.type === 'vamro.tts.stop') {
    if (!nativeTtsAvailable) return;
    var stopped = callNative('tts_stop', {});
    if (stopped) Promise.resolve(stopped).then(ignore, ignore);
  } else if (data.type === 'vamro.tts.ping') {
    var source = event.source || window;
    var target = event.origin === 'null' ? '*' : event.origin;
    probeNativeTts().then(function (available) {
      if (!available) return;
      try {
        source.postMessage({ type: 'vamro.tts.pong' }, target);
      } catch (e) {
        // A window that went away, or an origin it no longer has.
      }
    });
  }
});
