// The interface frame in a real Chromium against the real studio. Each check gets the shared
// session (browser, page, studio, home) and throws on failure; Pending names an endpoint that the
// executable under test does not have.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { call } from './studio.mjs';
import { SCREEN_CHECKS } from './screens.mjs';
import { WORKSPACE_CHECKS } from './workspace.mjs';
import { EDITING_CHECKS } from './editing.mjs';
import { HISTORY_CHECKS } from './history.mjs';
import { COSTS_CHECKS } from './costs.mjs';
import { HOSTS_CHECKS } from './hosts.mjs';
import { bodyBackground, rootAttr, setHidden, shellNav, stored, text, waitFor } from './page.mjs';

export class Pending extends Error {}

// Texts the product fixes word for word, and one label per language to see the switch.
const FR = { tagline: 'Studio vidéo IA', dashboard: 'Tableau de bord', errorPrefix: 'Erreur : ' };
const EN = { tagline: 'AI video studio', dashboard: 'Dashboard', errorPrefix: 'Error: ' };
const DARK_BG = 'rgb(13, 15, 21)';
const LIGHT_BG = 'rgb(245, 246, 250)';
const ACTIVE_JOBS = '/api/jobs/page?status=active&limit=1';
const ESPACES = '/api/projects/page?kind=espace&limit=50';

const polled = (s, path, since = 0) =>
  s.seen.requests.some((r) => r.at >= since && r.method === 'GET' && r.path === path);

async function expectTexts(page, want) {
  assert.equal(await text(page, '.brand-tagline'), want.tagline, 'tagline');
  assert.equal(await text(page, '[data-nav=dashboard] .nav-label'), want.dashboard, 'dashboard entry');
  assert.equal(await text(page, '.main h1'), want.dashboard, 'page title');
}

async function load(s) {
  const { page } = s;
  await page.goto(s.studio.url);
  await page.locator('.sidebar').waitFor();
  assert.equal(await page.title(), 'Orvalis');
  assert.equal(await rootAttr(page, 'lang'), 'fr', 'a French browser gets French');
  assert.equal(await rootAttr(page, 'data-theme'), 'dark', 'a system in dark mode gets the dark theme');
  assert.equal(await bodyBackground(page), DARK_BG, 'the style sheet is applied');
  await expectTexts(page, FR);
  assert.equal(await text(page, '.brand-name'), 'Orvalis');
  assert.ok(await page.locator('.brand img').evaluate((img) => img.complete && img.naturalWidth > 0), 'logo loaded');
  await waitFor('the sidebar polls', () => polled(s, ACTIVE_JOBS) && polled(s, ESPACES), { timeout: 4000 });
  await page.waitForTimeout(500);
  assert.deepEqual(
    s.seen.errors.map((e) => e.text),
    [],
    'console errors while loading',
  );
}

async function language(s) {
  const { page } = s;
  await page.click('[data-lang=en]');
  await waitFor('English texts', async () => (await text(page, '.brand-tagline')) === EN.tagline);
  await expectTexts(page, EN);
  assert.equal(await rootAttr(page, 'lang'), 'en');
  assert.equal(await stored(page, 'lang'), 'en');
  await page.reload();
  await page.locator('.sidebar').waitFor();
  await expectTexts(page, EN);
  assert.equal(await page.locator('[data-lang=en]').getAttribute('aria-pressed'), 'true');
  await page.click('[data-lang=fr]');
  await waitFor('French texts again', async () => (await text(page, '.brand-tagline')) === FR.tagline);
  assert.equal(await stored(page, 'lang'), 'fr');
}

async function theme(s) {
  const { page } = s;
  await page.click('[data-action=theme]');
  assert.equal(await rootAttr(page, 'data-theme'), 'light');
  assert.equal(await bodyBackground(page), LIGHT_BG);
  assert.equal(await stored(page, 'theme'), 'light');
  await page.reload();
  await page.locator('.sidebar').waitFor();
  assert.equal(await rootAttr(page, 'data-theme'), 'light', 'theme kept across a reload');
  assert.equal(await bodyBackground(page), LIGHT_BG);
  await page.click('[data-action=theme]');
  assert.equal(await rootAttr(page, 'data-theme'), 'dark');
  assert.equal(await stored(page, 'theme'), 'dark');
}

// Without a stored choice, language and theme follow the browser and the system.
async function systemDefaults(s) {
  const ctx = await s.browser.newContext({ locale: 'en-GB', colorScheme: 'light' });
  try {
    const page = await ctx.newPage();
    const errors = [];
    page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(s.studio.url);
    await page.locator('.sidebar').waitFor();
    assert.equal(await rootAttr(page, 'lang'), 'en');
    assert.equal(await rootAttr(page, 'data-theme'), 'light');
    await expectTexts(page, EN);
    assert.equal(await stored(page, 'lang'), null, 'nothing stored until the user chooses');
    assert.deepEqual(errors, []);
  } finally {
    await ctx.close();
  }
}

async function sidebar(s) {
  const { page } = s;
  await page.click('[data-action=collapse]');
  await page.locator('aside.sidebar.mini').waitFor();
  assert.equal(await stored(page, 'sidebar'), 'mini');
  assert.equal(await page.locator('.brand-text').isVisible(), false, 'reduced to icons');
  await page.reload();
  await page.locator('aside.sidebar.mini').waitFor({ timeout: 3000 });
  await page.click('[data-action=collapse]');
  await page.locator('aside.sidebar:not(.mini)').waitFor();
  assert.equal(await stored(page, 'sidebar'), 'full');
}

async function shellEvents(s) {
  const { page } = s;
  await s.fresh();
  const gone = (name) => page.locator(`[data-overlay=${name}]`).waitFor({ state: 'detached', timeout: 2000 });
  const shown = (name) => page.locator(`[data-overlay=${name}]`).waitFor({ timeout: 2000 });
  for (const name of ['settings', 'models', 'about']) {
    await shellNav(page, name);
    await shown(name);
    await page.keyboard.press('Escape');
    await gone(name);
  }
  // A press outside the About box closes it; one inside does not.
  await shellNav(page, 'about');
  await shown('about');
  await page.locator('[data-overlay=about] .dialog h2').click();
  await shown('about');
  await page.mouse.click(8, 8);
  await gone('about');
  // Escape closes the topmost box first: About over the Settings sheet, then the sheet.
  await shellNav(page, 'settings');
  await shellNav(page, 'about');
  await shown('about');
  await page.keyboard.press('Escape');
  await gone('about');
  assert.ok(await page.locator('[data-overlay=settings]').isVisible(), 'the sheet stays under a closed dialog');
  await page.keyboard.press('Escape');
  await gone('settings');

  for (const p of ['jobs', 'projects', 'dashboard']) {
    await shellNav(page, p);
    await page.locator(`.main [data-page=${p}]`).waitFor({ timeout: 2000 });
    assert.equal(await page.locator(`[data-nav=${p}]`).getAttribute('aria-current'), 'page', `${p} entry lit`);
  }
  await shellNav(page, 'no-such-page');
  await page.waitForTimeout(200);
  await page.locator('.main [data-page=dashboard]').waitFor({ timeout: 1000 });

  await page.keyboard.press('Control+Comma');
  await shown('settings');
  await page.keyboard.press('Escape');
  await gone('settings');
}

async function hiddenPage(s) {
  const { page } = s;
  await s.fresh();
  const start = Date.now();
  await waitFor('a poll while shown', () => polled(s, ACTIVE_JOBS, start), { timeout: 4000 });
  await setHidden(page, true);
  const mark = Date.now();
  await page.waitForTimeout(7000); // two intervals of the 3 s badge poll
  const during = s.seen.requests.filter((r) => r.at >= mark);
  assert.deepEqual(
    during.map((r) => r.path),
    [],
    'requests while hidden',
  );
  const shownAt = Date.now();
  await setHidden(page, false);
  await waitFor('the missed poll once shown again', () => polled(s, ACTIVE_JOBS, shownAt), { timeout: 1500 });
}

const toolsLog = (s) => (existsSync(s.home.log) ? readFileSync(s.home.log, 'utf8') : '');

// The link is sent exactly as the server's allow-list holds it, and the server hands it on.
async function editorLink(s) {
  const { page } = s;
  await s.fresh();
  const probe = await call(s.studio.url, 'POST', '/api/open-link', { url: '' });
  if (probe.status === 404 || probe.status === 405)
    throw new Pending(`open-link endpoint not present: POST /api/open-link answers ${probe.status}`);
  await page.click('[data-action=editor]');
  await waitFor(
    'the editor site handed to xdg-open',
    () => /^xdg-open https:\/\/quenmark\.com$/m.test(toolsLog(s)) || { ok: false, got: toolsLog(s) || 'nothing run' },
  );
  await page.waitForTimeout(300);
  assert.equal(await page.locator('.notice-error').count(), 0, 'no error notice');
}

const GONE_PHASE = 'project gone';

// An espace appears in the sidebar and opens its page; once its folder is gone, opening it from
// the still-listed entry shows "project.gone" and returns to the projects list.
async function projectGone(s) {
  const { page } = s;
  const base = s.studio.url;
  const made = await call(base, 'POST', '/api/projects', {
    name: 'Maison Lumière',
    description: '',
    kind: 'espace',
    parent: '',
    template: '',
  });
  if (made.status === 404 || made.status === 405)
    throw new Pending(`projects endpoint not present: POST /api/projects answers ${made.status}`);
  assert.equal(made.status, 201, `create an espace: ${made.text}`);
  const id = made.json.id;
  const listed = await call(base, 'GET', ESPACES);
  if (listed.json === undefined)
    throw new Pending(
      `projects page endpoint not present: GET ${ESPACES} answers ${listed.status} with a non-JSON body`,
    );

  await s.fresh();
  const entry = page.locator(`[data-space="${id}"]`);
  await entry.waitFor({ timeout: 3000 });
  assert.equal(await entry.locator('.space-letter').innerText(), 'M');
  await entry.click();
  await waitFor('the espace page', async () => (await text(page, '.main h1')) === 'Maison Lumière');
  assert.equal(
    await page.locator('[data-nav=projects]').getAttribute('aria-current'),
    'page',
    'projects entry lit on a project page',
  );
  await page.click('[data-nav=dashboard]');
  await page.locator('.main [data-page=dashboard]').waitFor();

  const root = (await call(base, 'GET', '/api/settings')).json.settings.projectsRoot;
  rmSync(join(root, id), { recursive: true, force: true });
  s.seen.phase = GONE_PHASE; // the browser logs the 404 reply of this one request
  await entry.click();
  const notice = page.locator('.notice.notice-error');
  await notice.waitFor({ timeout: 3000 });
  assert.equal(await notice.innerText(), "Ce projet n'existe plus.");
  await page.locator('.main [data-page=projects]').waitFor({ timeout: 3000 });
  s.seen.phase = 'after ' + GONE_PHASE;
}

async function jobStates(base, ids) {
  const states = [];
  for (const id of ids) {
    const r = await call(base, 'GET', `/api/jobs/${encodeURIComponent(id)}`);
    states.push(r.json ? `${id} ${r.json.status} ${r.json.error ?? ''}`.trim() : `${id} HTTP ${r.status}`);
  }
  return states.join(', ');
}

async function waitBadge(s, want, ids) {
  const page = s.page;
  await waitFor(
    want === 0 ? 'no jobs badge' : `jobs badge ${want}`,
    async () => {
      // Read in one step: between a count and a read the badge may go away as the poll lands.
      const text = await page.evaluate(() => document.querySelector('[data-badge=jobs]')?.innerText ?? null);
      const shown = text === null ? 0 : Number(text);
      return shown === want || { ok: false, got: `badge ${shown}; jobs: ${await jobStates(s.studio.url, ids)}` };
    },
    { timeout: 8000, every: 250 },
  );
}

async function jobsBadge(s) {
  const base = s.studio.url;
  await s.fresh();
  const probe = await call(base, 'GET', ACTIVE_JOBS);
  if (probe.status === 404 || probe.json === undefined) {
    throw new Pending(
      `jobs endpoint not present: GET ${ACTIVE_JOBS} answers ${probe.status} ${probe.json === undefined ? 'with a non-JSON body' : ''}`.trim(),
    );
  }
  assert.equal(probe.status, 200);
  assert.equal(probe.json.total, 0, 'no active job on a fresh home');
  await waitBadge(s, 0, []);

  const ids = [];
  for (const component of ['ffmpeg', 'rclone']) {
    const r = await call(base, 'POST', `/api/components/${component}/install`);
    if (r.status === 404 || r.status === 405)
      throw new Pending(`install endpoint not present: POST /api/components/${component}/install answers ${r.status}`);
    assert.equal(r.status, 202, `install ${component}: ${r.text}`);
    ids.push(r.json.id);
  }
  await waitBadge(s, 2, ids);
  const page2 = await call(base, 'GET', ACTIVE_JOBS);
  assert.equal(page2.json.total, 2, 'the server counts the same');
  const log = toolsLog(s);
  assert.match(log, /^brew install ffmpeg$/m, 'the install script reached the stand-in brew');
  assert.match(log, /^brew install rclone$/m);
  await s.screenshot('frame');

  await call(base, 'POST', `/api/jobs/${encodeURIComponent(ids[0])}/cancel`);
  await waitBadge(s, 1, ids);
  await call(base, 'POST', `/api/jobs/${encodeURIComponent(ids[1])}/cancel`);
  await waitBadge(s, 0, ids);
}

// The last check: with the server gone, the editor link's request fails for real.
async function failingRequest(s) {
  const { page } = s;
  await s.fresh();
  await s.screenshot('frame', { onlyIfMissing: true });
  await s.studio.stop();
  s.seen.phase = 'server stopped';
  await page.click('[data-action=editor]');
  const notice = page.locator('.notice.notice-error[role=alert]');
  await notice.waitFor({ timeout: 3000 });
  const shownAt = Date.now();
  const msg = await notice.innerText();
  assert.ok(msg.startsWith(FR.errorPrefix) && msg.length > FR.errorPrefix.length, `error notice text: ${msg}`);
  await s.screenshot('error');
  await page.waitForTimeout(3500 - (Date.now() - shownAt));
  assert.ok(await notice.isVisible(), 'an error stays longer than an ordinary notice');
  await notice.waitFor({ state: 'detached', timeout: 5000 });
  assert.ok(Date.now() - shownAt >= 6500, 'an error stays about 7 s');
  assert.ok(await page.locator('.sidebar').isVisible(), 'the page is not blank after failures');
  assert.equal(await text(page, '.main h1'), FR.dashboard);
}

async function noConsoleErrors(s) {
  const allowed = (e) =>
    (s.seen.allowed ?? []).some(
      (a) =>
        a.phase === e.phase && a.statuses.some((st) => e.text.includes(`the server responded with a status of ${st}`)),
    );
  const before = s.seen.errors.filter(
    (e) => e.phase !== 'server stopped' && !(e.phase === GONE_PHASE && / 404 /.test(e.text)) && !allowed(e),
  );
  assert.deepEqual(
    before.map((e) => `[${e.phase}] ${e.text}`),
    [],
    'console errors while the server ran',
  );
}

export const CHECKS = [
  ['the page loads with no console error', load],
  ['the language switches live and persists across a reload', language],
  ['the theme switches and persists across a reload', theme],
  ['without a stored choice, language and theme follow the browser and the system', systemDefaults],
  ['the sidebar collapse is kept across a reload', sidebar],
  ['"studio:nav" events, Escape and Ctrl+comma', shellEvents],
  ['a hidden page makes no polling requests', hiddenPage],
  ["the editor link opens the editor's site through the studio", editorLink],
  ['a project page whose project is gone says so and returns to the projects list', projectGone],
  ['the jobs badge shows the number of active jobs', jobsBadge],
  ...SCREEN_CHECKS,
  ...WORKSPACE_CHECKS,
  ...EDITING_CHECKS,
  ...HISTORY_CHECKS,
  ...COSTS_CHECKS,
  ...HOSTS_CHECKS,
  ['a failing request shows the error notification', failingRequest],
  ['no console error in the whole session', noConsoleErrors],
];

export const screenshotPath = (dir, name) => join(dir, `web-e2e-${name}.png`);
