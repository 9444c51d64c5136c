// Development aid: screenshots of every screen in both themes at two sizes.
import { chromium } from 'playwright-core';
import { makeHome, startStudio, call } from './studio.mjs';
const out = process.argv[2] || '/tmp/webshots';
const home = makeHome();
const studio = await startStudio(process.env.ORVALIS_BIN, home);
const b = studio.url;
const e = await call(b, 'POST', '/api/projects', { name: 'Maison Lumière', description: 'Marque de luminaires', kind: 'espace', parent: '', template: '' });
await call(b, 'POST', '/api/projects', { name: 'Printemps 2027', description: '', kind: 'projet', parent: e.json.id, template: 'publicite' });
await call(b, 'POST', '/api/projects', { name: 'Tutoriel application mobile', description: 'Prise en main en 5 minutes', kind: 'projet', parent: '', template: 'tutoriel' });
await call(b, 'POST', '/api/components/wan5b/install');
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--disable-gpu'] });
for (const [w, h] of [[1280, 800], [1920, 1080]]) {
  for (const theme of ['dark', 'light']) {
    const ctx = await browser.newContext({ locale: 'fr-FR', colorScheme: theme, viewport: { width: w, height: h } });
    const page = await ctx.newPage();
    page.on('console', (m) => m.type() === 'error' && console.log('console:', m.text()));
    await page.goto(b);
    await page.waitForTimeout(1500);
    const shot = async (n) => page.screenshot({ path: `${out}/${n}-${theme}-${w}.png` });
    await shot('dashboard');
    await page.click('[data-nav=projects]'); await page.waitForTimeout(800); await shot('projects');
    await page.click('[data-action=new-project]'); await page.waitForTimeout(400); await shot('create');
    await page.keyboard.press('Escape');
    await page.click('[data-nav=jobs]'); await page.waitForTimeout(800); await shot('jobs');
    await page.click('[data-action=models]'); await page.waitForTimeout(1200); await shot('models');
    await page.keyboard.press('Escape');
    await page.click('[data-action=settings]'); await page.waitForTimeout(1000);
    await page.click('[data-action=backup-add]'); await shot('settings');
    await page.keyboard.press('Escape');
    await page.click('[data-action=about]'); await page.waitForTimeout(500); await shot('about');
    await ctx.close();
  }
}
await browser.close();
home.releaseTools();
await studio.stop();
home.remove();
