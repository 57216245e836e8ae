// Checks a release's download page in a real browser: Debian's chromium,
// headless, driven by puppeteer-core.
//
//   node page.mjs URL RELEASE_DIR [SCREENSHOT_DIR]
//
// URL is the page, served from RELEASE_DIR. The page must load with no
// console error, no failed request and no request to another origin; every
// link must answer 200; every file at the top of RELEASE_DIR must be
// linked (a folder as FOLDER/), its size and SHA-256 as shown equal the
// file's own; each platform of the release's model (release.json) has its
// files under a caption that says what it runs on, and each machine that
// the platform names is recommended the platform's archive (and apt, where
// the platform has a Debian package; winget, for Windows); with scripts
// off, no file is missing from the tables; axe-core finds no serious or
// critical violation. Screenshots at 1280x800 and 390x844 go to
// SCREENSHOT_DIR. Each fault is printed; the exit status is 1 if any.
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import puppeteer from "puppeteer-core";

const [url, releaseDir, screenshots] = process.argv.slice(2);
if (!url || !releaseDir) {
  console.error("usage: node page.mjs URL RELEASE_DIR [SCREENSHOT_DIR]");
  process.exit(2);
}
const origin = new URL(url).origin;
const faults = [];
const fault = (message) => faults.push(message);

const chromium = process.env.CHROMIUM || execFileSync("sh", ["-c", "command -v chromium"]).toString().trim();
const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync"];
// Chromium's sandbox will not start as root; a user's browser keeps it.
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args });

// open(options): a new page loaded from URL, every request, failure and
// console error of it recorded as a fault.
async function open({ userAgent, platform, javaScript = true, viewport } = {}) {
  const page = await browser.newPage();
  await page.setCacheEnabled(false);
  if (viewport) await page.setViewport(viewport);
  await page.setJavaScriptEnabled(javaScript);
  if (userAgent) {
    const client = await page.createCDPSession();
    await client.send("Emulation.setUserAgentOverride", { userAgent, platform });
  }
  page.on("console", (message) => {
    if (message.type() === "error") fault(`console error: ${message.text()}`);
  });
  page.on("pageerror", (error) => fault(`script error: ${error.message}`));
  page.on("request", (request) => {
    if (new URL(request.url()).origin !== origin) fault(`a request to another origin: ${request.url()}`);
  });
  page.on("requestfailed", (request) => fault(`a failed request: ${request.url()} (${request.failure()?.errorText})`));
  const response = await page.goto(url, { waitUntil: "networkidle0" });
  if (response.status() !== 200) fault(`the page answered ${response.status()}`);
  return page;
}

// The page's rows: each file's name, size and SHA-256 as shown.
const rowsOf = (page) =>
  page.$$eval("tr[data-file]", (rows) =>
    rows.map((row) => ({
      name: row.dataset.file,
      size: row.querySelector("td.size")?.textContent ?? "",
      sha256: row.querySelector("td.sha256")?.textContent ?? "",
    })),
  );

const model = JSON.parse(readFileSync(join(releaseDir, "release.json"), "utf8"));
// The model and SHA256SUMS and its signatures are made after the page,
// which names them without a checksum, as the model does.
const later = new Set(model.files.filter((file) => !("sha256" in file)).map((file) => file.path));
const topLevel = readdirSync(releaseDir, { withFileTypes: true })
  .filter((entry) => entry.name !== "index.html")
  .map((entry) => (entry.isDirectory() ? `${entry.name}/` : entry.name));

function checkTables(rows, how) {
  const shown = new Set(rows.map((row) => row.name));
  for (const name of topLevel) {
    if (!shown.has(name)) fault(`${how}: the tables do not list ${name}`);
  }
  for (const row of rows) {
    if (row.name.endsWith("/")) continue;
    let data;
    try {
      data = readFileSync(join(releaseDir, row.name));
    } catch {
      fault(`${how}: the tables list ${row.name}, which the release lacks`);
      continue;
    }
    if (later.has(row.name)) continue;
    const size = Number(row.size.replace(/[^0-9]/g, ""));
    if (size !== data.length) fault(`${how}: ${row.name} is shown as ${row.size}, and is ${data.length} bytes`);
    const sha256 = createHash("sha256").update(data).digest("hex");
    if (row.sha256.trim() !== sha256) fault(`${how}: ${row.name}'s SHA-256 is shown as ${row.sha256}, and is ${sha256}`);
  }
}

const page = await open({ viewport: { width: 1280, height: 800 } });
checkTables(await rowsOf(page), "with scripts on");
const links = await page.$$eval("a[href]", (anchors) => anchors.map((anchor) => anchor.href));
for (const link of new Set(links)) {
  if (new URL(link).origin !== origin) {
    fault(`a link to another origin: ${link}`);
    continue;
  }
  const response = await fetch(link, { method: "HEAD" });
  if (response.status !== 200) fault(`the link ${link} answers ${response.status}`);
}
const base = new URL(".", url);
for (const name of topLevel) {
  if (!links.includes(new URL(encodeURI(name), base).href)) fault(`the page does not link ${name}`);
}

const require = createRequire(import.meta.url);
await page.addScriptTag({ path: require.resolve("axe-core") });
const axe = await page.evaluate(async () => (await globalThis.axe.run()).violations);
for (const violation of axe) {
  if (["serious", "critical"].includes(violation.impact)) {
    fault(`axe-core: ${violation.impact}: ${violation.id}: ${violation.help} (${violation.nodes.length} elements)`);
  }
}
if (screenshots) {
  await page.screenshot({ path: join(screenshots, "release-page-1280x800.png"), fullPage: false });
  const phone = await open({ viewport: { width: 390, height: 844, isMobile: true } });
  await phone.screenshot({ path: join(screenshots, "release-page-390x844.png"), fullPage: false });
}

// recommended(page): the recommendation's text and the files it links.
const recommended = (page) =>
  page.$eval("#recommended", (section) => ({
    hidden: section.hidden,
    text: section.textContent,
    links: [...section.querySelectorAll("a[href]")].map((anchor) => anchor.getAttribute("href")),
  }));
const chrome = "AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36";
const captions = await page.$$eval("caption", (all) => all.map((caption) => caption.textContent));
// Each machine's visit, and the one with scripts off, at once: each waits
// for the network to be idle, and those waits need not add up.
const visits = [];
for (const platform of model.platforms) {
  const caption = `${platform.system} ${platform.processor}: for ${platform.runs_on}`;
  if (!captions.includes(caption)) fault(`no table is captioned "${caption}"`);
  const archive = model.files.find((file) => file.kind === "archive" && file.platform === platform.preset);
  const hasPackage = model.files.some((file) => file.kind === "debian-package" && file.platform === platform.preset);
  const hasRpm =
    model.files.some((file) => file.kind === "rpm-repo-file") &&
    model.files.some((file) => file.kind === "rpm-package" && file.platform === platform.preset);
  const windows = platform.system === "Windows";
  for (const machine of platform.machines) {
    // A Linux browser's user agent names x86_64 whatever the machine, as
    // Chromium's reduced one does; its platform names the machine.
    const userAgent = windows
      ? `Mozilla/5.0 (Windows NT 10.0; Win64; x64) ${chrome}`
      : `Mozilla/5.0 (X11; Linux x86_64) ${chrome}`;
    visits.push(
      (async () => {
        const visit = await open({ userAgent, platform: windows ? machine : `Linux ${machine}` });
        const shown = await recommended(visit);
        await visit.close();
        const right =
          !shown.hidden &&
          shown.links.includes(archive?.path) &&
          (!hasPackage || /apt /.test(shown.text)) &&
          (!hasRpm || (/dnf config-manager/.test(shown.text) && /zypper addrepo/.test(shown.text))) &&
          (!windows || /winget/.test(shown.text));
        if (!right) fault(`for ${machine} the recommendation is not ${archive?.path}: ${JSON.stringify(shown)}`);
      })(),
    );
  }
}
visits.push(
  (async () => {
    const plain = await open({ javaScript: false });
    checkTables(await rowsOf(plain), "with scripts off");
    if (!(await recommended(plain)).hidden) fault("with scripts off, a recommendation shows");
  })(),
);
await Promise.all(visits);

await browser.close();
if (faults.length) {
  for (const message of faults) console.error(`FAIL: ${message}`);
  process.exit(1);
}
console.log(`page OK: ${topLevel.length} entries linked, sizes and SHA-256 right, recommendations right, no serious accessibility fault`);
