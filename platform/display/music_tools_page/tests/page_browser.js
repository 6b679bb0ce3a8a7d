"use strict";
// Drives the Music Tools page in headless Chromium: the page with its token, then the page
// without a fragment. Prints one JSON object with what it saw.
// node page_browser.js <page url with fragment> <page url without fragment>
const { chromium } = require(process.env.PLAYWRIGHT_CORE);

(async () => {
  const [withToken, withoutToken] = process.argv.slice(2);
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM, args: ["--no-sandbox"] });
  const out = {};
  try {
    const page = await browser.newPage();
    const posts = [];
    page.on("request", (request) => {
      if (request.method() === "POST" && request.url().endsWith("/api/spotify/control")) posts.push(request.postData());
    });
    await page.goto(withToken);
    await page.waitForSelector("#play:not([disabled])", { timeout: 10000 });
    out.hashAfterLoad = await page.evaluate(() => window.location.hash);
    const answered = page.waitForResponse((r) => r.url().endsWith("/api/spotify/control"), { timeout: 10000 });
    await page.click("#play");
    await answered;
    await page.waitForTimeout(300);
    out.controlPosts = posts;
    out.title = await page.textContent("#title");

    const ended = await browser.newPage();
    const apiRequests = [];
    ended.on("request", (request) => {
      if (request.url().includes("/api/")) apiRequests.push(request.url());
    });
    await ended.goto(withoutToken);
    await ended.waitForTimeout(1500);
    out.endedNotice = await ended.textContent("#notice");
    out.endedApiRequests = apiRequests.length;
  } finally {
    await browser.close();
  }
  process.stdout.write(JSON.stringify(out) + "\n");
})().catch((error) => {
  process.stdout.write(JSON.stringify({ error: String(error) }) + "\n");
  process.exit(1);
});
