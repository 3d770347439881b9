// What every page test needs: the page served from ui/ on 127.0.0.1, Debian's
// Chromium driven by playwright-core, and a fresh page with the shell's own
// page script over a scripted native side.
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { after } = require("node:test");
const { chromium } = require("playwright-core");
const { installNativeDouble } = require("./shell_double.js");

// The script the shell injects at document start, as it is in the source tree.
const shellScript = path.join(__dirname, "..", "..", "platform", "shell", "js", "shell.js");

// Both in one init script: the native side must be in place before the
// shell's script looks for it, and separate init scripts run in no set order.
async function addShell(page) {
  const source = await fs.promises.readFile(shellScript, "utf8");
  await page.addInitScript({ content: `(${installNativeDouble})();\n${source}` });
}

// UI_DIR serves another copy of the page's folder (a screenshot with assets
// from elsewhere, say); the tests use ui/ beside them.
const uiDir = path.resolve(process.env.UI_DIR || path.join(__dirname, "..", "..", "ui"));
// The document under test: PAGE_DOCUMENT when given, else the page's own.
function pageDocument() {
  if (process.env.PAGE_DOCUMENT) return path.resolve(process.env.PAGE_DOCUMENT);
  return path.join(uiDir, "index.html");
}

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".ttf": "font/ttf",
  ".png": "image/png",
  ".jpg": "image/jpeg",
};

// Serves the document at /index.html and everything else from ui/.
function serve(documentPath) {
  const server = http.createServer((request, response) => {
    const urlPath = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
    const file =
      urlPath === "/" || urlPath === "/index.html" ? documentPath : path.join(uiDir, path.normalize(urlPath));
    const inside = file === documentPath || file.startsWith(uiDir + path.sep);
    fs.readFile(file, (error, body) => {
      if (!inside || error) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, {
        "content-type": contentTypes[path.extname(file)] || "application/octet-stream",
        "cache-control": "no-store",
      });
      response.end(body);
    });
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

const chromiumFlags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

function launchBrowser() {
  return chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", args: chromiumFlags });
}

// Answers that let start-up run through to an idle page; a test overrides
// what it needs. A command without an answer waits for the test to settle it.
const idleAnswers = {
  update_launcher: { resolve: false },
  is_online: { resolve: true },
  has_play_request: { resolve: false },
};

// Starts the server and the browser for the calling test file on first use and
// stops both after it. playwright-core gives every launch a fresh temporary
// profile (--user-data-dir) and removes it on close.
function usePage() {
  let started = null;
  const start = async () => {
    const server = await serve(pageDocument());
    const base = `http://127.0.0.1:${server.address().port}`;
    const browser = await launchBrowser().catch((error) => {
      server.close();
      throw error;
    });
    return { server, base, browser };
  };
  const env = () => (started ??= start());

  after(async () => {
    if (!started) return;
    const { server, browser } = await started;
    await browser.close();
    await new Promise((resolve) => server.close(resolve));
  });

  // A freshly loaded page whose shell answers as told; resolves once the page
  // has loaded (the deferred script has run by then). One browser tab serves
  // the whole file: a new tab costs far more than a new document.
  let tab = null;
  async function open(answers = {}) {
    const { base, browser } = await env();
    tab ??= (async () => {
      const page = await browser.newPage();
      // A page that never makes the awaited call fails its test in seconds,
      // not after the library's half minute.
      page.setDefaultTimeout(10000);
      await addShell(page);
      return page;
    })();
    const page = await tab;
    const query = new URLSearchParams({ answers: JSON.stringify({ ...idleAnswers, ...answers }) });
    await page.goto(`${base}/index.html?${query}`);
    return new PageUnderTest(page);
  }
  return { open, env };
}

// The test's handle on one page and the native side under it.
class PageUnderTest {
  constructor(page) {
    this.page = page;
  }
  // The next open() loads a new document in the same tab.
  async close() {}
  state() {
    return this.page.evaluate(() => window.__double.snapshot());
  }
  log() {
    return this.page.evaluate(() => window.__double.log);
  }
  // The calls the page made, as "command" strings in order.
  async commands() {
    return (await this.log()).filter((entry) => entry.type === "invoke").map((entry) => entry.command);
  }
  async consoleErrors() {
    return (await this.log()).filter((entry) => entry.type === "console");
  }
  async uncaught() {
    return (await this.log()).filter((entry) => entry.type === "uncaught");
  }
  settle(command, how, value) {
    return this.page.evaluate(([c, h, v]) => window.__double.settle(c, h, v), [command, how, value]);
  }
  // Delivers progress messages on the channel of the latest call of a
  // command: JSON texts as the back end writes them, or values.
  async send(command, ...messages) {
    const scripts = await this.page.evaluate(([c, m]) => window.__double.deliveries(c, m), [command, messages]);
    await this.deliver(scripts);
  }
  // Emits an event to the page's listeners, as the shell does.
  async emit(event, payload = null) {
    await this.deliver(await this.page.evaluate(([e, p]) => window.__double.eventDeliveries(e, p), [event, payload]));
  }
  // The native side hands messages over by evaluating script in the page,
  // from outside it; each is a task of its own.
  async deliver(scripts) {
    for (const script of scripts) {
      await this.page.evaluate(script);
      await this.page.evaluate(() => window.__double.settled());
    }
  }
  // Runs a page function (one of the script's own) and lets the page react.
  async call(name, ...args) {
    return this.page.evaluate(
      async ([n, a]) => {
        const result = window[n](...a);
        await window.__double.settled();
        return result;
      },
      [name, args],
    );
  }
  // Waits until the native side has seen a call of the command.
  waitForCall(command) {
    return this.page.waitForFunction(
      (c) => window.__double.log.some((entry) => entry.type === "invoke" && entry.command === c),
      command,
    );
  }
  // Start-up has run through: has_play_request has been answered.
  async ready() {
    await this.waitForCall("has_play_request");
    await this.page.evaluate(() => window.__double.settled());
  }
  // A real mouse click on the Play button, then the page reacts.
  async clickPlay() {
    await this.page.click("#playButton");
    await this.page.evaluate(() => window.__double.settled());
  }
}

module.exports = { usePage, pageDocument, serve, launchBrowser, addShell, idleAnswers };
