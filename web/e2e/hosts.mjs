// Servers on other machines, managed from the settings form: a ComfyUI stand-in behind a token on
// a loopback port of its own, added with its token from the page, tested there and on the services
// card; the token goes to the keyring only, never to the page, the replies or settings.json.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { call, freePort } from './studio.mjs';
import { shellNav, waitFor } from './page.mjs';

const fakes = resolve(dirname(fileURLToPath(import.meta.url)), '../../tests/fakes');

// The sentences the form shows for the server's codes (web/src/i18n/errors.ts).
const SAYS = {
  urlInvalid: "Adresse de serveur invalide : http:// ou https:// suivi d'un hôte, sans identifiant ni paramètres.",
  refused: 'Le service distant a renvoyé une erreur. Vérifiez sa clé dans les Réglages ou réessayez plus tard.',
};

function run(program, args, opts = {}) {
  return new Promise((res, rej) => {
    const p = spawn(program, args, { stdio: ['ignore', 'ignore', 'pipe'], ...opts });
    let err = '';
    p.stderr.on('data', (d) => (err += d));
    p.once('error', rej);
    p.once('exit', (code) => (code === 0 ? res() : rej(new Error(`${program} failed: ${err}`))));
  });
}

const listening = (port) =>
  new Promise((res) => {
    const c = connect(port, '127.0.0.1');
    c.once('connect', () => (c.destroy(), res(true)));
    c.once('error', () => res(false));
  });

/** The ComfyUI stand-in in a folder of its own, answering 401 without the token. */
async function startRemoteComfy(home, token) {
  const root = join(home.dir, 'remote-machine');
  await run('sh', [join(fakes, 'comfyui/install.sh'), root]);
  const dir = join(root, 'comfyui');
  writeFileSync(join(dir, 'fake_control.json'), JSON.stringify({ token }));
  const port = await freePort();
  const proc = spawn('python3', [join(dir, 'main.py'), '--port', String(port)], { cwd: dir, stdio: 'ignore' });
  await waitFor('the stand-in listens', () => listening(port), { timeout: 10000 });
  const requests = () =>
    readFileSync(join(dir, 'requests.jsonl'), 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l))
      .filter((r) => r.kind === 'request');
  return { port, requests, stop: () => proc.kill('SIGKILL') };
}

async function hostsForm(s) {
  const { page } = s;
  const token = 'tok-e2e-51c8f0a2';
  const remote = await startRemoteComfy(s.home, token);
  try {
    await s.fresh();
    await shellNav(page, 'settings');
    const sheet = page.locator('[data-overlay=settings]');
    const section = sheet.locator('[data-section=hosts]');
    await section.locator('[data-action=host-add-comfyui]').click();
    const card = section.locator('[data-host]').last();
    const id = await card.getAttribute('data-host');
    assert.match(id, /^[a-z0-9]{8}$/);
    assert.equal(await card.getAttribute('data-kind'), 'comfyui');
    await card.locator('input[name=host-name]').fill('Station e2e');

    // An address without its scheme is refused with the code's sentence, and nothing is stored.
    s.allowHttpErrors(400);
    await card.locator('input[name=host-url]').fill('127.0.0.1:8188');
    await sheet.locator('[data-action=save-settings]').click();
    const notice = page.locator('.notice-error').last();
    await notice.waitFor();
    assert.equal(await notice.innerText(), SAYS.urlInvalid);
    assert.equal((await call(s.studio.url, 'GET', '/api/settings')).json.settings.comfyHosts, null);

    // A test without the token: the host refuses, the card says so in words.
    await card.locator('input[name=host-url]').fill(`http://127.0.0.1:${remote.port}`);
    await card.locator('[data-action=host-test]').click();
    const status = card.locator('[data-role=host-status]');
    await waitFor('offline without its token', async () => (await status.getAttribute('data-state')) === 'offline');
    assert.equal(await status.locator('[data-role=host-error]').innerText(), SAYS.refused);

    // The token is written once and never comes back; the host then answers.
    const field = card.locator(`[data-secret="host-${id}"]`);
    assert.equal(await field.locator('[data-tag=key]').innerText(), 'Absent');
    await field.locator('input[type=password]').fill(token);
    await field.locator('[data-action=save-key]').click();
    await waitFor('token stored', async () => (await field.locator('[data-tag=key]').innerText()) === 'Enregistré');
    assert.equal(await field.locator('input').inputValue(), '', 'the input is cleared');
    await card.locator('[data-action=host-test]').click();
    await waitFor('online with its token', async () => (await status.getAttribute('data-state')) === 'online');
    const seen = remote.requests().filter((r) => r.path === '/object_info');
    assert.equal(seen.at(-1).headers.authorization, `Bearer ${token}`, 'the token reached the host');
    await card.scrollIntoViewIfNeeded();
    await s.screenshot('hosts-settings');

    // The services card lists it online and tests it again.
    await page.keyboard.press('Escape');
    await sheet.waitFor({ state: 'detached' });
    await shellNav(page, 'dashboard');
    const row = page.locator(`[data-section=hosts] [data-host="${id}"]`);
    await row.waitFor();
    assert.match(await row.innerText(), /Station e2e/);
    const asked = remote.requests().length;
    await row.locator('[data-action=test]').click();
    await waitFor('asked again', async () => remote.requests().length > asked);
    await waitFor('online on the card', async () => (await row.getAttribute('data-state')) === 'online');
    await s.screenshot('hosts-services');

    const shown = await page.evaluate(
      () => document.documentElement.outerHTML + [...document.querySelectorAll('input')].map((i) => i.value).join('|'),
    );
    assert.ok(!shown.includes(token), 'the token appears nowhere on the page');
    for (const path of ['/api/hosts', '/api/settings'])
      assert.ok(!(await call(s.studio.url, 'GET', path)).text.includes(token), `${path} does not carry the token`);
    const file = readFileSync(join(s.home.dir, '.config', 'com.quenmark.studio', 'settings.json'), 'utf8');
    assert.ok(file.includes(`"${id}"`), 'the host is stored');
    assert.ok(!file.includes(token), 'settings.json does not hold the token');

    // Switched off, then removed: the card shows it off, then the studio lists it no more.
    await shellNav(page, 'settings');
    await card.locator('input[name=host-enabled]').uncheck();
    await sheet.locator('[data-action=save-settings]').click();
    await waitFor('stored off', async () => {
      const hosts = (await call(s.studio.url, 'GET', '/api/settings')).json.settings.comfyHosts;
      return hosts?.[0]?.enabled === false;
    });
    await card.locator('[data-action=host-delete]').click();
    await sheet.locator('[data-action=save-settings]').click();
    await waitFor(
      'removed',
      async () => !(await call(s.studio.url, 'GET', '/api/hosts')).json.some((h) => h.id === id),
    );
    await page.keyboard.press('Escape');
  } finally {
    remote.stop();
  }
}

/** The OpenAI-compatible stand-in in a folder of its own, behind a key, serving these models. */
async function startModelServer(home, token, models) {
  const root = join(home.dir, 'model-machine');
  await run('sh', [join(fakes, 'llm/install.sh'), root]);
  const dir = join(root, 'llm-env', 'fake');
  writeFileSync(join(dir, 'control.json'), JSON.stringify({ models }));
  const port = await freePort();
  const args = [join(dir, 'fake_llm.py'), '--port', String(port), '--api-key', token];
  const proc = spawn('python3', args, { stdio: 'ignore' });
  await waitFor('the model server listens', () => listening(port), { timeout: 10000 });
  return { port, stop: () => proc.kill('SIGKILL') };
}

// The local provider on a model server: the model choice is filled from what the server lists.
async function modelServer(s) {
  const { page } = s;
  const token = 'tok-e2e-9a07d3e1';
  const server = await startModelServer(s.home, token, ['qwen3-30b', 'llama-70b']);
  try {
    await s.fresh();
    await shellNav(page, 'settings');
    const sheet = page.locator('[data-overlay=settings]');
    const section = sheet.locator('[data-section=hosts]');
    await section.locator('[data-action=host-add-model]').click();
    const card = section.locator('[data-kind=model]').last();
    const id = await card.getAttribute('data-host');
    await card.locator('input[name=host-name]').fill('Serveur de modèles e2e');
    await card.locator('input[name=host-url]').fill(`http://127.0.0.1:${server.port}/v1`);
    const field = card.locator(`[data-secret="host-${id}"]`);
    await field.locator('input[type=password]').fill(token);
    await field.locator('[data-action=save-key]').click();
    await waitFor('token stored', async () => (await field.locator('[data-tag=key]').innerText()) === 'Enregistré');

    const agent = sheet.locator('[data-section=agent]');
    const provider = agent.locator('select[name=agentProvider]');
    const before = await provider.inputValue();
    await provider.selectOption('local');
    await agent.locator('select[name=agentModelHost]').selectOption(id);
    await agent.locator('[data-action=host-models]').click();
    const choice = agent.locator('select[name=agentHostModel]');
    await waitFor('the list read from the server', async () => (await choice.locator('option').count()) === 3);
    assert.deepEqual(await choice.locator('option').evaluateAll((os) => os.map((o) => o.value)), [
      '',
      'qwen3-30b',
      'llama-70b',
    ]);
    await choice.selectOption('llama-70b');
    await sheet.locator('[data-action=save-settings]').click();
    await waitFor('stored', async () => {
      const st = (await call(s.studio.url, 'GET', '/api/settings')).json.settings;
      return st.agentModelHost === id && st.agentHostModel === 'llama-70b';
    });
    const shown = await page.evaluate(
      () => document.documentElement.outerHTML + [...document.querySelectorAll('input')].map((i) => i.value).join('|'),
    );
    assert.ok(!shown.includes(token), 'the token appears nowhere on the page');

    // Removing the server puts the assistant back on this machine.
    await card.locator('[data-action=host-delete]').click();
    assert.equal(await agent.locator('input[name=agentLocalModel]').count(), 1);
    await provider.selectOption(before);
    await sheet.locator('[data-action=save-settings]').click();
    await waitFor('back on this machine', async () => {
      const st = (await call(s.studio.url, 'GET', '/api/settings')).json.settings;
      return st.agentModelHost === '' && !st.modelHosts?.length && st.agentProvider === before;
    });
    await page.keyboard.press('Escape');
  } finally {
    server.stop();
  }
}

export const HOSTS_CHECKS = [
  ['a host added with its token from the settings is tested online; the token is never shown or stored', hostsForm],
  ["the assistant's model choice is read from a model server of another machine", modelServer],
];
