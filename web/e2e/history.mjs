// The project's history in the workspace: a shot deleted and saved in the shots tab comes back with
// Ctrl+Z pressed outside any text field and goes again with Ctrl+Shift+Z; the same keys in a text
// field stay the field's; the undo button says what it would take back; the history panel shows
// who did what and brings the project back to an earlier point.
import assert from 'node:assert/strict';
import { call, shotRecord } from './studio.mjs';
import { waitFor } from './page.mjs';

const enc = encodeURIComponent;

async function api(s, method, path, body) {
  const r = await call(s.studio.url, method, path, body);
  if (r.status >= 400) throw new Error(`${method} ${path} answered ${r.status}: ${r.text.slice(0, 200)}`);
  return r.json;
}

async function undoDeletedShot(s) {
  const { page } = s;
  const p = await api(s, 'POST', '/api/projects', {
    name: 'Retours en arrière',
    description: '',
    kind: 'projet',
    parent: '',
    template: 'libre',
  });
  const P = `/api/projects/${enc(p.id)}`;
  await api(s, 'PUT', `${P}/shots`, [shotRecord({ name: 'Ouverture' }), shotRecord({ name: 'Final' })]);
  const names = async () => (await api(s, 'GET', P)).shots.map((x) => x.name).join(', ');
  const shown = () =>
    page.locator('.tab-body input[name=shot-name]').evaluateAll((els) => els.map((e) => e.value).join(', '));
  const until = (what, fn, want) =>
    waitFor(what, async () => {
      const got = await fn();
      return got === want ? got : { ok: false, got };
    });

  await page.goto(new URL(`/projects/${enc(p.id)}/shots`, s.studio.url).href);
  await page.locator(`.project-page[data-project="${p.id}"][data-tab=shots]`).waitFor();
  await until('the two shots shown', shown, 'Ouverture, Final');
  await page.locator('[data-action=delete-shot]').first().click();
  await page.click('[data-action=save-shots]');
  await until('the deletion saved', names, 'Final');
  await until(
    'the undo button names the deletion',
    () => page.getAttribute('[data-action=undo]', 'title'),
    'Annuler : Plan « Ouverture » supprimé',
  );

  // In a text field the keys are the field's own: the project stays as it is.
  await page.locator('input[name=shot-name]').first().focus();
  await page.keyboard.press('Control+z');
  await page.waitForTimeout(300);
  assert.equal(await names(), 'Final', 'Ctrl+Z in a text field changed the project');

  await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
  await page.keyboard.press('Control+z');
  await until('the shot back on the server', names, 'Ouverture, Final');
  await until('the shot back in the open tab', shown, 'Ouverture, Final');
  await until(
    'redo offered',
    () => page.getAttribute('[data-action=redo]', 'title'),
    'Rétablir : Plan « Ouverture » supprimé',
  );

  await page.keyboard.press('Control+Shift+Z');
  await until('the shot deleted again', names, 'Final');
  await until('the tab follows', shown, 'Final');

  // The panel: who did what, and a way back to the first point.
  await page.click('[data-action=history]');
  const panel = page.locator('[data-overlay=history]');
  await panel.waitFor();
  const rows = panel.locator('.history-row');
  await until('both entries listed', () => rows.count(), 2);
  assert.match(await rows.nth(0).innerText(), /Plan « Ouverture » supprimé[\s\S]*Interface/);
  await s.screenshot('history-panel', { onlyIfMissing: true });
  await rows.nth(1).locator('[data-action=restore-entry]').click();
  await until('restored to two shots', names, 'Ouverture, Final');
  await until('three entries, the restore newest', () => rows.count(), 3);
  assert.match(await rows.nth(0).innerText(), /Retour à « 2 plans ajoutés »/);
  await page.keyboard.press('Escape');
  await until('the tab shows the restored list', shown, 'Ouverture, Final');
}

export const HISTORY_CHECKS = [
  [
    'history: Ctrl+Z in the shots tab brings back a deleted shot, Ctrl+Shift+Z deletes it again, the panel restores a point',
    undoDeletedShot,
  ],
];
