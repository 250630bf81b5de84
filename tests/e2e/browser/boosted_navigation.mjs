// Opens the German home page of a running server in headless Chromium, checks that the
// stylesheet, sent brotli-compressed, is applied, follows a tile link and checks that htmx
// swapped only `main`.
// Usage: node boosted_navigation.mjs PORT SCREENSHOT. Exits 0 when every check holds; says why
// on standard error otherwise.
import { check, endWhenStuck, isLocal, launchChromium } from "./harness.mjs";

const [port, screenshot] = process.argv.slice(2);
const origin = `http://127.0.0.1:${port}`;
const pageTitle = "This is my page Title";
const tileTitles = ["Über mich", "Reisen", "Fish & Chips <3"];
const stepTimeout = 10_000;

endWhenStuck(25_000);
const browser = await launchChromium();

const problems = [];
try {
  // A German browser: the language redirects of the tile links and images lead to /de/.
  const context = await browser.newContext({
    locale: "de-DE",
    viewport: { width: 1280, height: 900 },
  });
  // Nothing beyond this machine is reachable; refusing at once keeps the page from waiting.
  await context.route("**/*", (route) =>
    isLocal(route.request().url()) ? route.continue() : route.abort("blockedbyclient"),
  );
  const page = await context.newPage();
  page.setDefaultTimeout(stepTimeout);
  page.on("pageerror", (err) => problems.push(`script error: ${err.message}`));
  page.on("console", (msg) => {
    const where = msg.location().url;
    console.error(`console ${msg.type()}: ${msg.text()} (${where})`);
    if (msg.type() === "error" && where && isLocal(where)) problems.push(`console: ${msg.text()}`);
  });
  page.on("requestfailed", (request) => {
    const reason = request.failure()?.errorText;
    if (isLocal(request.url())) problems.push(`request failed: ${request.url()} ${reason}`);
    else console.error(`blocked: ${request.url()}`);
  });
  page.on("response", (response) => {
    if (isLocal(response.url()) && response.status() >= 400) {
      problems.push(`status ${response.status()}: ${response.url()}`);
    }
  });

  const stylesheet = page.waitForResponse((r) => new URL(r.url()).pathname === "/css/output.css");
  await page.goto(`${origin}/de/`, { waitUntil: "load" });
  const styleHeaders = await (await stylesheet).allHeaders();
  check(
    styleHeaders["content-encoding"] === "br",
    `stylesheet coding: ${styleHeaders["content-encoding"]}`,
  );
  // The body's utility classes and the site font come from the stylesheet alone.
  const bodyStyle = await page.evaluate(() => {
    const style = getComputedStyle(document.body);
    return { background: style.backgroundColor, font: style.fontFamily };
  });
  check(
    bodyStyle.background === "rgb(0, 0, 0)" && bodyStyle.font.includes("Outfit"),
    `body style: ${JSON.stringify(bodyStyle)}`,
  );
  const titles = await page.locator("main h2").allTextContents();
  check(
    JSON.stringify([...titles].sort()) === JSON.stringify([...tileTitles].sort()),
    `tile titles: ${JSON.stringify(titles)}`,
  );
  const covers = await page
    .locator("main img")
    .evaluateAll((images) => images.map((img) => img.complete && img.naturalWidth > 0));
  check(covers.length === tileTitles.length && covers.every(Boolean), `covers shown: ${covers}`);
  await page.screenshot({ path: screenshot, fullPage: true });

  await page.evaluate(() => {
    document.querySelector("header").dataset.marker = "kept";
  });
  const boosted = page.waitForRequest((r) => r.headers()["hx-request"] === "true");
  await page.locator('main a[href="/about"]').click();
  await boosted;
  await page.locator("main h2", { hasText: pageTitle }).waitFor();
  await page.locator("main section.prose").waitFor();
  const after = await page.evaluate(() => ({
    marker: document.querySelector("header")?.dataset.marker,
    headers: document.querySelectorAll("header").length,
    mains: document.querySelectorAll("main").length,
    tiles: document.querySelectorAll("main a[preload]").length,
    path: location.pathname,
  }));
  check(after.marker === "kept", "the header was replaced: the whole page was loaded");
  check(after.headers === 1 && after.mains === 1, `header and main: ${JSON.stringify(after)}`);
  check(after.tiles === 0, "the home page's tiles are still in main");
  check(after.path === "/de/about", `address after the click: ${after.path}`);
  check(problems.length === 0, problems.join("\n"));
} finally {
  await browser.close();
}
