import { describe, expect, it } from 'vitest';
import { errorText } from './errors';
import { translate } from './i18n';
import { renderMemoryBounds } from './records';
import { renderMemoryFault } from './renderMemory';

describe('render-memory field', () => {
  it.each([
    [256, null],
    [1024, null],
    [1048576, null],
    [0, null],
    [255, 'RENDER_MEMORY_OUT_OF_RANGE:256:1048576'],
    [1048577, 'RENDER_MEMORY_OUT_OF_RANGE:256:1048576'],
    [-512, 'RENDER_MEMORY_OUT_OF_RANGE:256:1048576'],
    [512.5, 'RENDER_MEMORY_OUT_OF_RANGE:256:1048576'],
    [NaN, 'RENDER_MEMORY_OUT_OF_RANGE:256:1048576'],
  ])('%s MiB gives %s, as the server judges it', (mb, fault) => {
    expect(renderMemoryFault(mb)).toBe(fault);
  });

  it('reads the bounds the server exports and says them in both languages', () => {
    expect(renderMemoryBounds).toEqual({ min: 256, max: 1048576 });
    const fault = renderMemoryFault(100);
    expect(errorText({ code: fault }, (k, v) => translate('fr', k, v))).toBe(
      'La mémoire des rendus se règle de 256 à 1048576 Mio.',
    );
    expect(errorText({ code: fault }, (k, v) => translate('en', k, v))).toBe(
      'The render memory is set between 256 and 1048576 MiB.',
    );
  });
});
