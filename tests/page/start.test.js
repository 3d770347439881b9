// The page's start-up: self-update, the one online check, enabling Play and
// picking up a play request that was already waiting.
const assert = require("node:assert/strict");
const { test } = require("node:test");
const { usePage } = require("./harness.js");

const { open } = usePage();

const listen = "plugin:event|listen";
const starting = { disabled: true, playShown: true, progressShown: false, buttonText: "Play" };
const playing = { disabled: false, playShown: false, progressShown: true, bar: 0 };
const idle = { disabled: false, playShown: true, progressShown: false, buttonText: "Play" };

function assertState(actual, expected) {
  for (const [key, value] of Object.entries(expected)) assert.equal(actual[key], value, key);
}

test("at load the page listens for play links, then starts the self-update", async () => {
  const page = await open({ update_launcher: {} });
  await page.waitForCall("update_launcher");
  // Byte for byte what reaches the native side: the listener's channel is
  // the page's first, the self-update's the second.
  assert.deepEqual(
    (await page.log()).map(({ type, text, refused }) => ({ type, text, refused })),
    [
      {
        type: "invoke",
        text: '{"cmd":"plugin:event|listen","args":{"event":"play-requested","handler":{"$channel":1}}}',
        refused: undefined,
      },
      { type: "invoke", text: '{"cmd":"update_launcher","args":{"onProgress":{"$channel":2}}}', refused: undefined },
    ],
  );
  assertState(await page.state(), starting);
  await page.close();
});

test("start order: update settled, then is_online, then Play enabled, then has_play_request", async () => {
  const page = await open({ update_launcher: {}, is_online: {}, has_play_request: {} });
  await page.waitForCall("update_launcher");
  assert.deepEqual(await page.commands(), [listen, "update_launcher"]);

  await page.settle("update_launcher", "resolve", false);
  assert.deepEqual(await page.commands(), [listen, "update_launcher", "is_online"]);
  // is_online is asked only after the progress area was hidden and Play shown, still disabled.
  assertState((await page.log()).at(-1).state, starting);

  await page.settle("is_online", "resolve", true);
  assert.deepEqual(await page.commands(), [listen, "update_launcher", "is_online", "has_play_request"]);
  assertState((await page.log()).at(-1).state, idle);

  await page.settle("has_play_request", "resolve", false);
  assert.deepEqual(await page.commands(), [listen, "update_launcher", "is_online", "has_play_request"]);
  assertState(await page.state(), idle);
  assert.deepEqual(await page.uncaught(), []);
  await page.close();
});

for (const [name, how, value] of [
  ["fails", "reject", "the signature of the update did not verify"],
  ["ends without installing", "resolve", false],
]) {
  test(`a self-update that sent progress and then ${name} leaves the page idle`, async () => {
    const page = await open({ update_launcher: {} });
    await page.waitForCall("update_launcher");
    await page.send("update_launcher", '{"event":"status","text":"Updating launcher...","percent":0.0}');
    assertState(await page.state(), {
      disabled: true,
      playShown: false,
      progressShown: true,
      progressText: "Updating launcher...",
    });

    await page.settle("update_launcher", how, value);
    await page.ready();
    assertState(await page.state(), idle);
    const errors = await page.consoleErrors();
    assert.deepEqual(errors.map((entry) => entry.args), how === "reject" ? [[value]] : []);
    assert.deepEqual(await page.uncaught(), []);
    await page.close();
  });
}

test("offline start: the button says so and still plays, offline", async () => {
  const page = await open({ is_online: { resolve: false } });
  await page.ready();
  assertState(await page.state(), { ...idle, buttonText: "No Internet Connection" });

  await page.clickPlay();
  const play = (await page.log()).filter((entry) => entry.command === "play");
  assert.deepEqual(
    play.map((entry) => entry.text),
    ['{"cmd":"play","args":{"offline":true,"onProgress":{"$channel":3}}}'],
  );
  await page.close();
});

test("an is_online that rejects stops start-up where it is", async () => {
  const page = await open({ is_online: { reject: "no answer" } });
  await page.waitForCall("is_online");
  await page.page.evaluate(() => window.__double.settled());
  assertState(await page.state(), starting);
  assert.deepEqual(await page.commands(), [listen, "update_launcher", "is_online"]);
  assert.deepEqual((await page.consoleErrors()).map((entry) => entry.args), [["no answer"]]);
  await page.close();
});

test("a play request waiting at start presses Play once Play is enabled", async () => {
  const page = await open({ has_play_request: { resolve: true } });
  await page.ready();
  const log = await page.log();
  const play = log.filter((entry) => entry.command === "play");
  assert.equal(play.length, 1);
  assert.deepEqual(play[0].args, { offline: false, onProgress: { $channel: 3 } });
  assertState(play[0].state, { ...playing, progressText: "Initializing..." });
  assert.deepEqual(await page.commands(), [listen, "update_launcher", "is_online", "has_play_request", "play"]);
  await page.close();
});

test("a play link or a click during start-up does nothing; start-up then plays the stored request", async () => {
  const page = await open({ update_launcher: {}, has_play_request: { resolve: true } });
  await page.waitForCall("update_launcher");
  await page.emit("play-requested");
  await page.clickPlay();
  assert.deepEqual(await page.commands(), [listen, "update_launcher"]);
  assertState(await page.state(), starting);

  await page.settle("update_launcher", "resolve", false);
  await page.ready();
  assert.deepEqual(await page.commands(), [listen, "update_launcher", "is_online", "has_play_request", "play"]);
  await page.close();
});
