// Editing without losing work, on a project of its own: a take that lands while the page holds an
// older copy, drafts kept across tab and page switches and asked about before a reload, addresses
// that Back, Forward and reload follow, clips that play together each reachable, and a stale save
// answered 409 and laid again on the newer document.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { call, shotRecord } from './studio.mjs';
import { setHidden, waitFor } from './page.mjs';
import { Pending } from './checks.mjs';

const enc = encodeURIComponent;
const here = {}; // the project of these checks and its files

async function api(s, method, path, body) {
  const r = await call(s.studio.url, method, path, body);
  if (r.status >= 400) throw new Error(`${method} ${path} answered ${r.status}: ${r.text.slice(0, 200)}`);
  return r.json;
}
const P = () => `/api/projects/${enc(here.id)}`;
const doc = (s) => api(s, 'GET', P());

async function upload(s, folder, file) {
  const form = new FormData();
  form.append('files', new Blob([readFileSync(file)]), basename(file));
  const res = await fetch(new URL(`${P()}/upload?folder=${enc(folder)}`, s.studio.url), {
    method: 'POST',
    headers: { 'X-Studio': '1' },
    body: form,
  });
  assert.ok(res.ok, `upload ${file}: ${res.status} ${await res.text()}`);
  return `${folder}/${basename(file)}`;
}

function media(s) {
  const dir = join(s.home.dir, 'fixtures-editing');
  mkdirSync(dir, { recursive: true });
  const make = (name, args) => {
    const out = join(dir, name);
    execFileSync('ffmpeg', ['-v', 'error', '-y', ...args, out]);
    return out;
  };
  return {
    png: make('depart-a.png', ['-f', 'lavfi', '-i', 'color=c=teal:s=96x128', '-frames:v', '1']),
    fr: make('voix-fr.wav', ['-f', 'lavfi', '-i', 'sine=frequency=440:duration=3']),
    en: make('voix-en.wav', ['-f', 'lavfi', '-i', 'sine=frequency=660:duration=3']),
  };
}

async function openProject(s, tab) {
  await s.page.goto(new URL(`/projects/${enc(here.id)}/${tab}`, s.studio.url).href);
  await s.page.locator(`.project-page[data-project="${here.id}"][data-tab=${tab}]`).waitFor();
}

async function jobDone(s, id) {
  const job = await waitFor(
    `job ${id}`,
    async () => {
      const j = await api(s, 'GET', `/api/jobs/${enc(id)}`);
      return j.status === 'queued' || j.status === 'running' ? { ok: false, got: `${j.status} ${j.progress}` } : j;
    },
    { timeout: 60000, every: 250 },
  );
  assert.equal(job.status, 'done', job.error);
  return job;
}

async function setUp(s) {
  const p = await api(s, 'POST', '/api/projects', {
    name: 'Éditions sûres',
    description: '',
    kind: 'projet',
    parent: '',
    template: 'libre',
  });
  here.id = p.id;
  const files = media(s);
  here.start = await upload(s, 'images-depart', files.png);
  here.voices = [await upload(s, 'audio/voix', files.fr), await upload(s, 'audio/voix', files.en)];
  const shots = await api(s, 'PUT', `${P()}/shots`, [
    shotRecord({ name: 'Plan 1', prompt: "La lampe s'allume", startImage: here.start }),
  ]);
  here.shot = shots[0].id;
}

// "Use as start image" while a take lands: the page's copy of the project is older than the server's.
async function takeKeepsSelection(s) {
  const { page } = s;
  await setUp(s);
  await openProject(s, 'media');
  await page.selectOption('select[name=folder]', 'images-depart');
  const tile = page.locator(`.tile[data-path="${here.start}"]`);
  await tile.waitFor();
  await setHidden(page, true); // the page polls nothing now: its copy stays the one without the take
  try {
    const job = await api(s, 'POST', `${P()}/shots/${enc(here.shot)}/generate`);
    await jobDone(s, job.id);
    const landed = (await doc(s)).shots[0];
    assert.ok(landed.selected, 'the take landed selected');
    await tile.locator('[data-action=use-as-start]').click();
    await waitFor('the new shot', async () => (await doc(s)).shots.length === 2);
    const after = (await doc(s)).shots;
    assert.equal(after[0].selected, landed.selected, 'the take that landed keeps its selection');
    assert.equal(after[1].startImage, here.start);
  } finally {
    await setHidden(page, false);
  }
}

// Each tab's edit, then each way of leaving it: the edit is there on return, its tab is marked.
const EDITS = [
  [
    'bible',
    'textarea[name=style]',
    async (l) => l.fill('Lumière rasante, laiton'),
    async (l) => assert.equal(await l.inputValue(), 'Lumière rasante, laiton'),
  ],
  [
    'shots',
    '.shot[data-shot="0"] textarea[name=shot-prompt]',
    async (l) => l.fill('Travelling lent vers la lampe'),
    async (l) => assert.equal(await l.inputValue(), 'Travelling lent vers la lampe'),
  ],
  // The language chip's box is hidden under its label, which takes the click.
  [
    'montage',
    'input[name=lang-es]',
    async (l) => l.locator('xpath=..').click(),
    async (l) => assert.equal(await l.isChecked(), true),
  ],
];
const LEAVES = [
  [
    'another tab',
    async (s) => {
      await s.page.click('.tabs [data-tab=overview]');
      await s.page.locator('.project-page[data-tab=overview]').waitFor();
    },
  ],
  [
    'another page and Back',
    async (s) => {
      await s.page.click('[data-nav=jobs]');
      await s.page.locator('[data-page=jobs]').waitFor();
      await s.page.goBack();
    },
  ],
  [
    'a reload, refused when asked',
    async (s) => {
      let asked = 0;
      s.dialog = (d) => {
        if (d.type() === 'beforeunload') asked++;
        return d.dismiss();
      };
      try {
        await s.page.evaluate(() => void setTimeout(() => location.reload(), 0));
        await waitFor('the question before leaving', () => asked > 0);
      } finally {
        s.dialog = null;
      }
    },
  ],
];

async function draftsKept(s) {
  const { page } = s;
  for (const [tab, selector, change, check] of EDITS) {
    await openProject(s, tab);
    await change(page.locator(selector));
    await page.locator(`.tabs [data-tab=${tab}][data-unsaved]`).waitFor();
    for (const [how, leave] of LEAVES) {
      await leave(s);
      if (!(await page.locator(`.project-page[data-tab=${tab}]`).count())) await page.click(`.tabs [data-tab=${tab}]`);
      await page.locator(`.project-page[data-tab=${tab}]`).waitFor();
      await check(page.locator(selector)).catch((e) => {
        throw new Error(`${tab} after ${how}: ${e.message}`);
      });
      assert.equal(
        await page.locator(`.tabs [data-tab=${tab}]`).getAttribute('data-unsaved'),
        '1',
        `${tab} marked unsaved after ${how}`,
      );
    }
    await page.click(`[data-action=discard-${tab}]`);
    await page.locator(`.tabs [data-tab=${tab}][data-unsaved]`).waitFor({ state: 'detached' });
  }
  // With nothing unsaved the page is let go without a question.
  let asked = 0;
  s.dialog = (d) => {
    asked++;
    return d.accept();
  };
  try {
    await page.reload();
    assert.equal(asked, 0, 'no question without unsaved work');
  } finally {
    s.dialog = null;
  }
}

async function addresses(s) {
  const { page } = s;
  await openProject(s, 'shots');
  await page.reload();
  await page.locator(`.project-page[data-project="${here.id}"][data-tab=shots]`).waitFor();
  await page.click('.tabs [data-tab=montage]');
  await page.locator('.project-page[data-tab=montage]').waitFor();
  assert.equal(new URL(page.url()).pathname, `/projects/${here.id}/montage`);
  await page.click('[data-nav=jobs]');
  await page.locator('[data-page=jobs]').waitFor();
  assert.equal(new URL(page.url()).pathname, '/jobs');
  await page.goBack();
  await page.locator('.project-page[data-tab=montage]').waitFor();
  await page.goBack();
  await page.locator('.project-page[data-tab=shots]').waitFor();
  await page.goForward();
  await page.locator('.project-page[data-tab=montage]').waitFor();
  await page.reload();
  await page.locator(`.project-page[data-project="${here.id}"][data-tab=montage]`).waitFor();
}

// Two voices at the same start, one per language: each has its own lane, each can be chosen.
async function clipsInLanes(s) {
  const { page } = s;
  const m = (await doc(s)).montage;
  const voice = (path, lang) => ({
    id: '',
    kind: 'voice',
    path,
    at: 0,
    trim: 0,
    length: 0,
    volume: 1,
    fadeIn: 0,
    fadeOut: 0,
    lang,
  });
  await api(s, 'PUT', `${P()}/montage`, {
    ...m,
    languages: ['fr', 'en'],
    audio: [voice(here.voices[0], 'fr'), voice(here.voices[1], 'en')],
  });
  await openProject(s, 'montage');
  const track = page.locator('[data-track=voice]');
  await waitFor('two lanes', async () => (await track.getAttribute('data-lanes')) === '2');
  for (const [i, file] of [
    [1, 'voix-en.wav'],
    [0, 'voix-fr.wav'],
  ]) {
    const clip = track.locator(`[data-audio-clip="${i}"]`);
    await clip.scrollIntoViewIfNeeded();
    const top = await clip.evaluate((el) => {
      const r = el.getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('[data-audio-clip]') === el;
    });
    assert.ok(top, `clip ${i} is not covered by another`);
    await clip.click();
    await page.locator('[data-editor=audio] h4').filter({ hasText: file }).waitFor();
  }
  // By keyboard: from the first voice, Tab reaches the one under it.
  await track.locator('[data-audio-clip="0"]').focus();
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await page.locator('[data-editor=audio] h4').filter({ hasText: 'voix-en.wav' }).waitFor();
  const labels = await page.locator('.track-label').allInnerTexts();
  assert.deepEqual(
    labels.map((l) => l.trim()),
    ['Vidéo', 'Voix off', 'Musique', 'Bruitage'],
  );
}

// A save whose version went stale on the way: the server answers 409 and the edit is laid again on
// the newer document, so neither the director's style nor the other writer's description is lost.
async function staleSave(s) {
  const { page } = s;
  const probe = await fetch(new URL(P(), s.studio.url));
  if (!probe.headers.get('etag')) throw new Pending('ETag on GET /api/projects/{id} (and If-Match on its PUT)');
  await openProject(s, 'bible');
  await page.fill('textarea[name=style]', 'Contre-jour doré');
  let raced = false;
  await page.route(`**${P()}`, async (route) => {
    if (route.request().method() === 'PUT' && !raced) {
      raced = true;
      const cur = await doc(s);
      await api(s, 'PUT', P(), { ...cur, description: 'Écrit ailleurs' });
    }
    await route.continue();
  });
  s.allowHttpErrors(409);
  try {
    await page.click('[data-action=save-bible]');
    await waitFor('both edits saved', async () => {
      const d = await doc(s);
      return d.style === 'Contre-jour doré' && d.description === 'Écrit ailleurs'
        ? d
        : { ok: false, got: `${d.style} / ${d.description}` };
    });
    assert.ok(raced, 'the save was raced');
    assert.ok(
      s.seen.requests.filter((r) => r.method === 'PUT' && r.path === P()).length >= 2,
      'the save was sent again after the 409',
    );
    await page.locator('.tabs [data-tab=bible][data-unsaved]').waitFor({ state: 'detached' });
  } finally {
    await page.unroute(`**${P()}`);
  }
}

// The English interface writes the jobs' titles and details in English, with their project and time.
async function englishJobs(s) {
  const { page } = s;
  await s.fresh();
  try {
    await page.click('[data-lang=en]');
    await page.click('[data-nav=jobs]');
    await page.locator('[data-page=jobs]').waitFor();
    await page.selectOption('select[name=type]', 'render');
    const rows = page.locator('[data-page=jobs] .job-item');
    await waitFor(
      'render rows',
      async () =>
        (await rows.count()) > 0 && (await rows.first().locator('.job-title').innerText()).startsWith('Final render'),
    );
    const titles = await rows.locator('.job-title').allInnerTexts();
    assert.ok(
      titles.every((x) => /^Final render · (EN|FR) · \d+ s$/.test(x)),
      `English titles: ${titles.join(' | ')}`,
    );
    assert.equal(
      await rows.first().locator('[data-job-project]').innerText(),
      'Lumière du soir',
      'the row names its project',
    );
    assert.match(await rows.first().locator('[data-job-time]').innerText(), /\d{1,2}:\d{2}/, 'and its time');
    assert.equal(await rows.first().locator('.job-note').count(), 0, 'a finished render keeps no progress detail');
  } finally {
    await page.click('[data-lang=fr]');
  }
}

export const EDITING_CHECKS = [
  ['editing: a take that lands while "use as start image" is pending keeps its selection', takeKeepsSelection],
  [
    'editing: drafts of the bible, shots and montage survive a tab switch, a page switch and a refused reload',
    draftsKept,
  ],
  ['editing: a project tab has its address; reload, Back and Forward keep the place', addresses],
  ['editing: two voices at the same start get two lanes, each reached by pointer and keyboard', clipsInLanes],
  ['editing: job titles in English in the English interface, with project and time', englishJobs],
  ['editing: a stale save is answered 409 and laid again on the newer document', staleSave],
];
