// Browser test of the interface frame: Debian's Chromium driven by playwright-core against the
// real orvalis executable in browser mode on a temporary home folder.
//   ORVALIS_BIN        the executable (default ../build/orvalis)
//   ORVALIS_ARTIFACTS  where the screenshots are kept (default ../build/test-artifacts)
//   CHROMIUM           the browser (default /usr/bin/chromium)
// Exits non-zero when any check fails; a check whose endpoint is missing from the build fails too,
// with a message that names the endpoint.
import { existsSync, mkdirSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHECKS, Pending, screenshotPath } from './checks.mjs';
import { watchPage } from './page.mjs';
import { installComfyStandIn, makeHome, startKeyring, startStudio } from './studio.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const bin = resolve(webDir, process.env.ORVALIS_BIN || '../build/orvalis');
const artifacts = resolve(webDir, process.env.ORVALIS_ARTIFACTS || '../build/test-artifacts');
const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';

async function main() {
  for (const [what, path] of [
    ['orvalis executable', bin],
    ['Chromium', chromiumPath],
  ]) {
    if (!existsSync(path)) {
      console.error(`FAIL  ${what} not found at ${path}`);
      return 1;
    }
  }
  mkdirSync(artifacts, { recursive: true });

  const home = makeHome();
  let studio;
  let browser;
  let keyring;
  let failed = 0;
  let ran = 0;
  const missing = [];
  const pending = [];
  try {
    keyring = await startKeyring(home);
    if (!keyring)
      throw new Error(
        'no private keyring: dbus-daemon and gnome-keyring-daemon are needed (scripts/setup installs them)',
      );
    await installComfyStandIn(home, resolve(webDir, '../tests/fakes/comfyui/install.sh'));
    studio = await startStudio(bin, home, { env: { ...keyring.env, ...home.rcloneEnv } });
    browser = await chromium.launch({
      executablePath: chromiumPath,
      args: [
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    });
    const context = await browser.newContext({
      locale: 'fr-FR',
      colorScheme: 'dark',
      viewport: { width: 1440, height: 900 },
    });
    const page = await context.newPage();
    page.setDefaultTimeout(5000); // a missing element fails its check quickly, not after 30 s
    const taken = new Set();
    page.on('dialog', (d) =>
      session.dialog ? session.dialog(d) : d.type() === 'beforeunload' ? d.accept() : d.dismiss(),
    );
    const session = {
      browser,
      page,
      studio,
      home,
      bin,
      pending,
      seen: watchPage(page),
      // A check that provokes error replies on purpose names their statuses; the browser logs each.
      allowHttpErrors(...statuses) {
        (this.seen.allowed ??= []).push({ phase: this.seen.phase, statuses });
      },
      // A check starts from a freshly loaded page, so one that failed leaves no overlay behind.
      // A reload keeps the place, so a fresh start goes to the studio's first address; work left
      // unsaved by a failed check is let go.
      async fresh() {
        this.dialog = null;
        await page.goto(studio.url);
        await page.locator('.sidebar').waitFor();
      },
      // What answers the page's dialogs (beforeunload among them); by default a page is let go.
      dialog: null,
      async screenshot(name, { onlyIfMissing = false, page: shown = page } = {}) {
        if (onlyIfMissing && taken.has(name)) return;
        const path = screenshotPath(artifacts, name);
        // Transitions are run to their end, so a meter shows its value, not its way there.
        await shown.screenshot({ path, animations: 'disabled' });
        taken.add(name);
        console.log(`      screenshot ${path}`);
      },
    };

    // E2E_ONLY (a regular expression) runs the matching checks alone, for work on one screen.
    const only = process.env.E2E_ONLY ? new RegExp(process.env.E2E_ONLY) : null;
    for (const [name, run] of CHECKS) {
      if (only && !only.test(name)) continue;
      ran++;
      if (session.seen.phase !== 'server stopped') session.seen.phase = name;
      const t0 = Date.now();
      try {
        await run(session);
        console.log(`ok    ${name} (${Date.now() - t0} ms)`);
      } catch (e) {
        if (e instanceof Pending) {
          failed++;
          missing.push(`${name}: ${e.message}`);
          console.log(`FAIL  ${name}: ${e.message}`);
        } else {
          failed++;
          console.log(`FAIL  ${name}\n      ${String(e.message).split('\n').join('\n      ')}`);
        }
      }
    }
  } catch (e) {
    failed++;
    console.log(`FAIL  set-up: ${e.message}`);
  } finally {
    await browser?.close().catch(() => {});
    const end = await studio?.stop();
    home.releaseTools();
    keyring?.stop();
    if (failed && studio) console.log(`--- orvalis stderr ---\n${studio.stderr()}---`);
    if (end && studio && end.signal === 'SIGKILL') console.log('note: orvalis did not end on SIGTERM and was killed');
    if (failed) console.log(`home folder kept for inspection: ${home.dir}`);
    else {
      await new Promise((r) => setTimeout(r, 300)); // let released stand-ins see the file first
      home.remove();
    }
  }
  console.log(`${ran - failed} passed, ${failed} failed`);
  for (const p of missing) console.log(`missing from this build: ${p}`);
  for (const p of pending) console.log(`not in this build yet: ${p}`);
  return failed ? 1 : 0;
}

process.exitCode = await main();
