// The page's picture in the manual (docs/web-page.png): the sample opened,
// a few frames in, at 4x. Run after scripts/build-web.sh, from anywhere:
//   node tests/web/screenshot.mjs [OUT.png]
import { resolve, join } from "node:path";
import { chromium } from "playwright-core";

import { serveFolders } from "./support.mjs";

const repo = resolve(import.meta.dirname, "../..");
const out = resolve(process.argv[2] ?? join(repo, "docs/web-page.png"));
const server = await serveFolders({ "/": join(repo, "build-web/web") });
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  chromiumSandbox: process.getuid?.() !== 0,  // Chromium's sandbox cannot start as root
  args: ["--disable-gpu"],
});
try {
  const page = await browser.newPage({ viewport: { width: 1100, height: 640 } });
  await page.goto(`${server.origin}/`);
  await page.evaluate(() => window.varnock.ready);
  await page.setInputFiles("#file-input", join(repo, "samples/walk.dlt"));
  await page.waitForFunction(() => window.varnock.page.fileName === "walk.dlt");
  await page.selectOption("#zoom", "4");
  for (let i = 0; i < 9; ++i) await page.keyboard.press("ArrowRight");
  await page.waitForFunction(() => document.getElementById("canvas").dataset.frame === "9");
  await page.screenshot({ path: out });
  console.log(`screenshot.mjs: ${out}`);
} finally {
  await browser.close();
  await server.close();
}
