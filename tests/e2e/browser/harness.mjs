// What every browser script here shares: a time limit, Chromium from PATH, and checks.
import { accessSync, constants } from "node:fs";
import { delimiter, join } from "node:path";
import { chromium } from "playwright-core";

// Ends the run if anything hangs, or when the test driver gives up; Playwright kills the browser
// on the way out.
export function endWhenStuck(limitMs) {
  setTimeout(() => {
    console.error("browser test: timed out");
    process.exit(2);
  }, limitMs).unref();
  process.on("SIGTERM", () => {
    console.error("browser test: stopped");
    process.exit(3);
  });
}

function chromiumOnPath() {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    const candidate = join(dir, "chromium");
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {}
  }
  throw new Error("no chromium on PATH");
}

// Chromium refuses to start as root with its sandbox; everyone else keeps it.
export function launchChromium() {
  return chromium.launch({
    executablePath: chromiumOnPath(),
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,
    args: [
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-quic",
    ],
  });
}

export function check(condition, message) {
  if (!condition) throw new Error(message);
}

export const isLocal = (url) => new URL(url).hostname === "127.0.0.1";
