// What a film costs, in a real Chromium against the real studio with the fake cloud services and
// the fake chat model: an image paid through the interface fills the overview's bar against the
// project's cap and the espace's; the assistant's paid call whose estimate passes the cap is
// refused at approval before the fake service hears of it, and one that fits, once the cap is
// raised, is approved from its card with its estimate and what remains.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { call, freePort, portFrom, startFake } from './studio.mjs';
import { waitFor } from './page.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const enc = encodeURIComponent;
const OPENAI_KEY = 'sk-test-0123456789abcdef'; // the key the fake cloud accepts

// Intl writes a French amount with a narrow no-break space before its currency.
const plain = (s) => s.replace(/[\u202f\u00a0]/g, ' ').trim();

async function api(s, method, path, body) {
  const r = await call(s.studio.url, method, path, body);
  if (r.status >= 400) throw new Error(`${method} ${path} answered ${r.status}: ${r.text.slice(0, 200)}`);
  return r.json;
}

async function openProject(s, id, tab = 'overview') {
  await s.page.goto(new URL(`/projects/${enc(id)}/${tab}`, s.studio.url).href);
  await s.page.locator(`.project-page[data-project="${id}"][data-tab=${tab}]`).waitFor({ timeout: 10000 });
}

// The spending card of the page: its figures and the bar's value.
async function spending(s) {
  const card = s.page.locator('[data-spending]');
  await card.waitFor();
  const bar = card.locator('[role=progressbar]');
  return {
    figures: plain(await card.locator('[data-spent]').innerText()),
    bar: (await bar.count()) ? Number(await bar.getAttribute('aria-valuenow')) : null,
  };
}

async function spendingIs(s, figures, bar) {
  await waitFor(`the spending card shows ${figures}`, async () => {
    const got = await spending(s);
    return got.figures === figures && got.bar === bar ? got : { ok: false, got: JSON.stringify(got) };
  });
}

const imageCalls = async (cloud) =>
  (await (await fetch(`${cloud}/_requests`)).json()).filter(
    (r) => r.kind === 'request' && r.method === 'POST' && r.path.startsWith('/openai/v1/images/'),
  ).length;

const ledgerOf = async (s, id, engine) =>
  (await api(s, 'GET', `/api/projects/${enc(id)}/costs?limit=100`)).entries.filter((e) => e.engine === engine);

async function costs(s) {
  const { page } = s;
  const espace = await api(s, 'POST', '/api/projects', {
    name: 'Maison Tarif',
    description: '',
    kind: 'espace',
    parent: '',
    template: '',
  });
  const film = await api(s, 'POST', '/api/projects', {
    name: 'Film Tarif',
    description: '',
    kind: 'projet',
    parent: espace.id,
    template: 'libre',
  });

  const models = s.home.models;
  execFileSync('/bin/sh', [resolve(here, '../../tests/fakes/llm/install.sh'), models]);
  const fakeDir = join(models, 'llm-env', 'fake');
  writeFileSync(
    join(fakeDir, 'script.json'),
    JSON.stringify([
      {
        tool_calls: [
          { name: 'generate_image', arguments: { prompt: 'Lampe au salon', engine: 'openai', name: 'trop' } },
        ],
      },
      { text: 'Une image attend votre accord.' },
      {
        tool_calls: [
          { name: 'generate_image', arguments: { prompt: 'Lampe au jardin', engine: 'openai', name: 'juste' } },
        ],
      },
      { text: 'Une autre image attend votre accord.' },
    ]),
  );
  const llmPort = await freePort();
  const cloudPortFile = join(s.home.dir, 'costs-cloud.port');
  const llm = startFake([join(fakeDir, 'fake_llm.py'), '--port', String(llmPort)]);
  const cloudFake = startFake([
    resolve(here, '../../tests/fakes/cloud/fake_cloud.py'),
    '--port-file',
    cloudPortFile,
    '--exit-on-eof',
  ]);
  const { settings: before } = await api(s, 'GET', '/api/settings');
  try {
    const cloud = `http://127.0.0.1:${await portFrom(cloudPortFile)}`;
    const settings = structuredClone(before);
    // Caps of these two alone, so that no other check meets them; the image's price set here, as
    // a director would have corrected it.
    Object.assign(settings, {
      agentProvider: 'openai',
      agentModel: 'fake-model',
      agentBaseUrl: `http://127.0.0.1:${llmPort}/v1`,
      openaiBaseUrl: `${cloud}/openai/v1`,
      openaiImageModel: 'gpt-image-1',
    });
    const budget = settings.budget;
    budget.currency = 'USD';
    budget.caps = { ...budget.caps, [film.id]: 0.4, [espace.id]: 2 };
    budget.prices = budget.prices.map((p) =>
      p.engine === 'openai' && p.model === 'gpt-image-1' && p.unit === 'image' ? { ...p, price: 0.25 } : p,
    );
    await api(s, 'PUT', '/api/settings', settings);
    await api(s, 'PUT', '/api/secrets/agent-openai', { value: 'sk-e2e-agent' });
    await api(s, 'PUT', '/api/secrets/openai', { value: OPENAI_KEY });

    // Nothing spent yet: the bar is empty against the project's own cap.
    await s.fresh();
    await openProject(s, film.id);
    await spendingIs(s, '0,00 $US / 0,40 $US', 0);

    // An image paid through the interface: its job shows the estimate, then the bar fills.
    await page.click('.tabs [data-tab=shots]');
    await page.click('[data-action=image-dialog]');
    const dialog = page.locator('[data-overlay=image]');
    await dialog.locator('textarea[name=image-prompt]').fill('La lampe Aurore au crépuscule');
    await dialog.locator('input[name=image-name]').fill('payee');
    await dialog.locator('select[name=image-engine]').selectOption('openai');
    await dialog.locator('[data-action=generate-image]').click();
    await dialog.waitFor({ state: 'detached' });
    const job = page.locator('.started-jobs .job-item').first();
    await job.locator('[data-tag=estimate]').waitFor();
    assert.equal(plain(await job.locator('[data-tag=estimate]').innerText()), '≈ 0,25 $US');
    await page.locator('.started-jobs .job-item[data-status=done]').first().waitFor({ timeout: 20000 });
    assert.equal(await imageCalls(cloud), 1, 'the image reached the fake service');
    const paid = await ledgerOf(s, film.id, 'openai');
    assert.equal(paid.length, 1);
    assert.equal(paid[0].who, 'interface');
    assert.equal(paid[0].outcome, 'done');

    await openProject(s, film.id);
    await spendingIs(s, '0,25 $US / 0,40 $US', 63);
    assert.equal(
      plain(await page.locator('[data-spending] p.small').innerText()),
      '1 appel payant, 0,25 $US facturés en tout',
    );
    await s.screenshot('costs-overview');
    await openProject(s, espace.id);
    await spendingIs(s, '0,25 $US / 2,00 $US', 13);
    await s.screenshot('costs-espace');
    const csv = await call(s.studio.url, 'GET', `/api/projects/${enc(espace.id)}/costs?format=csv`);
    assert.match(csv.text, /gpt-image-1/, 'the espace export lists its project\u2019s call');

    // The assistant asks for an image whose estimate passes what the cap leaves: the card says
    // so, and approving it is refused before the fake service sees a request.
    await openProject(s, film.id, 'assistant');
    await page.locator('[data-provider]').filter({ hasText: 'openai' }).waitFor();
    await page.fill('textarea[name=agent-message]', 'Prépare une image du salon');
    await page.press('textarea[name=agent-message]', 'Control+Enter');
    const cards = page.locator('.entry[data-role=approval]');
    await page
      .locator('.entry[data-role=assistant]')
      .filter({ hasText: 'attend votre accord' })
      .waitFor({ timeout: 20000 });
    assert.equal(
      plain(await cards.nth(0).locator('[data-cost]').innerText()),
      'Coût estimé : 0,25 $US · dépasserait un plafond de dépenses, de 0,10 $US de trop',
    );
    s.allowHttpErrors(400);
    await cards.nth(0).locator('[data-action=approve]').click();
    const notice = page.locator('.notice.notice-error');
    await notice.waitFor({ timeout: 5000 });
    const refusal =
      'Cet appel payant dépasserait le plafond du projet : 0,25 $US dépensés ce mois-ci, 0,25 $US estimés pour cet appel, plafond de 0,40 $US.';
    assert.ok(plain(await notice.innerText()).includes(refusal), `the notice: ${await notice.innerText()}`);
    await cards.nth(0).locator('[data-decision=failed]').waitFor();
    const reason = page.locator('.entry[data-role=error]').last();
    await reason.waitFor();
    assert.ok(
      plain(await reason.innerText()).startsWith(refusal),
      `the chat keeps the reason: ${await reason.innerText()}`,
    );
    assert.equal(await imageCalls(cloud), 1, 'the refused call never reached the fake service');
    assert.equal((await ledgerOf(s, film.id, 'openai')).length, 1, 'nothing billed for the refused call');
    await s.screenshot('costs-refused');

    // The cap raised, the next image fits: its card shows the estimate and what remains, and it
    // is approved from there.
    const raised = (await api(s, 'GET', '/api/settings')).settings;
    raised.budget.caps[film.id] = 1;
    await api(s, 'PUT', '/api/settings', raised);
    await page.fill('textarea[name=agent-message]', 'Et une du jardin');
    await page.press('textarea[name=agent-message]', 'Control+Enter');
    await page
      .locator('.entry[data-role=assistant]')
      .filter({ hasText: 'autre image attend' })
      .waitFor({ timeout: 20000 });
    assert.equal(await cards.count(), 2);
    assert.equal(
      plain(await cards.nth(1).locator('[data-cost]').innerText()),
      'Coût estimé : 0,25 $US · il restera 0,50 $US sous les plafonds de dépenses',
    );
    await cards.nth(1).locator('[data-action=approve]').click();
    await cards.nth(1).locator('[data-decision=approved]').waitFor();
    await waitFor('the approved image reaches the fake service', async () => (await imageCalls(cloud)) === 2, {
      timeout: 10000,
    });
    const entries = await waitFor(
      'the approved call in the ledger',
      async () => {
        const e = await ledgerOf(s, film.id, 'openai');
        return e.length === 2 ? e : null;
      },
      { timeout: 20000 },
    );
    assert.equal(entries[0].who, 'assistant:openai', 'newest first: the approved call');
    await s.screenshot('costs-approved');
    await openProject(s, film.id);
    await spendingIs(s, '0,50 $US / 1,00 $US', 50);
  } finally {
    await call(s.studio.url, 'PUT', '/api/settings', before);
    llm.stop();
    cloudFake.stop();
  }
}

export const COSTS_CHECKS = [
  [
    'costs: a paid image fills the overview and espace bars; a call past the cap is refused at approval, one within it approved from its card',
    costs,
  ],
];
