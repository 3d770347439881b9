// The Play button: its click flow with every answer of play, play links that
// press it, and the page's missing context menu.
const assert = require("node:assert/strict");
const { describe, test } = require("node:test");
const { usePage } = require("./harness.js");

const { open } = usePage();

const idle = { disabled: false, playShown: true, progressShown: false };
const playing = { disabled: false, playShown: false, progressShown: true };

function assertState(actual, expected) {
  for (const [key, value] of Object.entries(expected)) assert.equal(actual[key], value, key);
}

async function plays(page) {
  return (await page.log()).filter((entry) => entry.command === "play");
}

// An idle page, then a click: the page waits for play's answer.
async function playingPage(answers = {}) {
  const page = await open(answers);
  await page.ready();
  await page.clickPlay();
  return page;
}

test("a successful Play shows its progress, then offers to play again", async () => {
  const page = await playingPage();
  assertState(await page.state(), { ...playing, progressText: "Initializing...", bar: 0 });
  assert.deepEqual((await plays(page)).map((entry) => entry.text), [
    '{"cmd":"play","args":{"offline":false,"onProgress":{"$channel":3}}}',
  ]);

  // The messages as the back end writes them.
  await page.send("play", '{"event":"download","percent":0.0,"speed":3145728.0,"remaining":null}');
  assertState(await page.state(), { progressText: "Downloading... 3.00Mb/s", bar: 0 });
  await page.send("play", '{"event":"download","percent":40.2,"speed":3145728.0,"remaining":12.5}');
  assertState(await page.state(), { progressText: "Downloading... 3.00Mb/s<br>13s Remaining", bar: 40 });
  await page.send("play", '{"event":"download","percent":100.0,"speed":3145728.0,"remaining":0.0}');
  await page.send("play", '{"event":"extract","file":24,"count":120}');
  assertState(await page.state(), { progressText: "Extracting file 25 of 120", bar: 100 });
  await page.send("play", '{"event":"status","text":"Starting...","percent":100.0}');
  assertState(await page.state(), { ...playing, progressText: "Starting...", bar: 100 });

  await page.settle("play", "resolve", null);
  assertState(await page.state(), { ...idle, buttonText: "Play Again?" });
  assert.deepEqual(await page.consoleErrors(), []);

  // Play again: a new channel, and the bar starts from empty.
  await page.clickPlay();
  const again = await plays(page);
  assert.equal(again.length, 2);
  assert.deepEqual(again[1].args, { offline: false, onProgress: { $channel: 4 } });
  assertState(await page.state(), { ...playing, progressText: "Initializing...", bar: 0 });
  assert.deepEqual(await page.uncaught(), []);
});

test("a busy answer changes nothing", async () => {
  const page = await playingPage();
  await page.send("play", { event: "download", percent: 57.0, speed: 2048.0, remaining: null });
  const before = await page.state();

  await page.settle("play", "reject", { kind: "busy" });
  assert.deepEqual(await page.state(), before);
  assertState(before, { ...playing, progressText: "Downloading... 2.00kb/s", bar: 57 });
  assert.deepEqual(await page.consoleErrors(), []);
});

describe("an online Play that fails shows why in the progress area", () => {
  const cases = [
    ["kind offline", { kind: "offline", message: "could not reach the release host" }, "No Internet Connection"],
    ["kind download", { kind: "download", message: "the download stalled" }, "Failed to download update!"],
    ["kind install", { kind: "install", message: "disk full (is the game still running?)" }, "Failed to install update!"],
    ["kind notInstalled", { kind: "notInstalled" }, "No game files detected!"],
    ["kind launch", { kind: "launch", message: "permission denied" }, "Failed to start the game!"],
    ["an unknown kind", { kind: "exploded", message: "?" }, "Something went wrong!"],
    ["a kind that names an object property", { kind: "toString" }, "Something went wrong!"],
    ["no kind", { message: "no kind here" }, "Something went wrong!"],
    [
      "the shell's rejection text",
      "command play: argument `offline` must be a boolean, not string",
      "Something went wrong!",
    ],
    ["a null rejection", null, "Something went wrong!"],
  ];
  for (const [name, error, text] of cases) {
    test(name, async () => {
      const page = await playingPage();
      await page.send("play", { event: "download", percent: 57.0, speed: 2048.0, remaining: null });
      await page.settle("play", "reject", error);
      assertState(await page.state(), {
        ...idle,
        progressShown: true,
        progressText: text,
        bar: 0,
        buttonText: "Play",
      });
      assert.deepEqual((await page.consoleErrors()).map((entry) => entry.args), [[error]]);
      assert.deepEqual(await page.uncaught(), []);
    });
  }
});

describe("an offline Play that fails says the game files are missing", () => {
  const cases = [
    ["kind notInstalled", { kind: "notInstalled" }],
    ["kind launch", { kind: "launch", message: "exec format error" }],
    ["the shell's rejection text", "command play: argument `offline` must be a boolean, not string"],
  ];
  for (const [name, error] of cases) {
    test(name, async () => {
      const page = await playingPage({ is_online: { resolve: false } });
      assert.equal((await plays(page))[0].args.offline, true);
      await page.send("play", { event: "status", text: "Starting...", percent: 100.0 });
      await page.settle("play", "reject", error);
      assertState(await page.state(), { ...idle, buttonText: "No game files detected!" });
      assert.deepEqual((await page.consoleErrors()).map((entry) => entry.args), [[error]]);
    });
  }
});

describe("a play link presses Play only when the page is idle", () => {
  test("idle: the page plays at once", async () => {
    const page = await open();
    await page.ready();
    await page.emit("play-requested");
    assert.deepEqual(await page.commands(), [
      "plugin:event|listen",
      "update_launcher",
      "is_online",
      "has_play_request",
      "play",
    ]);
    assertState(await page.state(), { ...playing, progressText: "Initializing..." });
  });

  test("while a Play runs: nothing; after it, the next link plays", async () => {
    const page = await playingPage();
    await page.emit("play-requested");
    assert.equal((await plays(page)).length, 1);

    await page.settle("play", "resolve", null);
    await page.emit("play-requested");
    assert.equal((await plays(page)).length, 2);
  });

  test("idle with an error message shown: the link plays", async () => {
    const page = await playingPage();
    await page.settle("play", "reject", { kind: "download", message: "the download ended early" });
    await page.emit("play-requested");
    assert.equal((await plays(page)).length, 2);
    assertState(await page.state(), { ...playing, progressText: "Initializing..." });
  });
});

test("a right click shows no context menu, on the button or anywhere else", async () => {
  const page = await open();
  await page.ready();
  await page.page.evaluate(() => {
    window.contextMenus = [];
    // Registered after the page's own handler, so it sees the event's fate.
    window.addEventListener("contextmenu", (event) => window.contextMenus.push(event.defaultPrevented));
  });
  await page.page.click("#playButton", { button: "right" });
  await page.page.mouse.click(5, 5, { button: "right" });
  await page.page.click("#background", { button: "right", position: { x: 10, y: 10 } });
  assert.deepEqual(await page.page.evaluate(() => window.contextMenus), [true, true, true]);
  // A right click is no Play.
  assert.deepEqual(await page.commands(), ["plugin:event|listen", "update_launcher", "is_online", "has_play_request"]);
});
