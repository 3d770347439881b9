// How the page writes speeds and progress messages.
const assert = require("node:assert/strict");
const { describe, test, before } = require("node:test");
const { usePage } = require("./harness.js");

const { open } = usePage();
let page;
before(async () => {
  page = await open();
  await page.ready();
});


describe("formatSpeed", () => {
  const cases = [
    [0, ""],
    [null, ""],
    [NaN, ""],
    [undefined, ""],
    ["2048", ""],
    [1, "1b/s"],
    [512.5, "513b/s"],
    [512.49, "512b/s"],
    [1024, "1024b/s"],
    [1025, "1.00kb/s"],
    [1536, "1.50kb/s"],
    [1048576, "1024.00kb/s"],
    [1048577, "1.00Mb/s"],
    [3.5 * 1048576, "3.50Mb/s"],
    [1024 * 1048576, "1024.00Mb/s"],
  ];
  for (const [speed, text] of cases) {
    test(`${String(speed)} gives "${text}"`, async () => {
      // NaN and undefined do not survive the trip as JSON; rebuild them inside.
      const result = await page.page.evaluate(
        ([value, kind]) => window.formatSpeed(kind === "NaN" ? NaN : kind === "undefined" ? undefined : value),
        [speed ?? null, Number.isNaN(speed) ? "NaN" : speed === undefined ? "undefined" : "value"],
      );
      assert.equal(result, text);
    });
  }
});

describe("onProgress", () => {
  // Before each message the text reads "before" and the bar stands at 63.
  const cases = [
    ["status", { event: "status", text: "Starting...", percent: 100.0 }, "Starting...", 100],
    ["status text is text, not markup", { event: "status", text: "<b>x</b> & y", percent: 42.5 }, "&lt;b&gt;x&lt;/b&gt; &amp; y", 42.5],
    ["download, remaining null", { event: "download", percent: 12.5, speed: 1048576.0, remaining: null }, "Downloading... 1024.00kb/s", 12],
    ["download, no speed yet", { event: "download", percent: 0.0, speed: 0.0, remaining: null }, "Downloading... ", 0],
    ["download, remaining 0", { event: "download", percent: 50.0, speed: 2048.0, remaining: 0.0 }, "Downloading... 2.00kb/s", 50],
    ["download, remaining 0.3", { event: "download", percent: 90.0, speed: 2097152.0, remaining: 0.3 }, "Finalizing...", 90],
    ["download, remaining 1.0", { event: "download", percent: 90.0, speed: 2097152.0, remaining: 1.0 }, "Finalizing...", 90],
    ["download, remaining 1.2", { event: "download", percent: 90.0, speed: 2097152.0, remaining: 1.2 }, "Downloading... 2.00Mb/s<br>2s Remaining", 90],
    ["download, remaining 59.01", { event: "download", percent: 3.0, speed: 1000.0, remaining: 59.01 }, "Downloading... 1000b/s<br>60s Remaining", 3],
    ["download, percent 98.5", { event: "download", percent: 98.5, speed: 1000.0, remaining: null }, "Downloading... 1000b/s", 100],
    ["download, percent 98", { event: "download", percent: 98.0, speed: 1000.0, remaining: null }, "Downloading... 1000b/s", 98],
    ["download, percent 97.9", { event: "download", percent: 97.9, speed: 1000.0, remaining: null }, "Downloading... 1000b/s", 97],
    ["extract, first of 120", { event: "extract", file: 0, count: 120 }, "Extracting file 1 of 120", 63],
    ["extract, last of 120", { event: "extract", file: 119, count: 120 }, "Extracting file 120 of 120", 63],
    ["another event", { event: "verify", percent: 5.0 }, "before", 63],
  ];
  for (const [name, message, text, bar] of cases) {
    test(name, async () => {
      const state = await page.page.evaluate((m) => {
        window.setProgressText("before");
        window.setProgress(63);
        window.onProgress(m);
        return window.__double.snapshot();
      }, message);
      assert.equal(state.progressText, text);
      assert.equal(state.bar, bar);
    });
  }
});

describe("setProgressText and setProgress", () => {
  test("lines are separated by one line break each, none before the first", async () => {
    const texts = await page.page.evaluate(() => {
      const read = () => document.querySelector("#progressBar .progress-info").innerHTML;
      window.setProgressText("one", "two", "three");
      const three = read();
      window.setProgressText("alone");
      const one = read();
      window.setProgressText();
      return [three, one, read()];
    });
    assert.deepEqual(texts, ["one<br>two<br>three", "alone", ""]);
  });

  test("a null value empties the bar", async () => {
    const bar = await page.page.evaluate(() => {
      window.setProgress(40);
      window.setProgress(null);
      return window.__double.snapshot().bar;
    });
    assert.equal(bar, 0);
  });
});
