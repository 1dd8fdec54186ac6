/*
 * Supplies the benchmark page as one HTML string, with its batch counts filled in from the
 * constants in pages.hpp. In the browser the script waits for the load event and then does the one
 * job that the query selects, posting its figures or an error text back as JSON. Besides the load
 * report and the round trips there is an "args" job, which times calls that carry a text of a
 * given size. The two calling jobs start from a zero timeout, once the load event has been
 * handled.
 */
#include "pages.hpp"

namespace bench {

namespace {

// The query may override the number of batches but not their size. Since the page clock is coarse,
// whole batches are timed: 100 calls in 12 ms mean 0.12 ms each. The raw handler has to answer 'x'
// with 'x' and the longer texts with null, or the job reports an error.
constexpr const char* kPage = R"PAGE(<!doctype html>
<html><head><meta charset="utf-8"><title>bench</title></head>
<body>
<p id="state">loading</p>
<script>
'use strict';
(function () {
  var query = new URLSearchParams(location.search);
  var BATCHES = +(query.get('batches') || @BATCHES@), BATCH = @BATCH@;

  function send(path, body) {
    return fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' },
                         body: JSON.stringify(body), cache: 'no-store' });
  }

  // The smallest step of the page clock, which WebKit coarsens.
  function clockStep() {
    var best = Infinity;
    for (var steps = 0; steps < 5; ) {
      var a = performance.now(), b;
      while ((b = performance.now()) === a) {}
      best = Math.min(best, b - a);
      steps++;
    }
    return best;
  }

  async function roundTrips(kind) {
    var call, want;
    if (kind === 'vm') {
      call = function () { return window.__VM_API__.core.invoke('vamro_app_ready', {}); };
      want = null;
    } else {
      var handler = window.webkit.messageHandlers.bench;
      call = function () { return handler.postMessage('x'); };
      want = 'x';
    }
    var first = await call();
    if (first !== want) throw new Error('unexpected answer ' + JSON.stringify(first));
    for (var w = 0; w < BATCH; w++) await call();  // warm-up, not timed
    var batches = [], wrong = 0;
    for (var b = 0; b < BATCHES; b++) {
      var t0 = performance.now();
      for (var i = 0; i < BATCH; i++) {
        if ((await call()) !== want) wrong++;
      }
      batches.push(performance.now() - t0);
    }
    if (wrong) throw new Error(wrong + ' answers were not ' + JSON.stringify(want));
    return { batches_ms: batches, batch_size: BATCH, clock_step_ms: clockStep() };
  }

  // One text argument of `size` characters, sent `count` times, each timed.
  async function argumentCalls(kind, size, count) {
    var text = 'a'.repeat(size);
    var call;
    if (kind === 'vm') {
      call = function () { return window.__VM_API__.core.invoke('app:register_listener', { event: text }); };
    } else {
      var handler = window.webkit.messageHandlers.bench;
      call = function () { return handler.postMessage(text); };
    }
    await call();
    // The page clock is coarse: time the whole run, not each call.
    var t0 = performance.now();
    for (var i = 0; i < count; i++) {
      var answer = await call();
      if (answer !== null) throw new Error('unexpected answer ' + JSON.stringify(answer));
    }
    return { times_ms: [(performance.now() - t0) / count] };
  }

  window.addEventListener('load', function () {
    if (query.has('run')) {
      send('/loaded', { run: query.get('run'), page_ms: performance.now() });
      document.getElementById('state').textContent = 'loaded';
    } else if (query.has('args')) {
      setTimeout(function () {
        argumentCalls(query.get('args'), +query.get('size'), +query.get('count')).then(function (r) {
          return send('/result', r);
        }, function (e) {
          return send('/result', { error: (e && e.message) || String(e) });
        });
      }, 0);
    } else if (query.has('invoke')) {
      // After the load event, so that nothing of the load competes.
      setTimeout(function () {
        roundTrips(query.get('invoke')).then(function (r) {
          return send('/result', r);
        }, function (e) {
          return send('/result', { error: (e && e.message) || String(e) });
        });
      }, 0);
    }
  });
})();
</script>
</body></html>
)PAGE";

// Replaces the first occurrence only and returns the text unchanged if there is none, which is
// enough as each placeholder stands in the page once.
std::string replace(std::string text, const std::string& from, const std::string& to) {
  if (auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// The order of the two replacements does not matter, because the closing @ keeps "@BATCH@" from
// matching inside "@BATCHES@". With both constants at 100 the page times 10000 calls, after one
// checked call and 100 for warm-up.
std::string bench_page() {
  std::string page = replace(kPage, "@BATCHES@", std::to_string(kInvokeBatches));
  return replace(std::move(page), "@BATCH@", std::to_string(kInvokeBatchSize));
}

}  // namespace bench
