// Drives the shell from inside its page and reports every check to the
// probe program, which prints them and sets its exit status.
(async function () {
  const S = window.__SHELL__;
  const results = [];
  const check = (name, ok, detail) => results.push({ name, ok: !!ok, detail: detail === undefined ? '' : String(detail) });
  const settle = (p) => p.then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }));
  const show = (r) => JSON.stringify(r);
  const waitFor = async (cond) => {
    for (let i = 0; i < 500 && !cond(); ++i) await new Promise((r) => setTimeout(r, 10));
  };

  try {
    const { phase, policy } = await S.core.invoke('phase');
    if (phase === 1) {
      check('an inline script whose hash is listed runs', window.__inlineListed === true);
      check('an inline script whose hash is not listed does not run', window.__inlineUnlisted === undefined);
      try { S.core = null; } catch (e) { /* strict mode: the write is refused */ }  // members cannot be replaced
      check('the global object keeps its own members', Object.isFrozen(S.core) && Object.isFrozen(S.event) &&
            typeof S.core.invoke === 'function');

      let r = await settle(S.core.invoke('echo', { a: 1, s: 'quote " and \u2028 line' }));
      check('invoke resolves with the JSON answer', r.ok && r.value.a === 1 && r.value.s === 'quote " and \u2028 line', show(r));
      r = await settle(S.core.invoke('fail', { value: { kind: 'busy', n: 2 } }));
      check('invoke rejects with the JSON rejection value', !r.ok && r.value.kind === 'busy' && r.value.n === 2, show(r));
      r = await settle(S.core.invoke('play2'));
      check('an unknown command is rejected as not found', !r.ok && r.value === 'command play2 not found', show(r));
      r = await settle(S.core.invoke('throw'));
      check('an exception in the handler rejects the call', !r.ok && typeof r.value === 'string' && r.value.includes('boom'), show(r));
      r = await settle(S.core.invoke('drop'));
      check('a dropped call is rejected', !r.ok && typeof r.value === 'string' && r.value.includes('without an answer'), show(r));
      r = await settle(S.core.invoke('not_json'));
      check('an answer that is not JSON is rejected', !r.ok && typeof r.value === 'string', show(r));
      r = await settle(S.core.invoke('plugin:updater|check'));
      check('a plugin command without a grant is refused', !r.ok && r.value === 'Command plugin:updater|check not allowed by ACL', show(r));
      r = await settle(S.core.invoke('echo', [1, 2]));
      check('arguments that are not an object are rejected', !r.ok && typeof r.value === 'string', show(r));

      const got = [];
      const channel = new S.core.Channel();
      channel.onmessage = (m) => got.push(m);
      r = await settle(S.core.invoke('stream', { count: 300, onProgress: channel }));
      check('channel messages arrive in send order, before the answer',
        r.ok && r.value === 'done' && got.length === 300 && got.every((m, i) => m.i === i), show(r) + ' got ' + got.length);
      r = await settle(S.core.invoke('stream', { count: 1, onProgress: 5 }));
      check('a value that is not a channel is rejected', !r.ok && typeof r.value === 'string', show(r));

      const heard = [];
      const unlisten = await S.event.listen('probe-event', (e) => heard.push(e));
      await S.core.invoke('emit', { event: 'probe-event', payload: { n: 1 } });
      await S.core.invoke('emit', { event: 'probe-event', payload: { n: 2 } });
      check('events emitted natively on a worker reach the page listener in order',
        heard.length === 2 && heard[0].event === 'probe-event' && heard[0].payload.n === 1 && heard[1].payload.n === 2, show(heard));
      await unlisten();
      await S.core.invoke('emit', { event: 'probe-event', payload: { n: 3 } });
      check('an unlistened handler gets no more events', heard.length === 2, show(heard));

      const pageHeard = [];
      await S.event.listen('page-event', (e) => pageHeard.push(e.payload));
      await S.event.emit('page-event', { from: 'page' });
      r = await S.core.invoke('native_heard');
      check('an event emitted by the page reaches native listeners', r.length === 1 && r[0].from === 'page', show(r));
      await S.event.emitTo('main', 'page-event', { to: 'main' });
      await S.event.emitTo('elsewhere', 'page-event', { to: 'elsewhere' });
      await waitFor(() => pageHeard.length >= 2);
      check('page emits reach page listeners; emit_to only its target',
        pageHeard.length === 2 && pageHeard[0].from === 'page' && pageHeard[1].to === 'main', show(pageHeard));

      let res = await fetch('style.css');
      check('stylesheets are served as text/css', res.ok && (res.headers.get('content-type') || '').startsWith('text/css'), res.headers.get('content-type'));
      res = await fetch('probe.js');
      check('scripts are served as text/javascript', (res.headers.get('content-type') || '').startsWith('text/javascript'), res.headers.get('content-type'));
      res = await fetch('missing.txt');
      check('an unknown key is answered 404', res.status === 404, res.status);
      res = await fetch('index.html');
      const text = await res.text();
      check('documents are served decompressed', text.startsWith('<!DOCTYPE html>'), text.slice(0, 20));
      check('documents carry the policy with the script hashes', res.headers.get('content-security-policy') === policy,
        res.headers.get('content-security-policy') + ' != ' + policy);

      r = await settle(S.core.invoke('window_ops', { op: 'hide' }));
      await waitFor(() => document.visibilityState === 'hidden');
      check('hiding the window from a worker hides the page', r.ok && r.value === true && document.visibilityState === 'hidden',
        show(r) + ' ' + document.visibilityState);
      r = await settle(S.core.invoke('window_ops', { op: 'show' }));
      await waitFor(() => document.visibilityState === 'visible');
      check('showing the window from a worker shows the page again', r.ok && r.value === true && document.visibilityState === 'visible',
        show(r) + ' ' + document.visibilityState);

      const kept = new S.core.Channel(() => {});
      r = await settle(S.core.invoke('keep_channel', { onProgress: kept }));
      check('a channel of the shown page accepts messages', r.ok && r.value === true, show(r));
      await S.core.invoke('report', { results });
      location.reload();
    } else if (phase === 2) {
      const r = await S.core.invoke('send_kept');
      check('a channel of a page that was reloaded fails', r.sent === false && r.error.includes('gone'), JSON.stringify(r));
      await S.core.invoke('report', { results });
      await S.core.invoke('restart'); // does not answer: the program starts again
    } else {
      check('the page loads again after a restart', true);
      await S.core.invoke('report', { results, done: true });
    }
  } catch (e) {
    check('the probe script ran to its end', false, e && e.stack ? e.stack : JSON.stringify(e));
    await S.core.invoke('report', { results, done: true });
  }
})();
