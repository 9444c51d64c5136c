// The studio's screens in a real Chromium against the real studio: projects, jobs, downloads,
// Models and tools, Settings, the dashboard's services and the About box. Each check throws on
// failure; the session is the one of run.mjs.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, realpathSync, truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { call, freePort } from './studio.mjs';
import { clippedSelects, shellNav, text, waitFor } from './page.mjs';

const enc = encodeURIComponent;
// French formats put a narrow no-break space before "%" and inside numbers.
const plain = (t) => t.replace(/[\u00a0\u202f]/g, ' ');
const FR = {
  none: 'Aucun résultat.',
  jobsEmpty: 'Aucune tâche.',
  saved: 'Enregistré.',
  keySet: 'Enregistrée',
  keyMissing: 'Absente',
};

async function api(s, method, path, body) {
  const r = await call(s.studio.url, method, path, body);
  if (r.json === undefined)
    throw new Error(`${method} ${path} answered ${r.status} without JSON: ${r.text.slice(0, 120)}`);
  return r;
}

/** Whether the build under test has this route; a GET of a missing one returns the interface page. */
async function hasRoute(s, method, path, body) {
  const r = await call(s.studio.url, method, path, body);
  return !(r.status === 405 || (method === 'GET' && r.json === undefined));
}

async function waitJob(s, id, done = (j) => j.status !== 'queued' && j.status !== 'running', timeout = 15000) {
  return waitFor(
    `job ${id}`,
    async () => {
      const j = (await api(s, 'GET', `/api/jobs/${enc(id)}`)).json;
      return done(j) ? j : { ok: false, got: `${j.status} ${j.error ?? ''}` };
    },
    { timeout, every: 200 },
  );
}

/** The one download listed (of `engine`, when named), once it is at `attempt` with `status`. */
async function waitDownload(s, what, { engine, attempt, status, timeout = 5000 }) {
  return waitFor(
    what,
    async () => {
      const items = (await api(s, 'GET', '/api/downloads')).json.items.filter((j) => !engine || j.engine === engine);
      return items.length === 1 && items[0].attempt === attempt && items[0].status === status
        ? items[0]
        : { ok: false, got: JSON.stringify(items.map((j) => [j.attempt, j.status])) };
    },
    { timeout },
  );
}

const visibleRows = (page, sel) =>
  page.locator(sel).evaluateAll((els) => els.map((e) => e.getAttribute('data-job') ?? e.getAttribute('data-card')));

async function openSheet(s, name) {
  await shellNav(s.page, name);
  await s.page.locator(`[data-overlay=${name}]`).waitFor();
}

async function closeSheet(s, name) {
  await s.page.keyboard.press('Escape');
  await s.page.locator(`[data-overlay=${name}]`).waitFor({ state: 'detached' });
}

// Create an espace and a project inside it from the dialog; each lands on its new page.
async function createFromDialog(s) {
  const { page } = s;
  await s.fresh();
  await page.click('[data-nav=projects]');
  await page.click('[data-action=new-space]');
  const dialog = page.locator('[data-overlay=create]');
  const create = dialog.locator('[data-action=create]');
  assert.equal(await dialog.locator('select').count(), 0, 'an espace has no parent or template');
  assert.ok(
    await dialog.locator('input[name=name]').evaluate((el) => el === document.activeElement),
    'the name is focused',
  );
  for (const [typed, enabled] of [
    ['A', false],
    [' A ', false],
    ['Au', true],
    ['   ', false],
  ]) {
    await dialog.locator('input[name=name]').fill(typed);
    assert.equal(await create.isEnabled(), enabled, `create enabled for ${JSON.stringify(typed)}`);
  }
  await dialog.locator('input[name=name]').fill('Maison Aurore');
  await dialog.locator('textarea[name=description]').fill('Luminaires artisanaux');
  await create.click();
  await dialog.waitFor({ state: 'detached' });
  await waitFor('the espace page', async () => (await text(page, '.main h1')) === 'Maison Aurore');
  const espaceId = await page.locator('.main [data-page=project]').getAttribute('data-project');
  const espace = (await api(s, 'GET', `/api/projects/${enc(espaceId)}`)).json;
  assert.equal(espace.kind, 'espace');
  assert.equal(espace.description, 'Luminaires artisanaux');
  await page.locator(`[data-space="${espaceId}"]`).waitFor({ timeout: 2000 }); // at once, not at the next poll

  await page.click('[data-nav=projects]');
  await page.click('[data-action=new-project]');
  const parent = dialog.locator('select[name=parent]');
  await waitFor('the espace among the parents', async () =>
    (await parent.locator('option').allInnerTexts()).includes('Maison Aurore'),
  );
  assert.equal(await parent.inputValue(), '', 'no parent preselected');
  assert.equal(await dialog.locator('select[name=template]').inputValue(), 'publicite');
  await dialog.locator('input[name=name]').fill('Printemps 2027');
  await parent.selectOption(espaceId);
  await dialog.locator('select[name=template]').selectOption('serie');
  await create.click();
  await waitFor('the project page', async () => (await text(page, '.main h1')) === 'Printemps 2027');
  const id = await page.locator('.main [data-page=project]').getAttribute('data-project');
  const made = (await api(s, 'GET', `/api/projects/${enc(id)}`)).json;
  assert.deepEqual([made.kind, made.parent, made.template], ['projet', espaceId, 'serie']);

  // The list shows the espace at the top level with its one project counted, not the project.
  await page.click('[data-nav=projects]');
  const card = page.locator(`[data-card="${espaceId}"]`);
  await card.waitFor();
  assert.equal(await page.locator(`[data-card="${id}"]`).count(), 0, 'a project of an espace is not at the top level');
  assert.match(await card.innerText(), /\b1 projet\b/, 'one project, in the singular');
  s.made = { espaceId, projectId: id };
}

// Search, paging and the empty result.
async function searchAndPages(s) {
  const { page } = s;
  for (let i = 1; i <= 26; i++) {
    const r = await api(s, 'POST', '/api/projects', {
      name: `Série ${String(i).padStart(2, '0')}`,
      description: 'lot',
      kind: 'projet',
      parent: '',
      template: 'serie',
    });
    assert.equal(r.status, 201, r.text);
  }
  const total = (await api(s, 'GET', '/api/projects/page?top=1&limit=1')).json.total;
  assert.ok(total > 24, `enough projects for two pages: ${total}`);
  await s.fresh();
  await page.click('[data-nav=projects]');
  const range = page.locator('.pager-range');
  await waitFor(
    'the pager',
    async () => (await range.count()) === 1 && (await range.innerText()) === `1–24 sur ${total}`,
  );
  assert.equal(await page.locator('.card-grid [data-card]').count(), 24);
  assert.equal(await page.locator('.pager [data-action=prev]').isDisabled(), true);
  await page.click('.pager [data-action=next]');
  await waitFor('the second page', async () => {
    const got = `${await range.innerText()} with ${await page.locator('.card-grid [data-card]').count()} cards`;
    return got === `25–${total} sur ${total} with ${total - 24} cards` || { ok: false, got };
  });
  assert.equal(await page.locator('.pager [data-action=next]').isDisabled(), true);

  // A new search starts from the first page again.
  await page.fill('input[name=q]', 'série');
  await waitFor(
    '26 matches from the first page',
    async () => (await range.count()) === 1 && (await range.innerText()) === '1–24 sur 26',
  );
  await page.fill('input[name=q]', 'AURORE');
  await waitFor(
    'one match',
    async () => (await page.locator('.card-grid [data-card]').count()) === 1 && (await range.count()) === 0,
  );
  assert.equal(await page.locator('.card-grid [data-card]').getAttribute('data-card'), s.made.espaceId);
  await page.fill('input[name=q]', 'zzz-rien');
  const empty = page.locator('[data-role=empty]');
  await empty.waitFor();
  assert.equal(await empty.innerText(), FR.none, 'a search that finds nothing is not the first-run text');
  assert.equal(await page.locator('.card-grid [data-card]').count(), 0);
  await page.fill('input[name=q]', '');
  await waitFor('the whole list again', async () => (await page.locator('.card-grid [data-card]').count()) === 24);
}

// rclone fails at once for its stand-in brew: attempts 1 to 4 offer retry only, the fifth also
// dismiss, which takes the download off the panel (and the panel away with it).
async function failedDownload(s) {
  const { page } = s;
  await s.fresh();
  assert.equal(await page.locator('.sidebar .downloads').count(), 0, 'no download, no panel');
  s.home.failTool('brew');
  try {
    let job = (await api(s, 'POST', '/api/components/rclone/install')).json;
    job = await waitJob(s, job.id);
    assert.equal(job.status, 'failed', `first attempt: ${job.status} ${job.error ?? ''}`);
    for (let attempt = 2; attempt <= 4; attempt++) {
      job = (await api(s, 'POST', `/api/downloads/${enc(job.id)}/retry`)).json;
      job = await waitJob(s, job.id);
      assert.deepEqual([job.status, job.attempt], ['failed', attempt]);
    }
    const item = () => page.locator(`.downloads [data-download="${job.id}"]`);
    // The panel polls every 2 s: it may still show the attempt as it was a moment ago.
    await waitFor(
      'the fourth attempt failed in the panel',
      async () => (await item().count()) === 1 && (await item().locator('.dl-state').innerText()) === 'Échec (essai 4)',
      { timeout: 6000 },
    );
    assert.equal(await page.locator('.downloads [data-download]').count(), 1, 'earlier attempts leave the panel');
    assert.equal(
      await item().locator('.dl-name').innerText(),
      'rclone (sauvegarde : Google Drive, OneDrive, S3, WebDAV…)',
    );
    assert.deepEqual(
      await item()
        .locator('[data-action]')
        .evaluateAll((b) => b.map((x) => x.dataset.action)),
      ['log', 'retry'],
    );

    await item().locator('[data-action=log]').click();
    const log = page.locator('[data-overlay=log]');
    await waitFor('the log text', async () => /brew: stand-in failure/.test(await log.locator('pre').innerText()));
    assert.equal(await log.locator('h2').innerText(), job.title);
    await page.keyboard.press('Escape');

    await item().locator('[data-action=retry]').click();
    const fifth = await waitDownload(s, 'the fifth attempt', { attempt: 5, status: 'failed', timeout: 10000 });
    const last = page.locator(`.downloads [data-download="${fifth.id}"]`);
    await waitFor(
      'retry and dismiss',
      async () =>
        (await last.count()) === 1 &&
        (await last.locator('.dl-state').innerText()) === 'Échec (essai 5)' &&
        JSON.stringify(await last.locator('[data-action]').evaluateAll((b) => b.map((x) => x.dataset.action))) ===
          '["log","retry","dismiss"]',
      { timeout: 6000 },
    );
    await s.screenshot('downloads-failed');
    await last.locator('[data-action=dismiss]').click();
    await page.locator('.sidebar .downloads').waitFor({ state: 'detached', timeout: 4000 });
    const dismissed = (await api(s, 'GET', `/api/jobs/${enc(fifth.id)}`)).json;
    assert.equal(dismissed.hidden, true, 'dismissed on the server');
  } finally {
    s.home.failTool('brew', false);
  }
}

// One click installs once: the button is disabled while the install job is active, also after the
// overlay is opened again. The install's real progress shows in the panel, rounded to 5 % for the bar.
async function installOnce(s) {
  const { page } = s;
  await s.fresh();
  await openSheet(s, 'models');
  const row = page.locator('[data-overlay=models] [data-component=llm-env]');
  const button = row.locator('[data-action=install]');
  await button.waitFor();
  assert.match(await button.innerText(), /^Installer \(600 Mo\)$/);
  await button.click();
  await waitFor(
    'the button disabled as installing',
    async () => (await button.isDisabled()) && (await button.innerText()) === 'Installation…',
  );
  await button.click({ force: true }).catch(() => {});
  await page.locator('[data-overlay=models] [data-section=installs] [data-job]').first().waitFor();
  await closeSheet(s, 'models');
  await openSheet(s, 'models');
  await waitFor(
    'still disabled after reopening',
    async () => (await button.isDisabled()) && (await button.innerText()) === 'Installation…',
  );
  const active = (await api(s, 'GET', '/api/jobs/page?type=install&status=active&limit=50')).json.items.filter(
    (j) => j.engine === 'llm-env',
  );
  assert.equal(active.length, 1, 'one install job for the component');
  await s.screenshot('models-installing');
  await closeSheet(s, 'models');

  // 43.7 % of the expected 0.6 GB appears under the watched folder (a sparse file: no disk used).
  const dir = join(s.home.models, 'llm-env');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'weights.bin'), '');
  truncateSync(join(dir, 'weights.bin'), 262_200_000);
  const item = page.locator(`.downloads [data-download="${active[0].id}"]`);
  await waitFor(
    '43 % in the panel',
    async () => (await item.count()) === 1 && plain(await item.locator('.dl-state').innerText()) === '43 %',
    { timeout: 8000 },
  );
  assert.equal(await item.locator('.dl-bar').getAttribute('data-bar'), '45');
  assert.equal(await item.locator('.dl-fill').evaluate((el) => el.style.width), '45%');

  // Pause, then resume as a new attempt.
  await item.locator('[data-action=pause]').click();
  await waitFor('paused', async () => (await item.locator('.dl-state').innerText()) === 'En pause');
  await item.locator('[data-action=resume]').click();
  const resumed = await waitDownload(s, 'the second attempt', { engine: 'llm-env', attempt: 2, status: 'running' });
  s.running = resumed;
  s.screenshotJobs = true;
}

// The jobs page filters by status, type and text, pages of 20, and cancels the running install.
async function jobsPage(s) {
  const { page } = s;
  await s.fresh();
  await page.click('[data-nav=jobs]');
  const rows = '.main [data-page=jobs] [data-job]';
  const all = (await api(s, 'GET', '/api/jobs/page?limit=100')).json;
  await waitFor('every job listed', async () => (await page.locator(rows).count()) === Math.min(20, all.total));

  await page.selectOption('select[name=status]', 'failed');
  const failed = (await api(s, 'GET', '/api/jobs/page?status=failed&limit=100')).json;
  assert.ok(failed.total >= 5, 'the rclone attempts failed');
  await waitFor('only failed jobs', async () => {
    const st = await page.locator(rows).evaluateAll((els) => els.map((e) => e.dataset.status));
    return (st.length === failed.total && st.every((x) => x === 'failed')) || { ok: false, got: st.join(',') };
  });
  assert.match(
    await page.locator(`${rows} .job-note`).first().innerText(),
    /^Erreur : /,
    'a failed job shows its error as a sentence',
  );

  await page.selectOption('select[name=type]', 'render');
  await page.locator('[data-page=jobs] [data-role=empty]').waitFor();
  assert.equal(await text(page, '[data-page=jobs] [data-role=empty]'), FR.jobsEmpty);

  await page.selectOption('select[name=type]', 'install');
  await page.selectOption('select[name=status]', 'active');
  await page.fill('[data-page=jobs] input[name=q]', 'MLX-LM');
  const row = page.locator(`${rows}[data-job="${s.running.id}"]`);
  await waitFor(
    'the running install alone',
    async () => JSON.stringify(await visibleRows(page, rows)) === JSON.stringify([s.running.id]),
  );
  await row.locator('[data-action=log]').click();
  await page.locator('[data-overlay=log] h2').waitFor();
  assert.equal(await text(page, '[data-overlay=log] h2'), s.running.title);
  await page.keyboard.press('Escape');
  await row.locator('[data-action=cancel]').click();
  await page.locator('[data-page=jobs] [data-role=empty]').waitFor({ timeout: 5000 });
  assert.equal((await api(s, 'GET', `/api/jobs/${enc(s.running.id)}`)).json.status, 'cancelled');
  await page.selectOption('select[name=status]', '');
  await waitFor(
    'listed as cancelled',
    async () => (await row.count()) === 1 && (await row.getAttribute('data-status')) === 'cancelled',
  );
  assert.equal(await row.locator('[data-tag=status]').innerText(), 'Annulé');
  assert.equal(await row.locator('[data-action=cancel]').count(), 0, 'no cancel on a finished job');

  // 20 to a page.
  await page.fill('[data-page=jobs] input[name=q]', '');
  await page.selectOption('select[name=type]', '');
  const total = (await api(s, 'GET', '/api/jobs/page?limit=1')).json.total;
  if (total <= 20) {
    for (let i = 0; i < 21 - total; i++) {
      const j = (await api(s, 'POST', '/api/components/orchestrator/install')).json;
      await api(s, 'POST', `/api/jobs/${enc(j.id)}/cancel`);
    }
  }
  const now = (await api(s, 'GET', '/api/jobs/page?limit=1')).json.total;
  await waitFor(
    'a second page',
    async () =>
      (await page.locator('[data-page=jobs] .pager-range').count()) === 1 &&
      (await text(page, '[data-page=jobs] .pager-range')) === `1–20 sur ${now}`,
  );
  await page.click('[data-page=jobs] .pager [data-action=next]');
  await waitFor('the rest', async () => (await page.locator(rows).count()) === now - 20);
}

// The language chosen in the settings form switches the interface at once; saving stores it.
async function settingsLanguage(s) {
  const { page } = s;
  await s.fresh();
  await openSheet(s, 'settings');
  const sheet = page.locator('[data-overlay=settings]');
  await sheet.locator('select[name=language]').waitFor();
  await sheet.locator('select[name=language]').selectOption('en');
  await waitFor('English texts', async () => (await sheet.locator('.sheet-head h2').innerText()) === 'Settings');
  assert.equal(await text(page, '.brand-tagline'), 'AI video studio');
  assert.equal(await text(page, '[data-overlay=settings] [data-section=general] h2'), 'General');
  assert.equal((await api(s, 'GET', '/api/settings')).json.settings.language, 'fr', 'nothing saved yet');
  await sheet.locator('[data-action=save-settings]').click();
  // Chosen again at once, while the first save may still be on its way: the reply must not undo it.
  await sheet.locator('select[name=language]').selectOption('fr');
  await waitFor('saved', async () => (await api(s, 'GET', '/api/settings')).json.settings.language === 'en');
  await waitFor('French again', async () => (await sheet.locator('.sheet-head h2').innerText()) === 'Réglages');
  await sheet.locator('[data-action=save-settings]').click();
  await waitFor('saved in French', async () => (await api(s, 'GET', '/api/settings')).json.settings.language === 'fr');
  await closeSheet(s, 'settings');
}

// The render memory is saved within its bounds; outside them the form says why and sends nothing.
async function renderMemory(s) {
  const { page } = s;
  await s.fresh();
  await openSheet(s, 'settings');
  const sheet = page.locator('[data-overlay=settings]');
  const input = sheet.locator('input[name=renderMemoryMb]');
  await input.waitFor();
  assert.equal(await input.inputValue(), '1024');
  await input.fill('100');
  const refused = 'La mémoire des rendus se règle de 256 à 1048576 Mio.';
  await waitFor(
    'the reason under the field',
    async () => (await text(page, '[data-error=renderMemoryMb]')) === refused,
  );
  await sheet.locator('[data-action=save-settings]').click();
  await page.locator('.notice.notice-error').waitFor();
  assert.equal(await text(page, '.notice.notice-error'), refused);
  assert.equal((await api(s, 'GET', '/api/settings')).json.settings.renderMemoryMb, 1024, 'nothing sent');
  await input.fill('4096');
  assert.equal(await page.locator('[data-error=renderMemoryMb]').count(), 0);
  await sheet.locator('[data-action=save-settings]').click();
  await waitFor('saved', async () => (await api(s, 'GET', '/api/settings')).json.settings.renderMemoryMb === 4096);
  // The server holds the same bounds for whoever else writes the settings.
  const settings = (await api(s, 'GET', '/api/settings')).json.settings;
  const put = await api(s, 'PUT', '/api/settings', { ...settings, renderMemoryMb: 2_000_000 });
  assert.equal(put.status, 400);
  assert.equal(put.json.error.message, 'RENDER_MEMORY_OUT_OF_RANGE:256:1048576');
  await closeSheet(s, 'settings');
}

// A key saved is reported as stored; its value is never shown or sent back.
async function secretKey(s) {
  const { page } = s;
  const secret = 'sk-e2e-7f3a91c2d4';
  await s.fresh();
  await openSheet(s, 'settings');
  const field = page.locator('[data-overlay=settings] [data-secret=openai]');
  await field.waitFor();
  assert.equal(await field.locator('[data-tag=key]').innerText(), FR.keyMissing);
  // Something typed elsewhere in the form, not yet saved, must survive the key's own save.
  await page.fill('[data-overlay=settings] input[name=elevenVoiceId]', 'voix-non-enregistree');
  await field.locator('input[type=password]').fill(secret);
  await field.locator('[data-action=save-key]').click();
  await waitFor('stored', async () => (await field.locator('[data-tag=key]').innerText()) === FR.keySet);
  assert.equal(await field.locator('input').inputValue(), '', 'the input is cleared');
  assert.equal(await page.inputValue('[data-overlay=settings] input[name=elevenVoiceId]'), 'voix-non-enregistree');
  const reply = await api(s, 'GET', '/api/settings');
  assert.equal(reply.json.secrets.openai, true);
  assert.ok(!reply.text.includes(secret), 'the settings reply does not carry the value');
  await closeSheet(s, 'settings');
  await openSheet(s, 'settings');
  await waitFor(
    'stored after reopening',
    async () => (await field.locator('[data-tag=key]').innerText()) === FR.keySet,
  );
  const shown = await page.evaluate(
    () => document.documentElement.outerHTML + [...document.querySelectorAll('input')].map((i) => i.value).join('|'),
  );
  assert.ok(!shown.includes(secret), 'the value appears nowhere on the page');
  assert.equal(await field.locator('input').getAttribute('type'), 'password');
  await closeSheet(s, 'settings');
}

// A page afresh with the Settings sheet open, and the card of a backup target added in it.
async function newTargetCard(s) {
  await s.fresh();
  await openSheet(s, 'settings');
  const sheet = s.page.locator('[data-overlay=settings]');
  await sheet.locator('[data-action=backup-add]').click();
  const card = sheet.locator('[data-target]').last();
  return { sheet, card, id: await card.getAttribute('data-target') };
}

// A backup target added in the form and saved comes back the same, in the form and on the server.
async function backupTarget(s) {
  const { sheet, card, id } = await newTargetCard(s);
  assert.match(id, /^[a-z0-9]{8}$/);
  assert.equal(await card.locator('select[name=target-type]').inputValue(), 's3');
  assert.equal(await card.locator('[data-secret]').getAttribute('data-secret'), `backup-${id}`);
  assert.equal(await card.locator('input[name=target-path]').getAttribute('placeholder'), 'vellumo');
  await card.locator('select[name=target-type]').selectOption('remote');
  assert.equal(await card.locator('[data-secret]').count(), 0, 'a remote of the user has no key here');
  await card.locator('input[name=target-name]').fill('Archives locales');
  await card.locator('input[name=target-remote]').fill('e2earchive');
  await card.locator('input[name=target-path]').fill('sauvegardes');
  await sheet.locator('[data-action=save-settings]').click();
  await waitFor('saved', async () => (await api(s, 'GET', '/api/settings')).json.settings.backups?.length === 1, {
    timeout: 3000,
  });
  const stored = (await api(s, 'GET', '/api/settings')).json.settings.backups;
  assert.deepEqual(stored, [
    { id, name: 'Archives locales', type: 'remote', path: 'sauvegardes', remote: 'e2earchive' },
  ]);
  await closeSheet(s, 'settings');
  await s.fresh();
  await openSheet(s, 'settings');
  const again = sheet.locator(`[data-target="${id}"]`);
  await again.waitFor();
  assert.deepEqual(
    [
      await again.locator('input[name=target-name]').inputValue(),
      await again.locator('select[name=target-type]').inputValue(),
      await again.locator('input[name=target-remote]').inputValue(),
      await again.locator('input[name=target-path]').inputValue(),
    ],
    ['Archives locales', 'remote', 'e2earchive', 'sauvegardes'],
  );
  await s.screenshot('settings-backups');
  await closeSheet(s, 'settings');
  s.target = { id, name: 'Archives locales' };
}

// The restore list of the target above lists the project folders of the remote (a real rclone over
// a local folder) and restores one as a job.
async function restoreList(s) {
  const { page } = s;
  const remote = join(s.home.remote, 'sauvegardes');
  const root = (await api(s, 'GET', '/api/settings')).json.settings.projectsRoot;
  const source = join(root, s.made.projectId);
  for (const d of ['archive-2026', 'My Film', '.trash']) mkdirSync(join(remote, d), { recursive: true });
  writeFileSync(join(remote, 'archive-2026', 'projet.json'), readFileSync(join(source, 'projet.json')));
  await s.fresh();
  await page.click('[data-nav=projects]');
  const select = page.locator('[data-page=projects] select[data-role=restore]');
  await select.waitFor();
  await select.selectOption(s.target.id);
  const dialog = page.locator('[data-overlay=restore]');
  await dialog.waitFor();
  assert.equal(await dialog.locator('h2').innerText(), `Projets sauvegardés · ${s.target.name}`);
  if (!(await hasRoute(s, 'GET', `/api/backups/${s.target.id}/projects`))) {
    // Until the backup endpoints exist the list says so instead of staying empty.
    await dialog.locator('[data-error=restore]').waitFor();
    assert.match(
      await dialog.locator('[data-error=restore]').innerText(),
      /^Erreur : BAD_REPLY: GET \/api\/backups\/[a-z0-9]+\/projects/,
    );
    await page.keyboard.press('Escape');
    s.pending.push('GET /api/backups/{id}/projects: the restore list shows the error until it lands');
    return;
  }
  await waitFor(
    'the remote projects',
    async () =>
      JSON.stringify(await dialog.locator('[data-remote]').evaluateAll((e) => e.map((x) => x.dataset.remote))) ===
      '["archive-2026"]',
  );
  await s.screenshot('restore-list');
  await dialog.locator('[data-remote=archive-2026] [data-action=restore]').click();
  await page.locator('.notice').waitFor();
  assert.equal(await text(page, '.notice'), 'En attente');
  const job = await waitFor(
    'the restore job',
    async () => {
      const j = (await api(s, 'GET', '/api/jobs/page?type=restore&limit=1')).json.items[0];
      return j && j.status === 'done' ? j : { ok: false, got: j ? `${j.status} ${j.error ?? ''}` : 'none' };
    },
    { timeout: 15000 },
  );
  assert.ok(existsSync(join(root, job.outputs[0], 'projet.json')), 'the restored folder is a project');
  await page.keyboard.press('Escape');
}

// An OAuth target is connected from its card: the form is saved, the connection job followed, and
// the card then says it is connected.
async function connectTarget(s) {
  const { page } = s;
  const { card, id } = await newTargetCard(s);
  await card.locator('select[name=target-type]').selectOption('drive');
  await card.locator('input[name=target-name]').fill('Drive équipe');
  assert.equal(await card.locator('[data-tag=connected]').innerText(), 'Non connecté');
  const routed = await hasRoute(s, 'POST', `/api/backups/${id}/connect`);
  if (!routed) s.allowHttpErrors(405);
  await card.locator('[data-action=connect]').click();
  if (!routed) {
    await page.locator('.notice.notice-error').waitFor();
    assert.equal(await text(page, '.notice.notice-error'), 'Erreur : Method Not Allowed');
    s.pending.push('POST /api/backups/{id}/connect: the connect button shows the error until it lands');
  } else {
    await waitFor('connected', async () => (await card.locator('[data-tag=connected]').innerText()) === 'Connecté', {
      timeout: 10000,
    });
    const log = readFileSync(s.home.log, 'utf8');
    assert.match(log, new RegExp(`^rclone config create studio${id} drive$`, 'm'));
  }
  const stored = (await api(s, 'GET', '/api/settings')).json.settings.backups.find((b) => b.id === id);
  assert.deepEqual(
    stored,
    { id, name: 'Drive équipe', type: 'drive', ...(routed ? { connected: true } : {}) },
    'saved before connecting',
  );
  // Another type drops the connection in the form.
  await card.locator('select[name=target-type]').selectOption('onedrive');
  assert.equal(await card.locator('[data-tag=connected]').innerText(), 'Non connecté');
  await closeSheet(s, 'settings');
}

// Model defaults are saved at once, over the whole record (the backup target stays).
async function modelDefaults(s) {
  const { page } = s;
  await s.fresh();
  await openSheet(s, 'models');
  const video = page.locator('[data-overlay=models] select[name=default-video]');
  await waitFor('defaults loaded', async () => (await video.inputValue()) === 'wan5b');
  assert.deepEqual(await video.locator('option').evaluateAll((o) => o.map((x) => x.value)), [
    'wan5b',
    'wan-a14b',
    'replicate',
  ]);
  await video.selectOption('wan-a14b');
  await waitFor(
    'the saved notice',
    async () => (await page.locator('.notice').count()) === 1 && (await text(page, '.notice')) === FR.saved,
  );
  const st = (await api(s, 'GET', '/api/settings')).json.settings;
  assert.equal(st.defaults.video, 'wan-a14b');
  assert.equal(st.defaults.image, 'qwen-edit');
  assert.equal(st.backups?.length, 2, 'the rest of the settings is kept');
  assert.match(
    await text(page, '[data-overlay=models] .intro p'),
    new RegExp(`^Détectés dans ${s.home.models.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\.`),
  );
  await closeSheet(s, 'models');
}

// Start and stop the ComfyUI stand-in from the dashboard; "free" shows the list it returns.
async function services(s) {
  const { page } = s;
  const settings = (await api(s, 'GET', '/api/settings')).json.settings;
  const port = await freePort();
  assert.equal((await api(s, 'PUT', '/api/settings', { ...settings, comfyPort: port })).status, 200);
  await s.fresh();
  const row = page.locator('[data-section=services] [data-service=comfyui]');
  await row.waitFor();
  assert.equal(await row.getAttribute('data-state'), 'stopped');
  assert.match(await row.innerText(), /Arrêté/);
  await row.locator('[data-action=start]').click();
  await waitFor(
    'running with a PID',
    async () => (await row.getAttribute('data-state')) === 'running' && / · PID \d+/.test(await row.innerText()),
    { timeout: 15000 },
  );
  const record = join(s.home.models, 'comfyui', 'requests.jsonl');
  const start = readFileSync(record, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l))
    .find((e) => e.kind === 'start');
  assert.ok(start.argv.includes(String(port)), `started on the configured port: ${start.argv.join(' ')}`);
  await s.screenshot('services-running');
  await row.locator('[data-action=stop]').click();
  await waitFor('stopped', async () => (await row.getAttribute('data-state')) === 'stopped', { timeout: 15000 });
  await page.click('[data-section=services] [data-action=free]');
  await waitFor('the list after free', async () => (await row.getAttribute('data-state')) === 'stopped');
}

// The dashboard's system line, the Settings' MCP command and the About version come from
// GET /api/system; until it exists each shows the error rather than made-up figures.
async function systemFacts(s) {
  const { page } = s;
  await s.fresh();
  if (!(await hasRoute(s, 'GET', '/api/system'))) {
    await page.locator('[data-error=system]').waitFor();
    assert.match(await text(page, '[data-error=system]'), /^Erreur : BAD_REPLY: GET \/api\/system/);
    s.pending.push('GET /api/system: the dashboard figures, the MCP command and the version wait for it');
    return;
  }
  const sys = (await api(s, 'GET', '/api/system')).json;
  await waitFor(
    'the system line',
    async () =>
      (await text(page, '[data-role=system-line]')) ===
      `${sys.stats.chip || '—'} · ${sys.stats.cpuCores} CPU · ${sys.stats.gpuCores} GPU`,
  );
  assert.equal(await page.locator('[data-role=ffmpeg-missing]').count(), sys.ffmpeg ? 0 : 1);
  for (const name of ['cpu', 'gpu', 'memory', 'disk'])
    assert.notEqual(await text(page, `[data-stat=${name}] .stat-value`), '—', name);
  assert.match(plain(await text(page, '[data-stat=memory] .stat-value')), /^[\d,]+ \/ [\d ]+ Go$/);
  await openSheet(s, 'settings');
  const exe = realpathSync(s.bin);
  await waitFor(
    'the MCP command',
    async () => (await text(page, '[data-role=mcp-command]')) === `claude mcp add orvalis -- "${exe}" -mcp`,
  );
  await closeSheet(s, 'settings');
  await shellNav(page, 'about');
  await waitFor('the version', async () => (await text(page, '[data-role=version]')) === `Version ${sys.version}`);
  await page.keyboard.press('Escape');
}

// The three About links go through the studio, which hands them to the system's opener.
async function aboutLinks(s) {
  const { page } = s;
  await s.fresh();
  await shellNav(page, 'about');
  const box = page.locator('[data-overlay=about]');
  await box.waitFor();
  const log = () => (existsSync(s.home.log) ? readFileSync(s.home.log, 'utf8') : '');
  for (const name of ['editor', 'studio', 'mail']) {
    const href = await box.locator(`[data-link=${name}]`).getAttribute('href');
    await box.locator(`[data-link=${name}]`).click();
    await waitFor(`the opener for ${href}`, async () => log().split('\n').includes(`xdg-open ${href}`));
  }
  await page.keyboard.press('Escape');
}

const SIZES = [
  [1280, 800],
  [1920, 1080],
];

// Every screen in both themes at both sizes, kept as test artefacts.
async function screenshots(s) {
  s.home.holdTools();
  const job = (await api(s, 'POST', '/api/components/voice-local/install')).json;
  const clipped = [];
  try {
    // French at both sizes; English, whose labels run differently, at the smaller one.
    const runs = [
      ...SIZES.flatMap(([w, h]) => ['dark', 'light'].map((t) => ['fr', t, w, h])),
      ...['dark', 'light'].map((t) => ['en', t, ...SIZES[0]]),
    ];
    for (const [lang, theme, width, height] of runs) {
      const ctx = await s.browser.newContext({
        locale: lang === 'fr' ? 'fr-FR' : 'en-GB',
        colorScheme: theme,
        viewport: { width, height },
      });
      try {
        const page = await ctx.newPage();
        const shot = async (name) => {
          await page.waitForTimeout(300);
          const taken = `${name}-${lang === 'fr' ? '' : 'en-'}${theme}-${width}x${height}`;
          await s.screenshot(taken, { page });
          clipped.push(...(await clippedSelects(page)).map((c) => `${taken}: ${c}`));
        };
        await page.goto(s.studio.url);
        await page.locator(`.downloads [data-download="${job.id}"]`).waitFor({ timeout: 4000 });
        await page.locator('[data-section=services] [data-service]').first().waitFor();
        await page.locator('[data-stat=disk] .stat-value').filter({ hasText: /\d/ }).waitFor();
        // Sizes are written in the units of the page's language.
        const unit = lang === 'fr' ? /^[\d ,.]+ Go$/ : /^[\d ,.]+ GB$/;
        for (const stat of ['memory', 'disk']) {
          const value = await page.locator(`[data-stat=${stat}] .stat-value`).innerText();
          assert.match(value.replace(/\s/g, ' ').replace(/^.* \/ /, ''), unit, `${stat} in ${lang}: ${value}`);
        }
        await shot('dashboard');
        await page.click('[data-nav=projects]');
        await page.locator('.card-grid [data-card]').first().waitFor();
        await shot('projects');
        await page.click('[data-action=new-project]');
        await shot('create-project');
        await page.keyboard.press('Escape');
        await page.click('[data-nav=jobs]');
        await page.locator('[data-page=jobs] [data-job]').first().waitFor();
        await shot('jobs');
        await page.locator('[data-page=jobs] [data-job] [data-action=log]').first().click();
        await shot('job-log');
        await page.keyboard.press('Escape');
        await shellNav(page, 'models');
        await page.locator('[data-overlay=models] [data-component]').first().waitFor();
        await shot('models');
        await page.keyboard.press('Escape');
        await shellNav(page, 'settings');
        await page.locator('[data-overlay=settings] [data-section=general]').waitFor();
        await shot('settings');
        await page.locator('[data-overlay=settings] .sheet-body').evaluate((el) => el.scrollTo(0, el.scrollHeight));
        await shot('settings-end');
        await page.keyboard.press('Escape');
        await shellNav(page, 'about');
        await shot('about');
        await page.keyboard.press('Escape');
        await page.click('[data-action=collapse]');
        await shot('sidebar-reduced');
        await page.click('[data-action=collapse]');
      } finally {
        await ctx.close();
      }
    }
    assert.deepEqual(clipped, [], 'selects whose text is cut short');
  } finally {
    await api(s, 'POST', `/api/jobs/${enc(job.id)}/cancel`);
  }
}

export const SCREEN_CHECKS = [
  ['an espace and a project are created from the dialog and open their page', createFromDialog],
  ['the projects list searches, pages by 24 and says when nothing matches', searchAndPages],
  ['a download that failed five times offers retry and dismiss; dismissed, the panel goes', failedDownload],
  ['a component cannot be installed twice; its progress shows in the downloads panel', installOnce],
  ['the jobs page filters by status, type and text, pages by 20 and cancels a job', jobsPage],
  ['the settings language switches the texts before saving', settingsLanguage],
  ['the render memory is saved within its bounds and refused outside them', renderMemory],
  ['a key saved shows as stored and is never echoed', secretKey],
  ['a backup target added and saved round-trips', backupTarget],
  ['the restore list of a target lists and restores its projects', restoreList],
  ['an OAuth target connects from its card', connectTarget],
  ['a default engine is saved at once over the whole settings', modelDefaults],
  ['the dashboard starts and stops the ComfyUI stand-in', services],
  ['system facts on the dashboard, the MCP command and the version', systemFacts],
  ['the About links open through the studio', aboutLinks],
  ['screenshots of every screen in both themes at two sizes', screenshots],
];
