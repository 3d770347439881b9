// The page's side of the shell: window.__SHELL__.
//
// Calls go to the native side as one JSON text through a script message
// handler with reply, so each call is one promise that settles once. The
// native side answers with the JSON text of [ok, value]. Channel messages
// and events come back by script evaluation, through __deliver.
(function () {
  'use strict';
  if (window.__SHELL__) return;

  const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__shell;

  function invoke(cmd, args) {
    if (args === undefined) args = {};
    let text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args });
    } catch (e) {
      return Promise.reject('command ' + cmd + ': arguments cannot be sent: ' + e);
    }
    if (!bridge) return Promise.reject('the shell bridge is not available');
    return bridge.postMessage(text).then(function (answer) {
      const reply = JSON.parse(answer);
      if (reply[0] === true) return reply[1];
      throw reply[1];
    });
  }

  // id -> { handler, pending }; messages that arrive before a handler is set
  // wait for it.
  const channels = new Map();
  let nextChannelId = 1;

  function dispatch(state, message) {
    try {
      state.handler(message);
    } catch (e) {
      console.error(e);
    }
  }

  class Channel {
    constructor(onmessage) {
      const id = nextChannelId++;
      Object.defineProperty(this, 'id', { value: id, enumerable: true });
      channels.set(id, { handler: null, pending: [] });
      if (onmessage) this.onmessage = onmessage;
    }
    get onmessage() {
      return channels.get(this.id).handler;
    }
    set onmessage(handler) {
      const state = channels.get(this.id);
      state.handler = typeof handler === 'function' ? handler : null;
      if (!state.handler) return;
      const pending = state.pending;
      state.pending = [];
      for (const message of pending) dispatch(state, message);
    }
    // How a channel travels in command arguments.
    toJSON() {
      return { $channel: this.id };
    }
  }

  function deliver(id, message) {
    const state = channels.get(id);
    if (!state) return;
    if (state.handler) dispatch(state, message);
    else state.pending.push(message);
  }

  // Event listeners get {event, id, payload} through a channel of their own.
  function listen(event, handler) {
    const channel = new Channel(handler);
    return invoke('plugin:event|listen', { event: event, handler: channel }).then(function (id) {
      return function () {
        return unlisten(event, id);
      };
    });
  }

  function unlisten(event, id) {
    return invoke('plugin:event|unlisten', { event: event, eventId: id });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload });
  }

  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to', {
      target: target,
      event: event,
      payload: payload === undefined ? null : payload,
    });
  }

  // The object stays open so that the plugins' scripts, which run next, can
  // add their namespaces; what is defined here cannot be replaced.
  const api = {};
  const fixed = (name, value) => Object.defineProperty(api, name, { value: value, enumerable: true });
  fixed('core', Object.freeze({ invoke: invoke, Channel: Channel }));
  fixed('event', Object.freeze({ listen: listen, unlisten: unlisten, emit: emit, emitTo: emitTo }));
  Object.defineProperty(api, '__deliver', { value: deliver });
  Object.defineProperty(window, '__SHELL__', { value: api, enumerable: true });
})();
