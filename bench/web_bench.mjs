// The interface at film scale, in Debian's Chromium against the real studio: a project of 1 000
// shots (2 000 takes), 10 000 media files and 1 000 timeline clips beside a project of 3 shots.
// Prints, per tab, the time from the click to the tab drawn and the longest task meanwhile; the
// cost of one key typed in a shot prompt in both projects; the frame rate while the shot list
// scrolls; and how the polls of an unchanged project are answered (304 or 200).
//   node bench/web_bench.mjs        (ORVALIS_BIN: the executable, default build/orvalis;
//                                    CHROMIUM: the browser, default /usr/bin/chromium)
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { call, makeHome, startStudio } from '../web/e2e/studio.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = await import(resolve(root, 'web/node_modules/playwright-core/index.mjs'));
const bin = resolve(root, process.env.ORVALIS_BIN || 'build/orvalis');
const SHOTS = 1000;
const MEDIA = 10000;
const CLIPS = 1000;
const TABS = {
  overview: '.frame', bible: 'textarea[name=style]', media: '[data-count]', knowledge: '.kb, .media-browser', shots: '.shot',
  audio: '.audio-folder', montage: '[data-timeline] .clip', exports: '[data-shares]', assistant: '.composer',
};

async function api(base, method, path, body) {
  const r = await call(base, method, path, body);
  if (r.status >= 400) throw new Error(`${method} ${path}: ${r.status} ${r.text.slice(0, 200)}`);
  return r.json;
}

function fixtures(dir) {
  mkdirSync(dir, { recursive: true });
  const png = join(dir, 'still.png');
  const mp4 = join(dir, 'take.mp4');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=gray:s=108x192', '-frames:v', '1', png]);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=gray:s=108x192:d=1', '-pix_fmt', 'yuv420p', mp4]);
  return { png, mp4 };
}

async function makeProject(base, projectsRoot, name, shots, media, clips, files) {
  const p = await api(base, 'POST', '/api/projects', { name, description: '', kind: 'projet', parent: '', template: 'libre' });
  const dir = join(projectsRoot, p.id);
  copyFileSync(files.png, join(dir, 'images-depart', 'still.png'));
  copyFileSync(files.mp4, join(dir, 'plans', 'take.mp4'));
  for (let i = 0; i < media; i++) copyFileSync(files.png, join(dir, 'images-depart', `image-${String(i).padStart(5, '0')}.png`));
  const take = (k) => ({ path: 'plans/take.mp4', created: new Date().toISOString(), engine: 'wan5b', seed: k, prompt: 'p' });
  const list = Array.from({ length: shots }, (_, i) => ({
    id: '', scene: `Scène ${1 + Math.floor(i / 20)}`, name: `Plan ${i + 1}`, duration: 3, prompt: `Plan ${i + 1} : la lampe s'allume`,
    startImage: 'images-depart/still.png', engine: '', seed: 0, steps: 0, notes: '', takes: [take(1), take(2)],
    selected: 'plans/take.mp4', approved: i % 3 === 0,
  }));
  const saved = await api(base, 'PUT', `/api/projects/${p.id}/shots`, list);
  const m = (await api(base, 'GET', `/api/projects/${p.id}`)).montage;
  const timeline = Array.from({ length: clips }, (_, i) => ({ id: '', shotId: saved[i % saved.length].id, duration: 3, trim: 0 }));
  await api(base, 'PUT', `/api/projects/${p.id}/montage`, { ...m, clips: timeline });
  return p.id;
}

// Longest main-thread task seen by the page since the mark, in milliseconds.
const watchTasks = () => {
  window.__tasks = [];
  new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__tasks.push(e.duration); }).observe({ type: 'longtask', buffered: false });
};

async function tabTimes(page, base, id) {
  const out = {};
  // From the assistant tab (the lightest), every tab in turn, the overview included.
  await page.goto(`${base}/projects/${id}/assistant`);
  await page.locator(TABS.assistant).first().waitFor({ timeout: 60000 });
  for (const [tab, ready] of Object.entries(TABS)) {
    if (tab === 'assistant') continue;
    await page.evaluate(() => { window.__tasks = []; });
    const t0 = await page.evaluate(() => performance.now());
    await page.click(`.tabs [data-tab=${tab}]`);
    await page.locator(`.project-page[data-tab=${tab}] ${ready}`).first().waitFor({ timeout: 60000 });
    // Drawn: the frame after the content is in the document.
    const t1 = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now()), 0))));
    await page.waitForTimeout(300);
    const longest = await page.evaluate(() => Math.max(0, ...window.__tasks));
    out[tab] = { ms: t1 - t0, longest };
    if (tab === 'media') {
      // The folder of 10 000 images, as the director opens it from the tab.
      await page.evaluate(() => { window.__tasks = []; });
      const f0 = await page.evaluate(() => performance.now());
      await page.selectOption('select[name=folder]', 'images-depart');
      await page.locator('.media-browser[data-media-folder="images-depart"] .tile').first().waitFor({ timeout: 60000 });
      const f1 = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now()), 0))));
      await page.waitForTimeout(300);
      out['media (10 000)'] = { ms: f1 - f0, longest: await page.evaluate(() => Math.max(0, ...window.__tasks)) };
    }
  }
  return out;
}

// Mean time of one key in the first shot's prompt: the input event and the frame it draws.
async function keyCost(page, base, id) {
  await page.goto(`${base}/projects/${id}/shots`);
  const box = page.locator('.shot[data-shot="0"] textarea[name=shot-prompt]');
  await box.waitFor({ timeout: 60000 });
  await box.focus();
  return page.evaluate(async () => {
    const el = document.querySelector('.shot[data-shot="0"] textarea[name=shot-prompt]');
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const times = [];
    for (let i = 0; i < 40; i++) {
      await frame();
      const t0 = performance.now();
      el.value += 'a';
      el.dispatchEvent(new Event('input', { bubbles: true }));
      await frame();
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    return { median: times[times.length >> 1], mean: times.reduce((a, b) => a + b, 0) / times.length };
  });
}

// Frames drawn while the shot list scrolls down by 40 px a frame for 3 seconds.
async function scrollRate(page) {
  return page.evaluate(() => new Promise((done) => {
    const main = document.querySelector('.main');
    const stamps = [];
    const end = performance.now() + 3000;
    const step = (t) => {
      stamps.push(t);
      main.scrollTop += 40;
      if (t < end) requestAnimationFrame(step);
      else {
        const gaps = stamps.slice(1).map((s, i) => s - stamps[i]);
        done({ fps: (stamps.length - 1) / ((stamps.at(-1) - stamps[0]) / 1000), over20: gaps.filter((g) => g > 20).length, frames: gaps.length });
      }
    };
    requestAnimationFrame(step);
  }));
}

async function main() {
  const home = makeHome();
  const studio = await startStudio(bin, home);
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const base = studio.url.replace(/\/$/, '');
    const { settings } = await api(base, 'GET', '/api/settings');
    const files = fixtures(join(home.dir, 'bench-fixtures'));
    const t0 = Date.now();
    const big = await makeProject(base, settings.projectsRoot, 'Film long', SHOTS, MEDIA, CLIPS, files);
    const small = await makeProject(base, settings.projectsRoot, 'Film court', 3, 10, 3, files);
    console.log(`fixture: ${SHOTS} shots (${SHOTS * 2} takes), ${MEDIA} media files, ${CLIPS} clips, made in ${Date.now() - t0} ms`);
    const ctx = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'fr-FR' });
    await ctx.addInitScript(watchTasks);
    const page = await ctx.newPage();

    const times = await tabTimes(page, base, big);
    console.log('tab             click→drawn  longest task   (1 000 shots, 10 000 media, 1 000 clips)');
    for (const [tab, { ms, longest }] of Object.entries(times)) {
      console.log(`${tab.padEnd(15)} ${ms.toFixed(0).padStart(8)} ms ${longest.toFixed(0).padStart(9)} ms`);
    }
    const smallKey = await keyCost(page, base, small);
    const bigKey = await keyCost(page, base, big);
    console.log(`key in a shot prompt: ${smallKey.median.toFixed(1)} ms (3 shots), ${bigKey.median.toFixed(1)} ms (${SHOTS} shots), `
      + `${(bigKey.median - smallKey.median).toFixed(1)} ms more (medians of 40 keys; means ${smallKey.mean.toFixed(1)} / ${bigKey.mean.toFixed(1)})`);
    const scroll = await scrollRate(page);
    console.log(`scrolling the shot list: ${scroll.fps.toFixed(1)} frames/s, ${scroll.over20} of ${scroll.frames} frames over 20 ms`);

    const polls = [];
    page.on('response', (r) => {
      const u = new URL(r.url());
      if (r.request().method() === 'GET' && u.pathname === `/api/projects/${big}`) polls.push(r.status());
    });
    await page.goto(`${base}/projects/${big}/bible`);
    await page.waitForTimeout(16000);
    const by = (st) => polls.filter((x) => x === st).length;
    console.log(`polls of the unchanged project over 16 s: ${polls.length} (${by(304)} × 304, ${by(200)} × 200)`);
  } finally {
    await browser.close();
    await studio.stop();
    home.remove();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
