// The native side of the shell, scripted for the page tests. The page runs
// with the shell's own page script (platform/shell/js/shell.js), so
// window.__SHELL__, its channels, its events and the encoding of calls are the
// real ones; only what that script talks to is replaced, as the GTK shell
// (platform/shell/gtk_bridge.cpp) does it:
//   - a page call arrives at window.webkit.messageHandlers.__shell.postMessage
//     as the JSON text {"cmd": name, "args": {...}}, channels in the arguments
//     as {"$channel": id}; the promise settles with the JSON text of
//     [ok, value];
//   - channel messages and events reach the page through the script
//     window.__SHELL__.__deliver(id, message); this double only writes that
//     script, the test evaluates it in the page as the native side does.
// The double checks a call's arguments as the command table does, so a call
// the real launcher would refuse is refused here too. Each test says how every
// command answers (at once, a rejection, or not until the test settles it),
// delivers channel messages and events, and reads back one log of what the
// page did, in order.
//
// This function is serialised into the page ahead of the shell's script, so it
// must not close over anything from the test process. The test gives the
// answers in the page address ("?answers=" and their JSON), so one tab serves
// every test.
function installNativeDouble() {
  const config = { answers: JSON.parse(new URLSearchParams(location.search).get("answers") || "{}") };
  const log = [];
  const pending = [];
  // Listener id -> { event, channel }; ids count up as the shell's do.
  const listeners = new Map();
  let nextListener = 0;
  // Each command's answers, used in order; the last one repeats.
  const answers = {};
  for (const [command, answer] of Object.entries(config.answers)) {
    answers[command] = Array.isArray(answer) ? answer.slice() : [answer];
  }

  // Lets a test's call return only once the page has reacted: promise
  // continuations and event handlers have all run by the next macrotask.
  const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

  // The page's visible state at a moment, for the log and for assertions.
  function snapshot() {
    const button = document.getElementById("playButton");
    const area = document.getElementById("progressBar");
    if (!button || !area) return {};
    return {
      disabled: button.hasAttribute("disabled"),
      playShown: button.style.display !== "none",
      progressShown: area.style.display !== "none",
      buttonText: button.textContent,
      progressText: area.querySelector(".progress-info").innerHTML,
      bar: area.querySelector("progress").value,
    };
  }

  // Plain data for the log: errors become their text.
  function plain(value) {
    if (value instanceof Error) return { error: String(value) };
    return value === undefined ? null : JSON.parse(JSON.stringify(value));
  }

  const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
  // How the shell's JSON library names a value's type in its texts.
  const typeName = (value) =>
    value === null ? "null" : Array.isArray(value) ? "array" : typeof value === "number" ? "number" : typeof value;
  const missing = (command, key) => `command ${command} is missing the argument \`${key}\``;

  function channelArg(command, args, key) {
    if (!(key in args)) return { error: missing(command, key) };
    const arg = args[key];
    if (!isObject(arg) || Object.keys(arg).length !== 1 || !Number.isInteger(arg.$channel)) {
      return { error: `command ${command}: argument \`${key}\` is not a channel reference` };
    }
    return { value: arg.$channel };
  }

  function typedArg(command, args, key, type) {
    if (!(key in args)) return { error: missing(command, key) };
    if (typeof args[key] !== type) {
      return { error: `command ${command}: argument \`${key}\` must be a ${type}, not ${typeName(args[key])}` };
    }
    return { value: args[key] };
  }

  // What the command table and the shell take from a call before a command
  // runs: the first failure refuses the call with the shell's text.
  function checkArguments(command, args) {
    const checks = {
      play: () => [typedArg(command, args, "offline", "boolean"), channelArg(command, args, "onProgress")],
      update_launcher: () => [channelArg(command, args, "onProgress")],
      is_online: () => [],
      has_play_request: () => [],
      "plugin:event|listen": () => [typedArg(command, args, "event", "string"), channelArg(command, args, "handler")],
      "plugin:event|unlisten": () => [
        typedArg(command, args, "event", "string"),
        Number.isInteger(args.eventId) && args.eventId >= 0
          ? {}
          : { error: `command ${command}: argument \`eventId\` must be a listener id` },
      ],
    };
    if (!Object.hasOwn(checks, command)) {
      if (command.startsWith("plugin:")) return `command ${command} is not provided by this shell`;
      return `command ${command} not found`;
    }
    const failed = checks[command]().find((result) => "error" in result);
    return failed ? failed.error : null;
  }

  // The JSON text of [ok, value], as the shell answers a call.
  function envelope(ok, value) {
    const text = JSON.stringify(value);
    if (text === undefined) return envelope(false, "the command answered with text that is not JSON");
    return `[${ok},${text}]`;
  }

  // The event commands are the shell's own, not the test's to script.
  function eventCommand(command, args) {
    if (command === "plugin:event|listen") {
      listeners.set(++nextListener, { event: args.event, channel: args.handler.$channel });
      return nextListener;
    }
    listeners.delete(args.eventId);
    return null;
  }

  function postMessage(text) {
    const entry = { type: "invoke", text: plain(text), state: snapshot() };
    log.push(entry);
    return new Promise((resolve) => {
      let call;
      try {
        call = typeof text === "string" ? JSON.parse(text) : undefined;
      } catch {
        call = undefined;
      }
      if (!isObject(call) || typeof call.cmd !== "string") {
        entry.refused =
          typeof text === "string" ? "a page call must name its command" : "a page call must be one JSON text";
        resolve(envelope(false, entry.refused));
        return;
      }
      const command = call.cmd;
      const args = "args" in call ? call.args : {};
      Object.assign(entry, { command, args });
      const refused = isObject(args)
        ? checkArguments(command, args)
        : `command ${command}: the arguments must be a JSON object`;
      if (refused) {
        entry.refused = refused;
        resolve(envelope(false, refused));
        return;
      }
      if (command.startsWith("plugin:event|")) {
        resolve(envelope(true, eventCommand(command, args)));
        return;
      }
      const queue = Object.hasOwn(answers, command) ? answers[command] : undefined;
      const answer = queue && (queue.length > 1 ? queue.shift() : queue[0]);
      if (answer && "resolve" in answer) resolve(envelope(true, answer.resolve));
      else if (answer && "reject" in answer) resolve(envelope(false, answer.reject));
      else pending.push({ command, resolve });
    });
  }

  // The script with which the native side hands one message (its JSON text)
  // to a channel of the page.
  function deliveryScript(channel, message) {
    const text = typeof message === "string" ? message : JSON.stringify(message);
    JSON.parse(text); // the shell sends only JSON
    return `window.__SHELL__.__deliver(${channel},${text});`;
  }

  // The page's console errors and uncaught failures go into the same log.
  const consoleError = console.error.bind(console);
  console.error = (...args) => {
    log.push({ type: "console", args: args.map(plain) });
    consoleError(...args);
  };
  window.addEventListener("error", (event) => {
    log.push({ type: "uncaught", message: String(event.message) });
  });
  window.addEventListener("unhandledrejection", (event) => {
    log.push({ type: "uncaught", message: String(event.reason) });
  });

  window.webkit = { messageHandlers: { __shell: { postMessage } } };

  window.__double = {
    log,
    snapshot,
    settled,
    // Answers the oldest unanswered call of a command.
    async settle(command, how, value) {
      const index = pending.findIndex((call) => call.command === command);
      if (index < 0) throw new Error(`no unanswered ${command} call`);
      const [call] = pending.splice(index, 1);
      call.resolve(envelope(how === "resolve", value));
      await settled();
    },
    // The scripts that deliver messages (JSON texts, or values to write as
    // JSON) on the channel of the latest call of a command.
    deliveries(command, messages) {
      const call = log.filter((entry) => entry.type === "invoke" && entry.command === command).pop();
      if (!call) throw new Error(`no ${command} call`);
      const channel = call.args.onProgress.$channel;
      return messages.map((message) => deliveryScript(channel, message));
    },
    // The scripts that deliver an event to the page's listeners of it.
    eventDeliveries(event, payload) {
      const receivers = [...listeners].filter(([, listener]) => listener.event === event);
      if (receivers.length === 0) throw new Error(`the page does not listen for ${event}`);
      return receivers.map(([id, listener]) => deliveryScript(listener.channel, { event, id, payload }));
    },
  };
}

module.exports = { installNativeDouble };
