// The project workspace in a real Chromium against the real studio, along a director's road:
// create a project, upload a reference, write the bible, generate a start image, two shots with
// takes, the last frame of one as the start of the next, the timeline, a voice and a music, a
// preview the player plays, a final render in two languages, the exports. Generation runs on the
// fake ComfyUI and the fake MLX tools, installed where the studio looks for the real ones.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { call, freePort, portFrom, startFake } from './studio.mjs';
import { clippedSelects, layoutFaults, waitFor } from './page.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const enc = encodeURIComponent;
const road = {}; // what one step leaves to the next: ids, paths

async function api(s, method, path, body) {
  const r = await call(s.studio.url, method, path, body);
  if (r.status >= 400) throw new Error(`${method} ${path} answered ${r.status}: ${r.text.slice(0, 200)}`);
  return r.json;
}
const project = (s) => api(s, 'GET', `/api/projects/${enc(road.id)}`);

/** Waits for a job of this project matching pred to end, and returns it; a failure names its error. */
async function jobEnds(s, pred, what, timeout = 30000) {
  const job = await waitFor(
    what,
    async () => {
      const jobs = await api(s, 'GET', `/api/jobs?limit=50&project=${enc(road.id)}`);
      const j = jobs.find(pred);
      if (j && j.status !== 'queued' && j.status !== 'running') return j;
      // A refused start shows only as the notification line; name it rather than just "no job".
      const notice = await s.page.locator('.notice').allInnerTexts();
      return { ok: false, got: j ? `${j.status} ${j.progress}` : `no job; notice: ${notice.join(' | ') || 'none'}` };
    },
    { timeout, every: 250 },
  );
  assert.equal(job.status, 'done', `${what}: ${job.error ?? ''}`);
  return job;
}

// The main area scrolls inside the window, so a whole tab is photographed in a window as tall as it.
async function tall(s, name) {
  const { page } = s;
  const height = await page.locator('.main').evaluate((m) => m.scrollHeight);
  await page.setViewportSize({ width: 1440, height: Math.min(4000, Math.max(900, height)) });
  try {
    await s.screenshot(name);
  } finally {
    await page.setViewportSize({ width: 1440, height: 900 });
  }
}

async function openTab(s, tab) {
  await s.page.click(`.tabs [data-tab=${tab}]`);
  await s.page.locator(`.project-page[data-tab=${tab}]`).waitFor();
}

// The components the local engines need, as the studio detects them, and the fake tools.
function installEngines(s) {
  const models = s.home.models;
  for (const f of [
    'comfyui/custom_nodes/ComfyUI-GGUF/nodes.py',
    'studio-models/unet/qwen-image-edit-2511-Q8_0.gguf',
    'studio-models/loras/Qwen-Image-Edit-2511-Lightning-4steps-V1.0-bf16.safetensors',
    'studio-models/vae/qwen_image_vae.safetensors',
    'studio-models/text_encoders/qwen_2.5_vl_7b.safetensors',
    'studio-models/checkpoints/ace_step_1.5_turbo_aio.safetensors',
  ]) {
    mkdirSync(dirname(join(models, f)), { recursive: true });
    writeFileSync(join(models, f), 'placeholder');
  }
  writeFileSync(join(models, 'comfyui', 'fake_control.json'), JSON.stringify({ run_seconds: 0.2 }));
  execFileSync('/bin/sh', [resolve(here, '../../tests/fakes/mlx/install.sh'), models]);
}

function fixtures(s) {
  const dir = join(s.home.dir, 'fixtures');
  mkdirSync(dir, { recursive: true });
  const png = join(dir, 'nora.png');
  if (!existsSync(png))
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'color=c=orange:s=96x128', '-frames:v', '1', png]);
  const txt = join(dir, 'brief.txt');
  writeFileSync(
    txt,
    'Brief du film. La lampe Aurore éclaire le salon au crépuscule.\n\nLe personnage Nora allume la lampe.\n',
  );
  return { png, txt };
}

async function createProject(s) {
  const { page } = s;
  installEngines(s);
  if (!page.url().startsWith('http')) await page.goto(s.studio.url); // when run alone
  await s.fresh();
  await page.click('[data-nav=projects]');
  await page.click('[data-action=new-project]');
  const dialog = page.locator('[data-overlay=create]');
  await dialog.locator('input[name=name]').fill('Lumière du soir');
  await dialog.locator('[data-action=create]').click();
  await page.locator('.project-page[data-kind=projet]').waitFor();
  road.id = await page.locator('.project-page').getAttribute('data-project');
  assert.equal(await page.locator('.project-page h1').innerText(), 'Lumière du soir');
  assert.deepEqual(
    await page.locator('.tabs [data-tab]').evaluateAll((els) => els.map((e) => e.getAttribute('data-tab'))),
    ['overview', 'bible', 'media', 'knowledge', 'shots', 'audio', 'montage', 'exports', 'assistant'],
  );
  assert.equal(await page.locator('.explorer').count(), 0, 'a loose project has no explorer');
  assert.match(await page.locator('.kpis').innerText(), /Jamais/, 'no render yet');
  await tall(s, 'workspace-overview-empty');
}

async function uploadReference(s) {
  const { page } = s;
  const { png } = fixtures(s);
  await openTab(s, 'media');
  assert.equal(await page.locator('select[name=folder]').inputValue(), 'references/personnages');
  assert.equal(await page.locator('select[name=upload-role]').inputValue(), 'modele');
  await page.locator('[data-input=upload]').setInputFiles(png);
  await page.locator('.tile[data-path="references/personnages/nora.png"]').waitFor();
  const media = await api(s, 'GET', `/api/projects/${enc(road.id)}/media?folder=references/personnages`);
  assert.equal(media.items[0].meta.role, 'modele', 'an upload into a references folder carries the chosen role');
  // The role select under the tile saves at once.
  await page
    .locator('.tile[data-path="references/personnages/nora.png"] select[name=role]')
    .selectOption('inspiration');
  await waitFor(
    'the role saved',
    async () =>
      (await api(s, 'GET', `/api/projects/${enc(road.id)}/media?folder=references/personnages`)).items[0].meta.role ===
      'inspiration',
  );
  // A search waits for the typing to stop and lists only what matches.
  await page.fill('input[name=q]', 'zzz');
  await page.locator('.tile').first().waitFor({ state: 'detached' });
  await page.fill('input[name=q]', 'nor');
  await page.locator('.tile[data-path="references/personnages/nora.png"]').waitFor();
  await tall(s, 'workspace-media');
}

async function writeBible(s) {
  const { page } = s;
  await openTab(s, 'bible');
  await page.fill('textarea[name=style]', 'Lumière chaude, grain 35 mm');
  await page.click('[data-action=add-characters]');
  await page.fill('[data-cast=characters] input[name=member-name]', 'Nora');
  await page.click('[data-cast=characters] [data-action=pick-ref]');
  await page.locator('[data-overlay=picker] [data-path="references/personnages/nora.png"]').click();
  await page.locator('[data-overlay=picker]').waitFor({ state: 'detached' });
  await page.locator('[data-cast=characters] [data-ref="references/personnages/nora.png"]').waitFor();
  await page.click('[data-action=save-bible]');
  await waitFor('the bible saved', async () => (await project(s)).style === 'Lumière chaude, grain 35 mm', {
    timeout: 15000,
  }); // a save fsyncs both documents: slow on a busy disk
  const p = await project(s);
  assert.equal(p.characters.length, 1);
  assert.equal(p.characters[0].name, 'Nora');
  assert.match(p.characters[0].id, /^[0-9a-z]{6}$/);
  assert.deepEqual(p.characters[0].refs, ['references/personnages/nora.png']);
  await tall(s, 'workspace-bible');
}

async function startImage(s) {
  const { page } = s;
  await openTab(s, 'shots');
  await page.click('[data-action=image-dialog]');
  const dialog = page.locator('[data-overlay=image]');
  assert.equal(await dialog.locator('[data-action=generate-image]').isEnabled(), false, 'no prompt, no image');
  await dialog.locator('textarea[name=image-prompt]').fill('Nora allume la lampe Aurore');
  await dialog.locator('[data-action=pick-ref]').click();
  await page.locator('[data-overlay=picker] [data-path="references/personnages/nora.png"]').click();
  await dialog.locator('input[name=image-name]').fill('depart-1');
  // Engines are chosen explicitly: another check may have changed the defaults.
  await dialog.locator('select[name=image-engine]').selectOption('qwen-edit');
  await dialog.locator('[data-action=generate-image]').click();
  await dialog.waitFor({ state: 'detached' });
  await page.locator('.started-jobs .job-item').first().waitFor();
  const job = await jobEnds(s, (j) => j.type === 'image', 'the image job');
  road.start = job.outputs.find((o) => o.startsWith('images-depart/'));
  assert.ok(road.start, `an image in images-depart among ${job.outputs}`);
  await page.locator('.started-jobs .job-item[data-status=done]').first().waitFor({ timeout: 5000 });
}

async function shotsAndTakes(s) {
  const { page } = s;
  await page.click('[data-action=add-shot]');
  await page.click('[data-action=add-shot]');
  const shot = (i) => page.locator(`.shot[data-shot="${i}"]`);
  assert.equal(await page.locator('.shots').getAttribute('data-dirty'), '1');
  assert.equal(await shot(0).locator('[data-action=generate]').isEnabled(), false, 'no start image, no generation');
  await shot(0).locator('textarea[name=shot-prompt]').fill('Nora tourne la tête');
  for (const i of [0, 1]) await shot(i).locator('select[name=shot-engine]').selectOption('wan5b');
  await shot(0).locator('[data-action=pick-start]').click();
  await page.locator(`[data-overlay=picker] [data-path="${road.start}"]`).click();
  assert.equal(await shot(0).locator('input[name=shot-start]').inputValue(), road.start);
  // Generating an unsaved shot saves the list first and asks for the id the server gave it.
  await shot(0).locator('[data-action=generate]').click();
  await waitFor('the list saved', async () => (await page.locator('.shots').getAttribute('data-dirty')) === '0');
  const saved = (await project(s)).shots;
  assert.equal(saved.length, 2);
  assert.ok(saved[0].id, 'the server gave the shot an id');
  await jobEnds(s, (j) => j.type === 'video', 'the first take', 60000);
  // The list follows the server while clean: the take arrives selected.
  await shot(0).locator('.take.selected').waitFor({ timeout: 12000 });
  assert.equal(await shot(1).locator('[data-action=last-frame]').count(), 0, 'the last shot offers no last frame');
  await shot(0).locator('[data-action=last-frame]').click();
  await waitFor(
    "the second shot's start image",
    async () => (await project(s)).shots[1].startImage.startsWith('images-depart/'),
    { timeout: 20000 },
  );
  const p = await project(s);
  assert.notEqual(p.shots[1].startImage, road.start, 'a new frame, not the first start image');
  await waitFor(
    'the start image shown',
    async () => (await shot(1).locator('input[name=shot-start]').inputValue()) === p.shots[1].startImage,
    { timeout: 8000 },
  );
  await shot(1).locator('[data-action=generate]').click();
  await waitFor('two takes', async () => (await project(s)).shots.every((x) => x.takes.length === 1 && x.selected), {
    timeout: 60000,
    every: 500,
  });
  await shot(1).locator('.take.selected').waitFor({ timeout: 12000 });
  await page.click('[data-action=to-timeline]');
  await waitFor('the timeline', async () => (await project(s)).montage.clips.length === 2);
  const m = (await project(s)).montage;
  assert.deepEqual(
    m.clips.map((c) => c.shotId),
    p.shots.map((x) => x.id),
  );
  await tall(s, 'workspace-shots');
}

async function audio(s) {
  const { page } = s;
  await openTab(s, 'audio');
  assert.equal(await page.inputValue('input[name=audio-seconds]'), '30');
  await page.selectOption('select[name=audio-kind]', 'voice');
  assert.equal(await page.locator('input[name=audio-seconds]').count(), 0, 'a voice has no length');
  await page.selectOption('select[name=audio-engine]', 'voice-local');
  await page.fill('textarea[name=audio-prompt]', 'Le soir tombe, la lumière reste.');
  await page.click('[data-action=generate-audio]');
  await jobEnds(s, (j) => j.type === 'voice', 'the voice', 60000);
  await page.selectOption('select[name=audio-kind]', 'music');
  assert.equal(await page.inputValue('input[name=audio-seconds]'), '30');
  await page.selectOption('select[name=audio-engine]', 'ace-step');
  await page.fill('input[name=audio-seconds]', '8');
  await page.fill('textarea[name=audio-prompt]', 'piano doux, 80 bpm');
  await page.click('[data-action=generate-audio]');
  await jobEnds(s, (j) => j.type === 'music', 'the music', 60000);
  for (const folder of ['audio/voix', 'audio/musique']) {
    const row = page.locator(`[data-audio-folder="${folder}"] .audio-row`).first();
    await row.waitFor({ timeout: 8000 });
    await row.locator('[data-action=add-to-montage]').click();
    await waitFor(`the ${folder} clip`, async () =>
      (await project(s)).montage.audio.some((a) => a.path.startsWith(folder + '/')),
    );
  }
  const m = (await project(s)).montage;
  const music = m.audio.find((a) => a.kind === 'music');
  const voice = m.audio.find((a) => a.kind === 'voice');
  assert.equal(music.volume, 0.6);
  assert.equal(music.fadeIn, 1);
  assert.ok(music.fadeOut > 0 && music.fadeOut <= 2, `music fade-out ${music.fadeOut} from its probed length`);
  assert.deepEqual([voice.volume, voice.fadeIn, voice.fadeOut], [1, 0, 0]);
  await tall(s, 'workspace-audio');
}

async function previewPlays(s) {
  const { page } = s;
  await openTab(s, 'montage');
  await page.locator('[data-timeline] [data-clip="1"]').waitFor();
  assert.equal(await page.locator('[data-track=voice] .clip').count(), 1);
  assert.equal(await page.locator('[data-track=music] .clip').count(), 1);
  const player = page.locator('video[data-player]');
  assert.equal(
    await player.getAttribute('data-preview'),
    'montage/apercu.mp4',
    'without languages, the preview is apercu.mp4',
  );
  assert.equal(await player.getAttribute('src'), null, 'no preview yet, nothing to load');
  await page.click('[data-action=preview]');
  await waitFor(
    'the player loads the new preview',
    async () => /path=montage%2Fapercu\.mp4&v=\d+$/.test((await player.getAttribute('src')) ?? ''),
    { timeout: 60000, every: 250 },
  );
  await waitFor(
    'the new preview loaded',
    () => page.locator('video[data-player]').evaluate((v) => v.readyState >= 1 && v.duration > 5),
    { timeout: 10000 },
  );
  // Two languages: the view language is the first, and its preview has its own file.
  await page.locator('label.lang-chip', { hasText: 'FR' }).click();
  await page.locator('label.lang-chip', { hasText: 'EN' }).click();
  await page.click('[data-action=save-montage]');
  await waitFor(
    'the languages saved',
    async () => JSON.stringify((await project(s)).montage.languages) === '["fr","en"]',
  );
  await waitFor(
    'the French player',
    async () => (await player.getAttribute('data-preview')) === 'montage/apercu-fr.mp4',
  );
  const before = await player.getAttribute('src');
  await page.click('[data-action=preview]');
  await waitFor(
    'the French preview played',
    async () =>
      /apercu-fr\.mp4&v=/.test((await player.getAttribute('src')) ?? '') &&
      (await player.getAttribute('src')) !== before,
    { timeout: 60000, every: 250 },
  );
  const files = (await api(s, 'GET', `/api/projects/${enc(road.id)}/media?folder=montage&kind=video`)).items
    .map((i) => i.path)
    .sort();
  assert.deepEqual(
    files.filter((f) => /apercu/.test(f)),
    ['montage/apercu-fr.mp4', 'montage/apercu.mp4'],
  );
  await tall(s, 'workspace-montage');
}

async function subtitles(s) {
  const { page } = s;
  await openTab(s, 'montage');
  // The voice says what it was generated from: its cue is listed in the view language.
  const cue = page.locator('[data-subtitles="fr"] [data-cue]').first();
  await waitFor(
    'the voice cue',
    async () => /Le soir tombe, la lumière reste\./.test(await cue.innerText().catch(() => '')),
    { timeout: 8000 },
  );
  await cue.locator('.cue-time').click();
  const text = page.locator('[data-editor=audio] textarea[name=audio-subtitle]');
  assert.equal(await text.getAttribute('placeholder'), 'Le soir tombe, la lumière reste.');
  await text.fill('La nuit vient, la lumière reste.');
  await page.click('[data-action=save-montage]');
  await waitFor(
    'the subtitle saved',
    async () =>
      (await project(s)).montage.audio.find((a) => a.kind === 'voice')?.subtitle === 'La nuit vient, la lumière reste.',
  );
  await waitFor(
    'the edited cue listed',
    async () => /La nuit vient, la lumière reste\./.test(await cue.innerText().catch(() => '')),
    { timeout: 8000 },
  );
  const served = await api(s, 'GET', `/api/projects/${enc(road.id)}/subtitles?lang=fr`);
  assert.equal(served.cues.map((c) => c.text).join(' '), 'La nuit vient, la lumière reste.');
  assert.ok(
    served.cues.every((c) => c.end > c.start),
    JSON.stringify(served.cues),
  );
  // The preview carries the cues as the player's text track.
  const player = page.locator('video[data-player]');
  const before = await player.getAttribute('src');
  await page.click('[data-action=preview]');
  await waitFor('the new preview', async () => ((await player.getAttribute('src')) ?? before) !== before, {
    timeout: 60000,
    every: 250,
  });
  await waitFor(
    'the text track',
    () =>
      player.evaluate((v) => {
        const tracks = [...v.textTracks];
        const shown = tracks.map((t) => `${t.mode}:${[...(t.cues ?? [])].map((c) => c.text).join('|')}`).join(', ');
        const ok =
          tracks.length === 1 &&
          tracks[0].mode === 'showing' &&
          [...(tracks[0].cues ?? [])].some((c) => c.text.includes('La nuit vient'));
        return ok || { ok: false, got: shown };
      }),
    { timeout: 10000 },
  );
  await player.evaluate((v) => {
    v.currentTime = 0.5;
  });
  await waitFor(
    'the cue shown at 0.5 s',
    () =>
      player.evaluate((v) => [...(v.textTracks[0]?.activeCues ?? [])].some((c) => c.text.includes('La nuit vient'))),
    { timeout: 5000 },
  );
  await tall(s, 'workspace-montage-subtitles');
}

async function finalRender(s) {
  const { page } = s;
  await page.locator('[data-action=render-all]').waitFor({ timeout: 8000 }); // the header follows the saved languages
  await page.click('[data-action=render-all]');
  const renders = await waitFor(
    'two renders',
    async () => {
      const jobs = (await api(s, 'GET', `/api/jobs?limit=50&project=${enc(road.id)}`)).filter(
        (j) => j.type === 'render',
      );
      return jobs.length === 2 && jobs.every((j) => j.status === 'done')
        ? jobs
        : { ok: false, got: jobs.map((j) => `${j.status} ${j.error ?? ''}`).join(', ') };
    },
    { timeout: 90000, every: 500 },
  );
  for (const j of renders) {
    const [mp4, ...sidecars] = j.outputs;
    assert.deepEqual(
      sidecars,
      ['.srt', '.vtt'].map((ext) => mp4.replace(/\.mp4$/, ext)),
      `the subtitles beside ${mp4}`,
    );
  }
  const exports = await api(s, 'GET', `/api/projects/${enc(road.id)}/media?folder=exports&kind=video`);
  assert.equal(exports.total, 2, 'one export per language');
  await openTab(s, 'exports');
  await waitFor('two export rows', async () => (await page.locator('.export-row').count()) === 2);
  await waitFor('the subtitle downloads', async () => (await page.locator('.export-row [data-sidecar]').count()) === 4);
  await page.locator('[data-backups]').waitFor(); // its targets depend on the settings other checks made
  await waitFor(
    'the export thumbnails',
    () => page.locator('.export-row img').evaluateAll((imgs) => imgs.every((i) => i.complete && i.naturalWidth > 0)),
    { timeout: 8000 },
  ).catch(async (e) => {
    const src = await page.locator('.export-row img').first().getAttribute('src');
    const r = await call(s.studio.url, 'GET', src);
    throw new Error(`${e.message}; ${src} answered ${r.status} ${r.text.slice(0, 200)}`);
  });
  await tall(s, 'workspace-exports');
  await openTab(s, 'overview');
  await page.locator('.frame[data-frame="2"]').waitFor();
  await waitFor('the deliverables', async () => (await page.locator('.deliverable').count()) === 2, { timeout: 8000 });
  await page.locator('[data-activity] .job-item').first().waitFor();
  await tall(s, 'workspace-overview');
}

// scp and ssh read ~/.ssh from the password database, outside the temporary home, so the video
// server is stood in for: scp copies into a local folder, ssh records its command.
function sshStandIns(s) {
  const server = join(s.home.dir, 'video-server');
  mkdirSync(server, { recursive: true });
  const log = join(s.home.dir, 'ssh.log');
  writeFileSync(
    join(s.home.bin, 'scp'),
    `#!/bin/sh
printf 'scp %s\\n' "$*" >> '${log}'
while [ "$1" != "--" ]; do shift; done; shift
cp "$1" '${server}'/"\${2##*/}"
`,
  );
  writeFileSync(join(s.home.bin, 'ssh'), `#!/bin/sh\nprintf 'ssh %s\\n' "$*" >> '${log}'\n`);
  chmodSync(join(s.home.bin, 'scp'), 0o755);
  chmodSync(join(s.home.bin, 'ssh'), 0o755);
  return server;
}

async function shareAndBackUp(s) {
  const { page } = s;
  const server = sshStandIns(s);
  const { settings } = await api(s, 'GET', '/api/settings');
  settings.share = { sshHost: 'videos-e2e', remoteDir: '/srv/videos', publicBaseUrl: 'https://videos.example.test/v' };
  settings.backups = [
    ...(settings.backups ?? []).filter((b) => b.id !== 'e2ews01'),
    { id: 'e2ews01', name: 'Archive atelier', type: 'remote', remote: 'e2earchive', path: 'ateliers' },
  ];
  await api(s, 'PUT', '/api/settings', settings);
  await page
    .context()
    .grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(s.studio.url).origin });
  await s.fresh(); // the settings as saved
  await page.click('[data-nav=projects]');
  await page.locator(`[data-card="${road.id}"]`).click();
  await openTab(s, 'exports');
  const row = page.locator('.export-row').first();
  await row.locator('[data-action=share]').click();
  const link = page.locator('[data-shares] .share-row a').first();
  await link.waitFor({ timeout: 20000 });
  const url = await link.innerText();
  assert.match(url, /^https:\/\/videos\.example\.test\/v\/.+\.mp4$/);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), url, 'the link is on the clipboard');
  assert.equal(readdirSync(server).length, 1, 'the file reached the server');
  await page.locator('[data-backup-target=e2ews01]').click();
  await page.locator('[data-backups] .job-item').waitFor();
  await jobEnds(s, (j) => j.type === 'backup', 'the backup');
  await page.locator('[data-backup-record]').waitFor({ timeout: 8000 });
  assert.ok(existsSync(join(s.home.remote, 'ateliers')), 'the project folder is on the remote');
  assert.match(await page.locator('[data-backup-record]').first().innerText(), /Archive atelier/);
  await tall(s, 'workspace-exports-shared');
}

async function knowledge(s) {
  const { page } = s;
  const { txt } = fixtures(s);
  await openTab(s, 'knowledge');
  await page.locator('[data-input=upload]').setInputFiles(txt);
  await page.locator('.tile[data-path="connaissances/brief.txt"]').waitFor();
  await page.fill('input[name=kb-q]', 'lampe');
  await page.click('[data-action=kb-search]');
  await page.locator('.passage[data-passage="connaissances/brief.txt"]').first().waitFor({ timeout: 10000 });
  await page.fill('input[name=kb-q]', 'xylophone');
  await page.press('input[name=kb-q]', 'Enter');
  await page.locator('[data-kb-empty]').waitFor();
  await tall(s, 'workspace-knowledge');
}

async function assistant(s) {
  const { page } = s;
  const probe = await call(s.studio.url, 'GET', `/api/projects/${enc(road.id)}/agent`);
  if (probe.json === undefined) {
    // A build without the assistant's endpoints: the tab says so with the API's text.
    await openTab(s, 'assistant');
    assert.match(await page.locator('[data-agent-error]').innerText(), /BAD_REPLY/);
    await tall(s, 'workspace-assistant');
    return;
  }
  const models = s.home.models;
  execFileSync('/bin/sh', [resolve(here, '../../tests/fakes/llm/install.sh'), models]);
  const fakeDir = join(models, 'llm-env', 'fake');
  const llmPort = await freePort();
  const cloudPortFile = join(s.home.dir, 'cloud.port');
  writeFileSync(
    join(fakeDir, 'script.json'),
    JSON.stringify([
      {
        tool_calls: [
          { name: 'upsert_shot', arguments: { name: 'Plan assistant', prompt: 'Nora sourit', duration: 3 } },
        ],
      },
      {
        tool_calls: [
          {
            name: 'generate_image',
            arguments: { prompt: 'Nora dans le salon', engine: 'openai', name: 'assistant-1' },
          },
        ],
      },
      {
        tool_calls: [
          { name: 'generate_image', arguments: { prompt: 'Nora au balcon', engine: 'openai', name: 'assistant-2' } },
        ],
      },
      { text: 'Plan ajouté ; deux images attendent votre accord.' },
    ]),
  );
  const llm = startFake([join(fakeDir, 'fake_llm.py'), '--port', String(llmPort)]);
  // The fake cloud accepts the keys its contract tests use.
  const cloud = startFake([
    resolve(here, '../../tests/fakes/cloud/fake_cloud.py'),
    '--port-file',
    cloudPortFile,
    '--exit-on-eof',
  ]);
  try {
    const cloudPort = await portFrom(cloudPortFile);
    const { settings } = await api(s, 'GET', '/api/settings');
    Object.assign(settings, {
      agentProvider: 'openai',
      agentModel: 'fake-model',
      agentBaseUrl: `http://127.0.0.1:${llmPort}/v1`,
      openaiBaseUrl: `http://127.0.0.1:${cloudPort}/openai/v1`,
    });
    await api(s, 'PUT', '/api/settings', settings);
    await api(s, 'PUT', '/api/secrets/agent-openai', { value: 'sk-e2e-agent' });
    await api(s, 'PUT', '/api/secrets/openai', { value: 'sk-test-0123456789abcdef' });
    await s.fresh();
    await page.click('[data-nav=projects]');
    await page.locator(`[data-card="${road.id}"]`).click();
    await openTab(s, 'assistant');
    const send = page.locator('[data-action=agent-send]');
    await page.locator('[data-provider]').filter({ hasText: 'openai' }).waitFor();
    assert.equal(await send.isEnabled(), false, 'a blank message is not sent');
    await page.fill('textarea[name=agent-message]', 'Ajoute un plan et prépare deux images');
    await page.press('textarea[name=agent-message]', 'Control+Enter');
    await page
      .locator('.entry[data-role=assistant]')
      .filter({ hasText: 'deux images attendent' })
      .waitFor({ timeout: 20000 });
    assert.equal(await page.inputValue('textarea[name=agent-message]'), '', 'the composer is cleared');
    assert.deepEqual(
      await page.locator('.chat .entry[data-role]').evaluateAll((els) => els.map((e) => e.getAttribute('data-role'))),
      ['user', 'tool', 'approval', 'approval', 'assistant'],
    );
    assert.ok(
      (await project(s)).shots.some((x) => x.name === 'Plan assistant'),
      'the assistant added the shot',
    );
    await waitFor('the key figures follow the new shot', async () =>
      /0\/3/.test(await page.locator('.kpis').innerText()),
    );
    const approvals = page.locator('.entry[data-role=approval]');
    assert.equal(await approvals.nth(0).locator('[data-action=approve]').count(), 1, 'two buttons while pending');
    await approvals.nth(1).locator('[data-action=refuse]').click();
    await approvals.nth(1).locator('[data-decision]').filter({ hasText: 'Refusé' }).waitFor();
    await approvals.nth(0).locator('[data-action=approve]').click();
    await approvals.nth(0).locator('[data-decision]').filter({ hasText: 'Autorisé' }).waitFor();
    const job = await jobEnds(s, (j) => j.type === 'image' && j.cloud, 'the approved cloud image');
    assert.ok(
      job.outputs.some((o) => o.startsWith('images-depart/assistant-1')),
      `the approved image among ${job.outputs}`,
    );
    const jobs = await api(s, 'GET', `/api/jobs?limit=50&project=${enc(road.id)}`);
    assert.equal(jobs.filter((j) => j.type === 'image' && j.cloud).length, 1, 'the refused call ran nothing');
    await tall(s, 'workspace-assistant');
  } finally {
    llm.stop();
    cloud.stop();
  }
}

async function espace(s) {
  const { page } = s;
  const e = await api(s, 'POST', '/api/projects', {
    name: 'Maison Lueur',
    description: '',
    kind: 'espace',
    parent: '',
    template: '',
  });
  await api(s, 'PUT', `/api/projects/${enc(e.id)}`, {
    name: 'Maison Lueur',
    description: 'Luminaires',
    style: 'Laiton et verre soufflé',
    negative: '',
    physicsRule: false,
    characters: [],
    sets: [],
  });
  const child = await api(s, 'POST', '/api/projects', {
    name: 'Campagne hiver',
    description: '',
    kind: 'projet',
    parent: e.id,
    template: 'serie',
  });
  await s.fresh();
  await page.locator(`[data-space="${e.id}"]`).click();
  await page.locator(`.project-page[data-project="${e.id}"][data-kind=espace]`).waitFor();
  assert.deepEqual(
    await page.locator('.tabs [data-tab]').evaluateAll((els) => els.map((x) => x.getAttribute('data-tab'))),
    ['overview', 'bible', 'media', 'knowledge', 'assistant'],
  );
  await page.locator(`.child-card[data-child="${child.id}"]`).waitFor();
  await page.locator(`.explorer [data-ex="${child.id}"]`).click();
  await page
    .locator(
      `.explorer [data-ex="${child.id}"] + [data-ex-tab=montage], .ex-project:has([data-ex="${child.id}"]) [data-ex-tab=montage]`,
    )
    .first()
    .click();
  await page.locator(`.project-page[data-project="${child.id}"][data-tab=montage]`).waitFor();
  await openTab(s, 'bible');
  assert.match(await page.locator('[data-inherited]').innerText(), /Maison Lueur[\s\S]*Laiton et verre soufflé/);
  await tall(s, 'workspace-espace-child-bible');
  await page.locator('[data-crumb=parent]').click();
  await page.locator(`.project-page[data-project="${e.id}"]`).waitFor();
  await tall(s, 'workspace-espace');
  road.espace = e.id;
  road.child = child.id;
}

// What each tab of the road's project shows once loaded, so a photograph is not of a half page.
const TAB_READY = {
  overview: ['.frame[data-frame="2"]', '.deliverable', '[data-activity] .job-item'],
  bible: ['[data-cast=characters] [data-ref]'],
  media: ['.tile'],
  knowledge: ['.tile[data-path="connaissances/brief.txt"]'],
  shots: ['.shot[data-shot="1"] .take.selected'],
  audio: ['[data-audio-folder="audio/voix"] .audio-row', '[data-audio-folder="audio/musique"] .audio-row'],
  montage: ['[data-timeline] [data-clip="1"]', '[data-subtitles] [data-cue]'],
  exports: ['.export-row', '[data-shares] .share-row', '[data-backup-record]'],
  assistant: ['.chat .entry[data-role=assistant]'],
};

// Units and counts the interface writes itself, per language: one take, a frame rate, a file size.
const OWN_TEXTS = [
  ['overview', '.frame[data-frame="1"]', { fr: /\b1 prise\b/, en: /\b1 take\b/ }],
  ['overview', '.project-head .chips', { fr: /\b30 i\/s\b/, en: /\b30 fps\b/ }],
  ['exports', '.export-row .export-text', { fr: /\d Mo$/, en: /\d MB$/ }],
  ['montage', '[data-total]', { fr: /^Durée totale\u00a0: 6 s$/, en: /^Total length: 6 s$/ }],
];

async function photographTabs(s, suffix, clipped) {
  const lang = suffix.startsWith('en') ? 'en' : 'fr';
  const { page } = s;
  const check = async (name) => clipped.push(...(await clippedSelects(page, '.main')).map((c) => `${name}: ${c}`));
  await page.click('[data-nav=projects]');
  await page.locator(`[data-card="${road.id}"]`).click();
  for (const [tab, ready] of Object.entries(TAB_READY)) {
    await openTab(s, tab);
    for (const sel of ready) await page.locator(sel).first().waitFor({ timeout: 8000 });
    await page.locator('img').evaluateAll((imgs) => Promise.all(imgs.map((i) => i.decode().catch(() => {}))));
    const name = `workspace-${tab}-${suffix}`;
    for (const [at, sel, want] of OWN_TEXTS) {
      if (at === tab) assert.match(await page.locator(sel).first().innerText(), want[lang], `${sel} in ${name}`);
    }
    if (tab === 'montage') {
      // The clip editors hold the most fields side by side: each kind is opened, the audio one photographed.
      await page.locator('[data-track=video] .clip').first().click();
      await page.locator('[data-editor=video]').waitFor();
      await check(`${name} (video clip)`);
      await page.locator('[data-track=voice] .clip').first().click();
      await page.locator('[data-editor=audio]').waitFor();
    }
    await check(name);
    await tall(s, name);
  }
  await page.locator(`[data-space="${road.espace}"]`).click();
  await page.locator(`.project-page[data-project="${road.espace}"] .child-card[data-child="${road.child}"]`).waitFor();
  await check(`workspace-espace-${suffix}`);
  await tall(s, `workspace-espace-${suffix}`);
}

// The same project again in English, then in the light theme, switched by the sidebar's own controls.
async function otherLanguageAndTheme(s) {
  const { page } = s;
  await s.fresh();
  const clipped = [];
  try {
    await page.click('[data-lang=en]');
    await page.locator('[data-nav=dashboard] .nav-label').filter({ hasText: 'Dashboard' }).waitFor();
    await photographTabs(s, 'en', clipped);
    await page.click('[data-action=theme]');
    await page.locator('html[data-theme=light]').waitFor();
    await photographTabs(s, 'en-light', clipped);
    await page.click('[data-lang=fr]');
    await photographTabs(s, 'light', clipped);
    assert.deepEqual(clipped, [], 'selects whose text is cut short');
  } finally {
    await page.evaluate(() => {
      localStorage.setItem('lang', 'fr');
      localStorage.setItem('theme', 'dark');
    });
    await s.fresh();
  }
}

// The smallest window the studio is made for, in both languages: tab strips whole (in an espace's
// project too, beside the explorer), no control under another, a header that leaves the room to the work.
async function layoutAt1280(s) {
  const { page } = s;
  const faults = [];
  await page.setViewportSize({ width: 1280, height: 800 });
  try {
    for (const lang of ['fr', 'en']) {
      await s.fresh();
      await page.click(`[data-lang=${lang}]`);
      for (const [id, tabs] of [
        [road.id, Object.keys(TAB_READY)],
        [road.child, ['overview', 'shots', 'audio', 'montage', 'exports', 'assistant']],
      ]) {
        for (const tab of tabs) {
          await page.goto(new URL(`/projects/${enc(id)}/${tab}`, s.studio.url).href);
          await page.locator(`.project-page[data-project="${id}"][data-tab=${tab}]`).waitFor();
          if (id === road.id)
            for (const sel of TAB_READY[tab]) await page.locator(sel).first().waitFor({ timeout: 8000 });
          const head = await page.locator('.project-head').evaluate((h) => h.getBoundingClientRect().height);
          if (head > 240) faults.push(`${lang} ${id}/${tab}: the header takes ${Math.round(head)} of 800 px`);
          // Every scroll position of the tab: a control may be covered anywhere down the page.
          const height = await page.locator('.main').evaluate((m) => m.scrollHeight - m.clientHeight);
          for (let y = 0; ; y += 600) {
            await page.locator('.main').evaluate((m, top) => m.scrollTo(0, top), Math.min(y, Math.max(0, height)));
            faults.push(...(await layoutFaults(page, '.main')).map((f) => `${lang} ${id}/${tab}: ${f}`));
            if (y >= height) break;
          }
          faults.push(...(await clippedSelects(page, '.main')).map((f) => `${lang} ${id}/${tab}: ${f}`));
        }
      }
      await s.screenshot(`layout-1280-${lang}`);
    }
    assert.deepEqual([...new Set(faults)], [], 'layout faults at 1280 × 800');
  } finally {
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.evaluate(() => localStorage.setItem('lang', 'fr'));
    await s.fresh();
  }
}

export const WORKSPACE_CHECKS = [
  ['workspace: a project is created and opens on its nine tabs', createProject],
  ['workspace media: a reference is uploaded with its role, retagged and found by search', uploadReference],
  ['workspace bible: style and a character with a picked reference are saved', writeBible],
  ['workspace image dialog: a start image is generated and followed to its end', startImage],
  [
    'workspace shots: two shots get takes, the last frame of one starts the next, both go to the timeline',
    shotsAndTakes,
  ],
  ['workspace audio: a voice and a music are generated and added to the montage', audio],
  ['workspace montage: the preview plays the new file; languages give one preview each', previewPlays],
  ['workspace montage subtitles: the voice cue is listed, its text edited, the preview shows it as a track', subtitles],
  ['workspace: the final render in two languages lands in the exports and the overview', finalRender],
  ['workspace exports: a render is shared (link copied) and the project backed up', shareAndBackUp],
  ['workspace knowledge: a document is uploaded and searched', knowledge],
  ['workspace assistant: a message adds a shot, a paid image call is refused and another approved', assistant],
  ['workspace espace: five tabs, the explorer, the inherited bible', espace],
  ['workspace tabs photographed again in English and in the light theme, no select cut short', otherLanguageAndTheme],
  [
    'workspace layout at 1280 × 800 in both languages: tab strips whole, no covered control, a compact header',
    layoutAt1280,
  ],
];
