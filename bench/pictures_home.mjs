// One visitor's first view of a page in headless Chromium: the time from the start of the
// navigation until the page and every picture it loads are complete, and the bytes it took (as
// they came over the wire, headers included).
// Usage: node bench/pictures_home.mjs URL WIDTH HEIGHT DEVICE_SCALE
// Prints one JSON line: {"ms":..., "bytes":..., "pictures":[{"path":..., "bytes":...}]}.
import { launchChromium } from "../tests/e2e/browser/harness.mjs";

const [url, width, height, scale] = process.argv.slice(2);
const browser = await launchChromium();
try {
  const context = await browser.newContext({
    viewport: { width: Number(width), height: Number(height) },
    deviceScaleFactor: Number(scale),
    locale: "de-DE",
  });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send("Network.enable");
  const urls = new Map();
  const loaded = [];
  cdp.on("Network.requestWillBeSent", (e) => urls.set(e.requestId, e.request.url));
  cdp.on("Network.loadingFinished", (e) =>
    loaded.push({ path: new URL(urls.get(e.requestId)).pathname, bytes: e.encodedDataLength }),
  );
  const start = Date.now();
  await page.goto(url, { waitUntil: "load", timeout: 120_000 });
  await page.waitForFunction(
    // A lazy picture far from the window has not started; every other one has to be complete.
    () => [...document.images].filter((i) => i.currentSrc).every((i) => i.complete),
    null,
    { timeout: 120_000, polling: 20 },
  );
  const ms = Date.now() - start;
  await page.waitForLoadState("networkidle");
  const bytes = loaded.reduce((sum, r) => sum + r.bytes, 0);
  const pictures = loaded.filter((r) => r.path.startsWith("/pictures/"));
  console.log(JSON.stringify({ ms, bytes, pictures }));
} finally {
  await browser.close();
}
