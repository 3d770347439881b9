// A scripted stand-in for the shell's global object (window.__SHELL__),
// installed before the page script runs. Each test says how every command
// answers (at once, a rejection, or not until the test settles it), pushes
// channel messages and fires events, and reads back one log of what the page
// did, in order.
//
// This function is serialised into the page by page.addInitScript, so it must
// not close over anything from the test process. The test gives the answers in
// the page address ("?answers=" and their JSON), so one tab serves every test.
function installShellDouble() {
  const config = { answers: JSON.parse(new URLSearchParams(location.search).get("answers") || "{}") };
  const log = [];
  const pending = [];
  const channels = [];
  const listeners = [];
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

  class Channel {
    constructor() {
      this.id = channels.length;
      this.onmessage = null;
      channels.push(this);
    }
    toJSON() {
      return { channel: this.id };
    }
  }

  // Plain data for the log: channels become their ids, errors their text.
  function plain(value) {
    if (value instanceof Error) return { error: String(value) };
    return value === undefined ? null : JSON.parse(JSON.stringify(value));
  }

  function invoke(command, args) {
    log.push({ type: "invoke", command, args: plain(args), state: snapshot() });
    return new Promise((resolve, reject) => {
      const call = { command, args, resolve, reject };
      const queue = answers[command];
      const answer = queue && (queue.length > 1 ? queue.shift() : queue[0]);
      if (answer && "resolve" in answer) resolve(answer.resolve);
      else if (answer && "reject" in answer) reject(answer.reject);
      else pending.push(call);
    });
  }

  function listen(event, handler) {
    log.push({ type: "listen", event });
    listeners.push({ event, handler });
    return Promise.resolve(listeners.length);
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

  window.__SHELL__ = { core: { invoke, Channel }, event: { listen } };

  window.__double = {
    log,
    snapshot,
    // Answers the oldest unanswered call of a command.
    async settle(command, how, value) {
      const index = pending.findIndex((call) => call.command === command);
      if (index < 0) throw new Error(`no unanswered ${command} call`);
      const [call] = pending.splice(index, 1);
      call[how](value);
      await settled();
    },
    // Delivers messages on the channel of the latest call of a command.
    async send(command, ...messages) {
      const call = log.filter((entry) => entry.type === "invoke" && entry.command === command).pop();
      if (!call) throw new Error(`no ${command} call`);
      const channel = channels[call.args.onProgress.channel];
      for (const message of messages) {
        channel.onmessage(message);
        await settled();
      }
    },
    async emit(event, payload) {
      for (const listener of listeners) {
        if (listener.event === event) listener.handler({ event, id: 1, payload });
      }
      await settled();
    },
    settled,
  };
}

module.exports = { installShellDouble };
