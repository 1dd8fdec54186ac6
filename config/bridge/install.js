// Install section: the package catalogue's window-message protocol. The page
// posts {vamroSanvek: 1, op, ...} to its own window; this section downloads
// the package with the page's own cookies, streams it to the shell in chunks
// and reports back with {vamroSanvekReply: 1, op, ...}.
var path = location.pathname;
if (path !== '/app/sanvek-desktop' && path.indexOf('/app/sanvek-desktop/') !== 0) return;
var api = window.__VM_API__, ipc = window.__VM_IPC__;
if (!api && !ipc) return;

var MAKER_DOMAIN = '@VAMRO_BS_MAKER_DOMAIN@';
// Only the test flavour, whose fixture services listen on their own ports,
// accepts a port after the domain.
var ANY_PORT = @VAMRO_BS_INSTALL_ANY_PORT@;
var FLUSH_BYTES = 2097152;
// Raw bytes go a mebibyte at a time: the pieces of the last range, sent once
// the download has ended, are what the install waits for, and larger pieces
// travel no faster.
var RAW_BYTES = 1048576;
var TAIL_BYTES = 1048576;
var PROGRESS_MS = 500;
var SIZE_TOLERANCE = 4096;
var PIECE = 32768;
var RANGE_BYTES = 4194304;

var fromCharCode = String.fromCharCode, encode = window.btoa.bind(window);
var post = window.postMessage.bind(window), fetchIt = window.fetch.bind(window);
var PromiseCtor = Promise, MapCtor = Map, Uint8ArrayCtor = Uint8Array, RegExpCtor = RegExp;
// Regular expressions are made from text: a literal is compiled as the script
// is read, in every document, and pages in the engine's regular expression
// code (a few hundred KiB a web process) even where this section stops at once.
var CONTENT_RANGE = new RegExpCtor('^bytes ([0-9]+)-([0-9]+)/([0-9]+)$');
var SPECIAL = new RegExpCtor('[.*+?^${}()|[\\]\\\\]', 'g');
var Abort = typeof AbortController === 'function' ? AbortController : null;
var now = Date.now;

function invoke(command, args) {
  args = args || {};
  if (api && api.core && typeof api.core.invoke === 'function') return api.core.invoke(command, args);
  if (ipc && typeof ipc.invoke === 'function') return ipc.invoke(command, args);
  return PromiseCtor.reject(new Error('no shell'));
}

function reply(fields) {
  var message = { vamroSanvekReply: 1 };
  for (var k in fields) message[k] = fields[k];
  post(message, '/');
}

function failureText(e) {
  return e && typeof e.message === 'string' ? e.message : String(e);
}

var address = new RegExpCtor('^https://([a-z0-9-]+\\.)*' + MAKER_DOMAIN.replace(SPECIAL, '\\$&') +
                             (ANY_PORT ? '(:[0-9]+)?' : '') + '/', 'i');

function fileName(url, key) {
  var segments = url.split('?')[0].split('/');
  var last = segments[segments.length - 1];
  return decodeURIComponent(last === '' ? key + '.exe' : last);
}

var jobs = new MapCtor();

function joined(chunks, length) {
  var bytes = new Uint8ArrayCtor(length), at = 0;
  for (var i = 0; i < chunks.length; i++) {
    bytes.set(chunks[i], at);
    at += chunks[i].length;
  }
  return bytes;
}

// One character per byte, a piece at a time, then base64 at once.
function base64Of(bytes) {
  var parts = [];
  for (var i = 0; i < bytes.length; i += PIECE) parts.push(fromCharCode.apply(null, bytes.subarray(i, i + PIECE)));
  return encode(parts.join(''));
}

// The bytes themselves where the layer can carry them: a base64 text per
// chunk is kept by the web process and the shell for as long as the page
// lives, and grows both with the package. The chunk command takes a raw body
// as the decoded bytes.
var sendBytes = ipc && typeof ipc.invokeBytes === 'function' ? ipc.invokeBytes : null;
var flushAt = sendBytes ? RAW_BYTES : FLUSH_BYTES;
function sendChunk(bytes) {
  if (sendBytes) return sendBytes('vamro_sanvek_chunk', bytes);
  return invoke('vamro_sanvek_chunk', { data: base64Of(bytes) });
}

function install(request) {
  var key = request.key, url = request.url, kind = request.kind;
  var size = typeof request.size === 'number' && request.size !== 0 ? request.size : 0;
  if (typeof url !== 'string' || !address.test(url)) {
    reply({ op: 'state', key: key, state: 'failed', reason: 'not a Vamro address' });
    return;
  }
  var job = { cancelled: false, controller: Abort ? new Abort() : null };
  jobs.set(key, job);
  function forget() {
    if (jobs.get(key) === job) jobs.delete(key);
  }
  var name;
  try {
    name = fileName(url, key);
  } catch (e) {
    forget();
    reply({ op: 'state', key: key, state: 'failed', reason: failureText(e) });
    return;
  }
  reply({ op: 'state', key: key, state: 'downloading' });

  var received = 0, total = 0, buffer = [], buffered = 0, lastTime = 0, lastCount = 0;

  // Hands the buffered bytes on and answers once the chunk before them is
  // written: the next reads overlap this chunk's write, chunks stay in order,
  // and a failure of either is the job's failure.
  var sending = PromiseCtor.resolve();
  function flush() {
    var before = sending;
    if (buffered > 0) {
      var bytes = joined(buffer, buffered);
      buffer = [];
      buffered = 0;
      // One read may bring a whole range; a base64 text stays one chunk.
      var step = sendBytes ? RAW_BYTES : bytes.length;
      for (var at = 0; at < bytes.length; at += step) sending = sendAfter(sending, bytes.subarray(at, at + step));
    }
    return before;
  }
  function sendAfter(previous, bytes) {
    return previous.then(function () { return sendChunk(bytes); });
  }
  function flushed() {
    flush();
    return sending;
  }

  function pump(reader) {
    return reader.read().then(function (step) {
      if (job.cancelled) throw new Error('cancelled');
      if (step.done) return;
      var chunk = step.value;
      buffer.push(chunk);
      buffered += chunk.length;
      received += chunk.length;
      var t = now();
      if (t - lastTime >= PROGRESS_MS) {
        var rate = (received - lastCount) * 1000 / (t - lastTime);
        lastTime = t;
        lastCount = received;
        reply({ op: 'progress', key: key, received: received, total: total, rate: rate });
      }
      if (buffered >= flushAt) return flush().then(function () { return pump(reader); });
      return pump(reader);
    });
  }

  // The package comes in pieces of RANGE_BYTES where the server answers
  // ranges: WebKit reads a response ahead of the page as fast as the network
  // allows, so one response of the whole package sits in the web process
  // for as long as the shell takes to write it. A server that answers with
  // the whole package is read as it comes; a ranged request that cannot be
  // made at all (a cross-site server that refuses the header) is made again
  // without the range.
  // A range never reaches past the end once the size is known: a server
  // that does not clamp it answers with nothing.
  function ask(from, known) {
    var options = { credentials: 'include', cache: 'no-store' };
    if (from !== null) {
      var to = from + RANGE_BYTES - 1;
      if (known > 0 && to >= known - 1) to = known - 1;
      // Of a package in several ranges, the last is short: the bytes still
      // to send once the download has ended are what the install waits for.
      if (sendBytes && from > 0 && known > 0 && to === known - 1 && to - from + 1 > TAIL_BYTES) to = known - 1 - TAIL_BYTES;
      options.headers = { Range: 'bytes=' + from + '-' + to };
    }
    if (job.controller) options.signal = job.controller.signal;
    return fetchIt(url, options);
  }
  function rangeOf(response) {
    if (response.status !== 206) return null;
    var m = CONTENT_RANGE.exec(response.headers.get('Content-Range') || '');
    var range = m ? { from: Number(m[1]), to: Number(m[2]), size: Number(m[3]) } : null;
    return range && range.from <= range.to && range.to < range.size ? range : null;
  }
  function unranged(e) {
    if (job.cancelled) throw e;
    return ask(null);
  }

  ask(0, size).then(null, unranged).then(function (response) {
    // An empty package has no first byte to ask for; an answer with a range
    // that is not one (past the end) is asked for again as a whole.
    return response.status === 416 || (response.status === 206 && !rangeOf(response)) ? ask(null) : response;
  }).then(function (response) {
    if (!response.ok || !response.body) throw new Error('download ' + response.status);
    var range = rangeOf(response);
    if (response.status === 206 && (!range || range.from !== 0)) throw new Error('download ' + response.status);
    var length = range ? range.size : Number(response.headers.get('Content-Length'));
    total = length > 0 ? length : size > 0 ? size : 0;
    lastTime = now();
    lastCount = 0;
    function rest() {
      if (!range || range.to + 1 >= range.size) return flushed();
      return ask(range.to + 1, range.size).then(function (next) {
        if (job.cancelled) throw new Error('cancelled');
        var piece = rangeOf(next);
        if (!piece || piece.from !== range.to + 1 || !next.body) throw new Error('download ' + next.status);
        range = piece;
        return pump(next.body.getReader()).then(rest);
      });
    }
    return invoke('vamro_sanvek_begin', { filename: name, total: total > 0 ? total : null }).then(function () {
      return pump(response.body.getReader()).then(rest);
    });
  }).then(function () {
    reply({ op: 'progress', key: key, received: received, total: total || received, rate: 0 });
    reply({ op: 'state', key: key, state: 'verifying' });
    if (size > 0 && Math.abs(received - size) > SIZE_TOLERANCE) throw new Error('size differs from the catalogue');
    reply({ op: 'state', key: key, state: 'installing' });
    return invoke('vamro_sanvek_install', { kind: typeof kind === 'string' ? kind : null });
  }).then(function (answer) {
    forget();
    if (answer && answer.exit === 0) {
      reply({ op: 'state', key: key, state: 'installed', path: typeof answer.path === 'string' ? answer.path : '' });
    } else {
      reply({ op: 'state', key: key, state: 'failed', reason: 'installer exit ' + (answer ? answer.exit : '?') });
    }
  }, function (e) {
    var cancelled = job.cancelled;
    forget();
    invoke('vamro_sanvek_cancel', {}).then(null, function () {});
    reply({ op: 'state', key: key, state: cancelled ? 'cancelled' : 'failed', reason: failureText(e) });
  });
}

window.addEventListener('message', function (event) {
  if (event.source !== window) return;
  var data = event.data;
  if (!data || typeof data !== 'object' || data.vamroSanvek !== 1) return;
  var op = data.op;
  if (op === 'hello') {
    reply({ op: 'hello', ok: true });
  } else if (op === 'installed') {
    invoke('vamro_sanvek_installed').then(function (apps) {
      reply({ op: 'installed', id: data.id, apps: apps == null ? [] : apps });
    }, function () {
      reply({ op: 'installed', id: data.id, apps: [] });
    });
  } else if (op === 'launch') {
    invoke('vamro_sanvek_launch', { path: data.path == null ? '' : String(data.path) }).then(function () {
      reply({ op: 'launched', id: data.id });
    }, function (e) {
      reply({ op: 'launched', id: data.id, error: failureText(e) });
    });
  } else if (op === 'cancel') {
    var job = jobs.get(data.key);
    if (job) {
      job.cancelled = true;
      try {
        if (job.controller) job.controller.abort();
      } catch (ignored) {}
    }
  } else if (op === 'install') {
    install(data);
  }
});
reply({ op: 'hello', ok: true });
