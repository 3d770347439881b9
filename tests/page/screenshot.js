// Saves a picture of the idle page at the window's size (800 x 600), the page
// served and scripted as in the page tests.
// Usage: node page/screenshot.js OUT.png   (UI_DIR and PAGE_DOCUMENT as there)
const path = require("node:path");
const { pageDocument, serve, launchBrowser, addShell, idleAnswers } = require("./harness.js");

async function main(out) {
  const server = await serve(pageDocument());
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    await addShell(page);
    const query = new URLSearchParams({ answers: JSON.stringify(idleAnswers) });
    await page.goto(`http://127.0.0.1:${server.address().port}/index.html?${query}`);
    await page.waitForFunction(() => !document.getElementById("playButton").hasAttribute("disabled"));
    // Every image and the display font are in before the picture is taken.
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: out, animations: "disabled" });
  } finally {
    await browser.close();
    server.close();
  }
}

if (process.argv.length !== 3) {
  console.error("usage: node page/screenshot.js OUT.png");
  process.exit(2);
}
main(path.resolve(process.argv[2])).catch((error) => {
  console.error(error);
  process.exit(1);
});
