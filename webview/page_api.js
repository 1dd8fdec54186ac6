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

  // Keep our own references: page scripts that run later may replace them.
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify, parse = JSON.parse;
  var PromiseCtor = Promise, MapCtor = Map, ArrayBufferCtor = ArrayBuffer, Uint8ArrayCtor = Uint8Array;
  var fromCharCode = String.fromCharCode;
  var isView = ArrayBuffer.isView, defineProperty = Object.defineProperty, freeze = Object.freeze;

  function failureText(e) {
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  // JSON.stringify writes a lone surrogate as an escape ("\ud800") and a
  // paired one as itself, so every surrogate escape in its output is a lone
  // one, which the native reader refuses: write U+FFFD in its place. An
  // escaped backslash is matched first so that "\\ud800" (a backslash, then
  // the letters) stays as it is.
  var replaceText = String.prototype.replace;
  var SURROGATE_ESCAPE = /\\(?:\\|ud[89a-f][0-9a-f]{2})/g;
  function wellFormed(json) {
    if (json.indexOf('\\ud') < 0) return json;  // its escapes are in lower case
    return replaceText.call(json, SURROGATE_ESCAPE, function (m) { return m === '\\\\' ? m : '\\ufffd'; });
  }

  // The message channel carries no typed arrays: a raw body travels as a
  // string with one code point (0 to 255) per byte.
  function bytesOf(args) {
    var bytes;
    if (args instanceof ArrayBufferCtor) bytes = new Uint8ArrayCtor(args);
    else if (isView(args)) bytes = new Uint8ArrayCtor(args.buffer, args.byteOffset, args.byteLength);
    else return null;
    var parts = [];
    for (var i = 0; i < bytes.length; i += 32768) {
      parts.push(fromCharCode.apply(null, bytes.subarray(i, i + 32768)));
    }
    return parts.join('');
  }

  // A raw answer: the mark, then one code point (0 to 255) per byte.
  function rawAnswer(text) {
    var bytes = new Uint8ArrayCtor(text.length - 1);
    for (var i = 1; i < text.length; i++) bytes[i - 1] = text.charCodeAt(i);
    return bytes;
  }

  function answerOf(command, answer) {
    if (typeof answer !== 'string') return null;
    if (answer.charCodeAt(0) === 1) return rawAnswer(answer);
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
      if (typeof command !== 'string') throw new TypeError('the command name must be a string');
      var name = wellFormed(stringify(command));
      var bytes = bytesOf(args);
      if (bytes !== null) {
        message = KEY + 'b' + name + bytes;
      } else {
        var text = stringify(args === undefined ? {} : args);
        if (typeof text !== 'string') throw new TypeError('the arguments cannot be sent as JSON');
        message = KEY + 'a' + name + wellFormed(text);
      }
    } catch (e) {
      return PromiseCtor.reject(failureText(e));
    }
    return post(message).then(function (answer) { return answerOf(command, answer); }, failed);
  }

  // Raw bytes as the body of a request to the layer's call scheme: neither
  // process keeps them as a script value, which the message channel does for
  // every fresh text it carries. The body is the key, "b", the command name
  // as a JSON string, then the bytes. Where the request cannot be made at all
  // (a page policy that forbids the scheme), the message channel carries the
  // bytes instead; an answer of the shell, failures included, is never sent
  // twice.
  var fetchIt = window.fetch ? window.fetch.bind(window) : null, TextEncoderCtor = TextEncoder;
  var responseText = Response.prototype.text;
  function invokeBytes(command, bytes) {
    var body;
    try {
      if (typeof command !== 'string') throw new TypeError('the command name must be a string');
      if (!isView(bytes) && !(bytes instanceof ArrayBufferCtor)) throw new TypeError('the body must be bytes');
      var view = bytes instanceof ArrayBufferCtor ? new Uint8ArrayCtor(bytes) :
          new Uint8ArrayCtor(bytes.buffer, bytes.byteOffset, bytes.byteLength);
      var head = new TextEncoderCtor().encode(KEY + 'b' + wellFormed(stringify(command)));
      body = new Uint8ArrayCtor(head.length + view.length);
      body.set(head, 0);
      body.set(view, head.length);
    } catch (e) {
      return PromiseCtor.reject(failureText(e));
    }
    if (!fetchIt) return invoke(command, bytes);
    return fetchIt('vmcall://localhost/invoke', { method: 'POST', body: body, cache: 'no-store', credentials: 'omit' })
      .then(function (response) {
        return responseText.call(response).then(function (text) {
          if (response.status !== 200) throw text;
          return answerOf(command, text);
        });
      }, function () {
        return invoke(command, bytes);
      });
  }

  var listeners = new MapCtor();
  var nextListener = 1;

  function listen(event, handler) {
    if (typeof handler !== 'function') return PromiseCtor.reject('the event handler must be a function');
    var id = nextListener++;
    listeners.set(id, { event: event, handler: handler });
    return invoke('event:listen', { event: event, handler: id }).then(function () {
      return function () { return unlisten(event, id); };
    }, function (e) {
      listeners.delete(id);
      throw e;
    });
  }

  function unlisten(event, id) {
    listeners.delete(id);
    return invoke('event:unlisten', { event: event, eventId: id });
  }

  function emit(event, payload) {
    return invoke('event:emit', { event: event, payload: payload === undefined ? null : payload });
  }

  function emitTo(target, event, payload) {
    return invoke('event:emit_to', { target: target, event: event, payload: payload === undefined ? null : payload });
  }

  // Called by the native side with the ids of this document's listeners.
  function deliver(event, payload, ids) {
    for (var i = 0; i < ids.length; i++) {
      var entry = listeners.get(ids[i]);
      if (!entry || entry.event !== event) continue;
      try {
        entry.handler({ event: event, id: ids[i], payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    }
  }

  defineProperty(window, '__VM_IPC__', {
    value: freeze({ invoke: invoke, invokeBytes: invokeBytes, deliver: deliver }),
    writable: false, configurable: false, enumerable: false
  });

  if (GLOBAL_API) {
    var app = function (name) { return function () { return invoke('app:' + name, {}); }; };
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
