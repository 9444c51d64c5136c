import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { runAction } from './action';
import { ApiError } from './http';
import { setLang } from './i18n';
import { currentNotice, dismissNotice, notify, notifyError } from './notify';

beforeEach(() => {
  vi.useFakeTimers();
  dismissNotice();
});
afterEach(() => vi.useRealTimers());

describe('notification line', () => {
  it('shows a message for 3 s and an error for 7 s', async () => {
    notify('ok');
    await vi.advanceTimersByTimeAsync(2999);
    expect(currentNotice()?.text).toBe('ok');
    await vi.advanceTimersByTimeAsync(1);
    expect(currentNotice()).toBeNull();

    notifyError('bad');
    await vi.advanceTimersByTimeAsync(6999);
    expect(currentNotice()).toMatchObject({ text: 'bad', kind: 'error' });
    await vi.advanceTimersByTimeAsync(1);
    expect(currentNotice()).toBeNull();
  });

  it('replaces the previous notice and gives the new one its full time', async () => {
    notifyError('first');
    await vi.advanceTimersByTimeAsync(6000);
    notify('second');
    expect(currentNotice()?.text).toBe('second');
    await vi.advanceTimersByTimeAsync(2000);
    expect(currentNotice()?.text).toBe('second');
    await vi.advanceTimersByTimeAsync(1000);
    expect(currentNotice()).toBeNull();
  });
});

describe('action runner', () => {
  it('is busy while the call runs and shows the success message', async () => {
    const busy: boolean[] = [];
    const result = await runAction(
      async () => {
        expect(busy).toEqual([true]);
        return 42;
      },
      { ok: 'Enregistré.', setBusy: (b) => busy.push(b) },
    );
    expect(result).toBe(42);
    expect(busy).toEqual([true, false]);
    expect(currentNotice()).toMatchObject({ text: 'Enregistré.', kind: 'info' });
  });

  it('turns a failure into an error notification in the current language and returns nothing', async () => {
    setLang('fr');
    const busy: boolean[] = [];
    const result = await runAction(
      async () => {
        throw new ApiError('COMPONENT_MISSING', 'COMPONENT_MISSING:ffmpeg', 400);
      },
      { ok: 'never', setBusy: (b) => busy.push(b) },
    );
    expect(result).toBeUndefined();
    expect(busy).toEqual([true, false]);
    expect(currentNotice()).toMatchObject({
      kind: 'error',
      text: 'Composant manquant : ffmpeg. Installez-le depuis « Modèles et outils ».',
    });
    setLang('en');
    await runAction(() => Promise.reject(new ApiError('HTTP_500', 'internal error', 500)));
    expect(currentNotice()).toMatchObject({ kind: 'error', text: 'Error: internal error' });
  });
});
