// Saves full-page screenshots of one page of a running site at two widths, a desktop and a phone,
// and says on standard output whether anything is wider than the window.
// Usage: node screenshots.mjs URL DIR. Writes DIR/article-1366.png and DIR/article-390.png.
import { join } from "node:path";
import { launchChromium } from "./harness.mjs";

const [url, dir] = process.argv.slice(2);
const widths = [1366, 390];

const browser = await launchChromium();
let overflow = false;
try {
  for (const width of widths) {
    const page = await browser.newPage({ viewport: { width, height: 900 } });
    await page.goto(url, { waitUntil: "load" });
    // Lazy images load once scrolled to; a full-page shot should show them.
    await page.evaluate(async () => {
      for (const img of document.images) img.loading = "eager";
      await Promise.all([...document.images].map((img) => img.decode().catch(() => {})));
    });
    const wide = await page.evaluate(() => ({
      page: document.documentElement.scrollWidth,
      images: [...document.querySelectorAll("article img")].filter(
        (img) => img.getBoundingClientRect().right > window.innerWidth,
      ).length,
    }));
    const path = join(dir, `article-${width}.png`);
    await page.screenshot({ path, fullPage: true });
    const fits = wide.page <= width && wide.images === 0;
    overflow ||= !fits;
    console.log(`${path}: page ${wide.page} px wide in a ${width} px window, ` +
      `${wide.images} images beyond its edge${fits ? "" : " (overflow)"}`);
    await page.close();
  }
} finally {
  await browser.close();
}
process.exit(overflow ? 1 : 0);
