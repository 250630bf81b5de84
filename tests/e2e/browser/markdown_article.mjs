// Opens the German home page of a server that shows the share's own pages (PAGE_CONTENT=markdown)
// in a headless Chromium that prefers English, follows a tile to an article, which stays German,
// and then its "EN" link.
// Usage: node markdown_article.mjs PORT. Exits 0 when every check holds; says why on standard
// error otherwise.
import { check, endWhenStuck, isLocal, launchChromium } from "./harness.mjs";

const [port] = process.argv.slice(2);
const origin = `http://127.0.0.1:${port}`;
const stepTimeout = 10_000;

endWhenStuck(25_000);
const browser = await launchChromium();

const problems = [];
try {
  const context = await browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 900 } });
  // Every request the page makes must stay on this machine: a third-party one is a fault.
  await context.route("**/*", (route) => {
    if (isLocal(route.request().url())) return route.continue();
    problems.push(`third-party request: ${route.request().url()}`);
    return route.abort("blockedbyclient");
  });
  const page = await context.newPage();
  page.setDefaultTimeout(stepTimeout);
  page.on("pageerror", (err) => problems.push(`script error: ${err.message}`));
  page.on("response", (response) => {
    if (isLocal(response.url()) && response.status() >= 400) {
      problems.push(`status ${response.status()}: ${response.url()}`);
    }
  });

  await page.goto(`${origin}/de/`, { waitUntil: "load" });
  check((await page.title()) === "Tavelin", `home title: ${await page.title()}`);
  const alts = await page.locator("main img").evaluateAll((images) => images.map((i) => i.alt));
  check(alts.includes("Reisen"), `tile alt texts: ${JSON.stringify(alts)}`);

  const boosted = page.waitForRequest((r) => r.headers()["hx-request"] === "true");
  await page.locator('main a[href="/de/reisen"]').click();
  await boosted;
  await page.locator("main article").waitFor();
  await page.waitForFunction(() => location.pathname === "/de/reisen");
  check((await page.title()) === "Reisen", `title after the swap: ${await page.title()}`);
  const current = await page.locator('header a[aria-current="page"]').getAttribute("hreflang");
  check(current === "de", `the header marks as current: ${current}`);
  check(
    (await page.locator("main article p").first().textContent()) === "Ein Blick über den Rhein.",
    "the article's text is not shown",
  );
  const inline = page.locator("main article img").first();
  await inline.scrollIntoViewIfNeeded();
  await page.waitForFunction(() => {
    const img = document.querySelector("main article img");
    return img && img.complete && img.naturalWidth > 0;
  });

  await page.locator('header a[hreflang="en"]').click();
  await page.waitForURL(`${origin}/en/reisen`);
  await page.locator("main article").waitFor();
  const english = await page.evaluate(() => ({
    title: document.title,
    lang: document.documentElement.lang,
    text: document.querySelector("main article p")?.textContent,
  }));
  check(english.title === "Travels", `title in English: ${english.title}`);
  check(english.lang === "en", `html lang: ${english.lang}`);
  check(english.text === "A view across the Rhine.", `text in English: ${english.text}`);
  check(problems.length === 0, problems.join("\n"));
} finally {
  await browser.close();
}
