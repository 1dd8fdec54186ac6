// The layer's page interface. It runs first in every top-frame document of
// the application's web views. The invoke key lives only in this closure:
// the native side refuses every message without it, which is what keeps
// frames of other sites (which can reach the message handler too) out.
(function () {
  'use strict';
  var KEY = '__VM_INVOKE_KEY__';
  var GLOBAL_API = __VM_GLOBAL_API__;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.__vm_ipc;
  if (!channel || Object.prototype.hasOwnProperty.call(window, '__VM_IPC__')) return;

  // Every built-in that a call uses is taken here, before any page script
  // runs: page scripts may replace them (methods and accessors on prototypes,
  // JSON, Promise, Function.prototype.call, the globals), and a call must
  // neither run a replacement nor be steered by one. uncurry(f)(self, a, b)
  // calls f on self with a and b without looking up call or apply.
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var getter = function (object, name) { return uncurry(Object.getOwnPropertyDescriptor(object, name).get); };
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify, parse = JSON.parse;
  var PromiseCtor = Promise, Uint8ArrayCtor = Uint8Array, TypeErrorCtor = TypeError, StringCtor = String;
  var promiseThen = uncurry(Promise.prototype.then);
  var mapGet = uncurry(Map.prototype.get), mapSet = uncurry(Map.prototype.set), mapDelete = uncurry(Map.prototype.delete);
  var indexOf = uncurry(String.prototype.indexOf), slice = uncurry(String.prototype.slice);
  var charCodeAt = uncurry(String.prototype.charCodeAt);
  var fromCharCode = String.fromCharCode, isView = ArrayBuffer.isView;
  var bufferByteLength = getter(ArrayBuffer.prototype, 'byteLength');
  var TypedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
  var typedBuffer = getter(TypedArrayPrototype, 'buffer'), typedOffset = getter(TypedArrayPrototype, 'byteOffset');
  var typedLength = getter(TypedArrayPrototype, 'byteLength');
  var dataBuffer = getter(DataView.prototype, 'buffer'), dataOffset = getter(DataView.prototype, 'byteOffset');
  var dataLength = getter(DataView.prototype, 'byteLength');
  var create = Object.create, defineProperty = Object.defineProperty, freeze = Object.freeze;
  var later = window.setTimeout.bind(window);

  // The arguments objects of our own calls have no prototype, so that
  // nothing a page adds to Object.prototype (toJSON) takes part in writing
  // them: record('a', 1, 'b', 2) is { a: 1, b: 2 }.
  function record() {
    var out = create(null);
    for (var i = 0; i + 1 < arguments.length; i += 2) out[arguments[i]] = arguments[i + 1];
    return out;
  }

  // then() of a promise of ours, with the plain Promise as its species
  // whatever the page made of Promise.prototype.constructor or
  // Promise[Symbol.species]: a property of the promise itself is read first.
  var SPECIES = create(null);
  SPECIES[Symbol.species] = PromiseCtor;
  var OWN_SPECIES = create(null);
  OWN_SPECIES.value = SPECIES;
  function after(promise, onFulfilled, onRejected) {
    defineProperty(promise, 'constructor', OWN_SPECIES);
    return promiseThen(promise, onFulfilled, onRejected);
  }

  function rejected(reason) {
    return new PromiseCtor(function (resolve, reject) { reject(reason); });
  }

  function failureText(e) {
    if (e && typeof e.message === 'string') return e.message;
    return StringCtor(e);
  }

  // JSON.stringify writes a lone surrogate as an escape ("\ud800") and a
  // paired one as itself, so every surrogate escape in its output is a lone
  // one, which the native reader refuses: write U+FFFD in its place. Every
  // backslash in its output starts an escape, so an escaped backslash is
  // stepped over and "\\ud800" (a backslash, then the letters) stays as it is.
  function isSurrogateEscape(json, at) {
    if (charCodeAt(json, at + 1) !== 0x75 || charCodeAt(json, at + 2) !== 0x64) return false;  // "ud"
    var c = charCodeAt(json, at + 3);
    return (c >= 0x38 && c <= 0x39) || (c >= 0x61 && c <= 0x66);  // 8-9, a-f: its escapes are in lower case
  }
  function wellFormed(json) {
    if (indexOf(json, '\\ud') < 0) return json;
    var out = '', copied = 0;
    for (var at = indexOf(json, '\\'); at >= 0; at = indexOf(json, '\\', at + 2)) {
      if (!isSurrogateEscape(json, at)) continue;
      out += slice(json, copied, at) + '\\ufffd';
      copied = at + 6;
    }
    return out + slice(json, copied);
  }

  // One one-character string for each byte value.
  var LATIN1 = [];
  for (var b = 0; b < 256; b++) LATIN1[b] = fromCharCode(b);

  function viewBytes(view) {
    try {
      return new Uint8ArrayCtor(typedBuffer(view), typedOffset(view), typedLength(view));
    } catch (e) {
      return new Uint8ArrayCtor(dataBuffer(view), dataOffset(view), dataLength(view));
    }
  }

  // The bytes of a typed array, a DataView or an ArrayBuffer; null for
  // anything else.
  function asBytes(value) {
    if (isView(value)) return viewBytes(value);
    try {
      bufferByteLength(value);  // throws for anything but an ArrayBuffer
    } catch (e) {
      return null;
    }
    return new Uint8ArrayCtor(value);
  }

  // The message channel carries no typed arrays: a raw body travels as a
  // string with one code point (0 to 255) per byte.
  function bytesOf(args) {
    var bytes = asBytes(args);
    if (bytes === null) return null;
    var text = '';
    for (var i = 0, n = typedLength(bytes); i < n; i++) text += LATIN1[bytes[i]];
    return text;
  }

  // A raw answer: the mark, then one code point (0 to 255) per byte.
  function rawAnswer(text) {
    var bytes = new Uint8ArrayCtor(text.length - 1);
    for (var i = 1; i < text.length; i++) bytes[i - 1] = charCodeAt(text, i);
    return bytes;
  }

  function answerOf(command, answer) {
    if (typeof answer !== 'string') return null;
    if (charCodeAt(answer, 0) === 1) return rawAnswer(answer);
    try {
      return parse(answer);
    } catch (e) {
      throw 'the answer of command ' + command + ' is not JSON';
    }
  }

  function failed(e) {
    throw failureText(e);
  }

  // One string per call, the cheapest thing the channel carries: the key,
  // "a" and the command name as a JSON string followed by the arguments as
  // JSON text, or "b", the name and the raw body.
  function invoke(command, args) {
    var message;
    try {
      if (typeof command !== 'string') throw new TypeErrorCtor('the command name must be a string');
      var name = wellFormed(stringify(command));
      var bytes = bytesOf(args);
      if (bytes !== null) {
        message = KEY + 'b' + name + bytes;
      } else {
        var text = stringify(args === undefined ? create(null) : args);
        if (typeof text !== 'string') throw new TypeErrorCtor('the arguments cannot be sent as JSON');
        message = KEY + 'a' + name + wellFormed(text);
      }
    } catch (e) {
      return rejected(failureText(e));
    }
    return after(post(message), function (answer) { return answerOf(command, answer); }, failed);
  }

  // Raw bytes as the body of a request to the layer's call scheme,
  // "vmcall://localhost/invoke/<command>?<key>", sent as they are: neither
  // process keeps them as a script value, which the message channel does for
  // every fresh text it carries. Where the request cannot be made at all (a
  // page policy that forbids the scheme), the message channel carries the
  // bytes instead; an answer of the shell, failures included, is never sent
  // twice.
  var fetchIt = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;
  var encodeComponent = encodeURIComponent;
  var responseText = uncurry(Response.prototype.text), responseStatus = getter(Response.prototype, 'status');
  function invokeBytes(command, bytes) {
    var address, view;
    try {
      if (typeof command !== 'string') throw new TypeErrorCtor('the command name must be a string');
      view = asBytes(bytes);
      if (view === null) throw new TypeErrorCtor('the body must be bytes');
      address = 'vmcall://localhost/invoke/' + encodeComponent(command) + '?' + encodeComponent(KEY);
    } catch (e) {
      return rejected(failureText(e));
    }
    if (!fetchIt) return invoke(command, view);
    var options = record('method', 'POST', 'body', view, 'cache', 'no-store', 'credentials', 'omit',
                         'mode', 'cors', 'redirect', 'error');
    return after(fetchIt(address, options), function (response) {
      return after(responseText(response), function (text) {
        if (responseStatus(response) !== 200) throw text;
        return answerOf(command, text);
      });
    }, function () {
      return invoke(command, view);
    });
  }

  var listeners = new Map();
  var nextListener = 1;

  function listen(event, handler) {
    if (typeof handler !== 'function') return rejected('the event handler must be a function');
    var id = nextListener++;
    mapSet(listeners, id, { event: event, handler: handler });
    return after(invoke('event:listen', record('event', event, 'handler', id)), function () {
      return function () { return unlisten(event, id); };
    }, function (e) {
      mapDelete(listeners, id);
      throw e;
    });
  }

  function unlisten(event, id) {
    mapDelete(listeners, id);
    return invoke('event:unlisten', record('event', event, 'eventId', id));
  }

  function emit(event, payload) {
    return invoke('event:emit', record('event', event, 'payload', payload === undefined ? null : payload));
  }

  function emitTo(target, event, payload) {
    return invoke('event:emit_to',
                  record('target', target, 'event', event, 'payload', payload === undefined ? null : payload));
  }

  // Called by the native side with the ids of this document's listeners.
  function deliver(event, payload, ids) {
    for (var i = 0; i < ids.length; i++) {
      var entry = mapGet(listeners, ids[i]);
      if (!entry || entry.event !== event) continue;
      try {
        entry.handler({ event: event, id: ids[i], payload: payload });
      } catch (e) {
        later(function () { throw e; });
      }
    }
  }

  defineProperty(window, '__VM_IPC__', {
    value: freeze({ invoke: invoke, invokeBytes: invokeBytes, deliver: deliver }),
    writable: false, configurable: false, enumerable: false
  });

  if (GLOBAL_API) {
    var app = function (name) { return function () { return invoke('app:' + name, create(null)); }; };
    defineProperty(window, '__VM_API__', {
      value: freeze({
        core: freeze({ invoke: invoke }),
        event: freeze({ listen: listen, unlisten: unlisten, emit: emit, emitTo: emitTo }),
        app: freeze({
          getName: app('name'),
          getVersion: app('version'),
          getIdentifier: app('identifier'),
          getFrameworkVersion: app('framework_version'),
          getBundleType: app('bundle_type')
        })
      }),
      writable: false, configurable: false, enumerable: false
    });
  }
})();
