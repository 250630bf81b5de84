// Opens the German home page of a markdown site on a 390-px phone screen (twice as dense) in
// headless Chromium, scrolls to its end so that the lazy tiles load too, and checks that every
// picture came as an AVIF no wider than the screen's pixels need.
// Usage: node narrow_pictures.mjs PORT. Exits 0 when every check holds; says why on standard
// error otherwise.
import { check, endWhenStuck, launchChromium } from "./harness.mjs";

const [port] = process.argv.slice(2);
const origin = `http://127.0.0.1:${port}`;

endWhenStuck(25_000);
const browser = await launchChromium();

try {
  const context = await browser.newContext({
    locale: "de-DE",
    viewport: { width: 390, height: 844 },
    deviceScaleFactor: 2,
  });
  const page = await context.newPage();
  page.setDefaultTimeout(10_000);
  const pictures = [];
  page.on("response", async (response) => {
    const url = new URL(response.url());
    if (!url.pathname.startsWith("/pictures/")) return;
    const body = await response.body().catch(() => Buffer.alloc(0));
    pictures.push({ path: url.pathname, status: response.status(), bytes: body.length });
  });
  await page.goto(`${origin}/de/`, { waitUntil: "load" });
  const tiles = await page.locator("main picture img").count();
  for (let i = 0; i < tiles; ++i) {
    await page.locator("main picture img").nth(i).scrollIntoViewIfNeeded();
  }
  await page.waitForFunction(() =>
    [...document.querySelectorAll("main picture img")].every((i) => i.complete && i.naturalWidth > 0),
  );
  await page.waitForLoadState("networkidle");
  check(tiles >= 3, `tiles with pictures: ${tiles}`);
  check(pictures.length === tiles, `pictures loaded: ${JSON.stringify(pictures)}`);
  for (const p of pictures) {
    const [, width, format] = p.path.match(/\/(\d+)\.(\w+)$/) ?? [];
    check(p.status === 200, `status ${p.status}: ${p.path}`);
    check(format === "avif", `not the AVIF: ${p.path}`);
    // 390 px at twice the density is 780 pixels: the 960-px variant, never a wider one.
    check(Number(width) <= 960, `too wide for the phone: ${p.path}`);
  }
  const total = pictures.reduce((sum, p) => sum + p.bytes, 0);
  console.log(`pictures: ${pictures.length}, ${total} bytes`);
} finally {
  await browser.close();
}
