import { describe, expect, it } from 'vitest';
import {
  audioClipFor,
  audioLength,
  clipForFile,
  clipSource,
  clipWidth,
  cueTime,
  imageSize,
  move,
  newShot,
  pickTab,
  previewPath,
  previewTrackPath,
  lanesOf,
  randomId,
  rulerStep,
  shareLink,
  shotsToClips,
  tabsOf,
  timelineWidth,
  type Shot,
} from './model';
import { windowRange } from './windowed';
import { montageFaults, outOfBounds } from './bounds';
import type { NumberField } from '../records';
import { canSend, readableArgs } from './Assistant';
import { byScene } from './Overview';
import { defaultSeconds, needsVoiceId } from './Audio';

const shot = (over: Partial<Shot>): Shot => ({ ...newShot(1), ...over });

describe('tabs', () => {
  it('an espace has five tabs, a project nine; an unknown or foreign tab falls back to the overview', () => {
    expect(tabsOf({ kind: 'espace' })).toEqual(['overview', 'bible', 'media', 'knowledge', 'assistant']);
    expect(tabsOf({ kind: 'projet' })).toHaveLength(9);
    expect(pickTab({ kind: 'espace' }, 'montage')).toBe('overview');
    expect(pickTab({ kind: 'projet' }, 'montage')).toBe('montage');
    expect(pickTab({ kind: 'projet' }, 'nope')).toBe('overview');
  });
});

describe('shots', () => {
  it('a new shot has no id and is named by its position', () => {
    expect(newShot(4, 'images-depart/a.png')).toMatchObject({
      id: '',
      name: 'Plan 4',
      duration: 3,
      startImage: 'images-depart/a.png',
      takes: [],
      selected: '',
    });
  });
  it('only shots with a selected take go to the timeline, with their duration and no trim', () => {
    const clips = shotsToClips([
      shot({ id: 's1', duration: 4, selected: 'plans/a.mp4' }),
      shot({ id: 's2', selected: '' }),
      shot({ id: 's3', duration: 2.5, selected: 'plans/c.mp4' }),
    ]);
    expect(clips).toEqual([
      { id: '', shotId: 's1', duration: 4, trim: 0 },
      { id: '', shotId: 's3', duration: 2.5, trim: 0 },
    ]);
  });
  it('moves stay inside the list', () => {
    expect(move([1, 2, 3], 0, 1)).toEqual([2, 1, 3]);
    expect(move([1, 2, 3], 0, -1)).toEqual([1, 2, 3]);
    expect(move([1, 2, 3], 2, 1)).toEqual([1, 2, 3]);
  });
  it('the storyboard groups by scene in shot order, numbering shots across groups', () => {
    const g = byScene([shot({ scene: 'A' }), shot({ scene: '' }), shot({ scene: 'A' })]);
    expect(g.map((x) => [x.scene, x.shots.map((s) => s.n)])).toEqual([
      ['A', [1, 3]],
      ['', [2]],
    ]);
  });
});

describe('audio clips', () => {
  it.each([
    ['audio/musique', 20, { kind: 'music', volume: 0.6, fadeIn: 1, fadeOut: 2 }],
    ['audio/musique', 4, { kind: 'music', volume: 0.6, fadeIn: 1, fadeOut: 1 }],
    ['audio/voix', 20, { kind: 'voice', volume: 1, fadeIn: 0, fadeOut: 0 }],
    ['audio/bruitages', 2, { kind: 'sfx', volume: 1, fadeIn: 0, fadeOut: 0 }],
  ])('%s of %d s', (folder, duration, want) => {
    expect(audioClipFor('x.mp3', folder, duration)).toMatchObject({ id: '', at: 0, trim: 0, length: 0, ...want });
  });
  it('switching kind sets the length', () => {
    expect([defaultSeconds('music'), defaultSeconds('sfx'), defaultSeconds('voice')]).toEqual([30, 4, 0]);
  });
  it('an audio clip sounds for its length, else its probed rest, 3 s until probed', () => {
    expect(audioLength({ length: 5, trim: 0 }, 20)).toBe(5);
    expect(audioLength({ length: 0, trim: 4 }, 20)).toBe(16);
    expect(audioLength({ length: 0, trim: 19.9 }, 20)).toBe(0.5);
    expect(audioLength({ length: 0, trim: 0 }, undefined)).toBe(3);
  });
});

describe('timeline', () => {
  it('a still becomes a 3-second clip without a probe; a video takes its probed duration to 0.01 s', async () => {
    const probe = async () => {
      throw new Error('probed a still');
    };
    expect(await clipForFile('plans/a.HEIC', probe)).toEqual({ id: '', path: 'plans/a.HEIC', duration: 3, trim: 0 });
    expect((await clipForFile('plans/b.mp4', async () => 4.23456)).duration).toBe(4.23);
  });
  it('ruler steps by zoom', () => {
    expect([160, 81, 80, 31, 30, 13, 12, 6].map(rulerStep)).toEqual([1, 1, 2, 2, 5, 5, 10, 10]);
  });
  it('the width covers the video, every audio end and at least 10 s', () => {
    expect(timelineWidth({ clips: [], audio: [] }, {}, 40)).toBe(440);
    expect(timelineWidth({ clips: [{ id: '', duration: 12, trim: 0 }], audio: [] }, {}, 10)).toBe(160);
    const audio = [
      { id: '', kind: 'music', path: 'm.mp3', at: 8, trim: 0, length: 0, volume: 1, fadeIn: 0, fadeOut: 0 },
    ];
    expect(timelineWidth({ clips: [], audio }, { 'm.mp3': 30 }, 10)).toBe(420);
    expect(clipWidth(0.1, 6)).toBe(4);
  });
  it('a clip shows its replacement for the language, else the selected take, else its file', () => {
    const shots = [shot({ id: 's1', selected: 'plans/take.mp4' })];
    const c = { id: '', shotId: 's1', duration: 3, trim: 0, alt: { en: 'plans/en.mp4' } };
    expect(clipSource(c, shots, 'en')).toBe('plans/en.mp4');
    expect(clipSource(c, shots, 'fr')).toBe('plans/take.mp4');
    expect(clipSource({ id: '', path: 'plans/x.png', duration: 3, trim: 0 }, shots, '')).toBe('plans/x.png');
  });
  it('previews go to one file per language, or one without languages', () => {
    expect(previewPath('')).toBe('montage/apercu.mp4');
    expect(previewPath('en')).toBe('montage/apercu-en.mp4');
    expect(previewTrackPath('')).toBe('montage/apercu.vtt');
    expect(previewTrackPath('pt')).toBe('montage/apercu-pt.vtt');
  });

  it('writes cue times as minutes, seconds and tenths', () => {
    for (const [s, want] of [
      [0, '0:00.0'],
      [2.25, '0:02.3'],
      [59.96, '1:00.0'],
      [65.3, '1:05.3'],
      [600, '10:00.0'],
    ] as const)
      expect(cueTime(s), String(s)).toBe(want);
  });
});

describe('small rules', () => {
  it('portrait and square montages ask for portrait images', () => {
    expect(imageSize({ width: 1080, height: 1920 })).toEqual({ width: 1088, height: 1920 });
    expect(imageSize({ width: 1080, height: 1080 })).toEqual({ width: 1088, height: 1920 });
    expect(imageSize({ width: 1920, height: 1080 })).toEqual({ width: 1920, height: 1088 });
  });
  it('a share link is the first https output', () => {
    expect(shareLink(['/tmp/x.log', 'http://a', 'https://b/v.mp4', 'https://c'])).toBe('https://b/v.mp4');
    expect(shareLink(null)).toBe('');
  });
  it('ids are base 36 of the asked length', () => {
    expect(randomId(6)).toMatch(/^[0-9a-z]{6}$/);
    expect(randomId(3, () => 0.9999)).toBe('zzz');
  });
  it.each([
    ['hi', { running: false, ready: true }, true],
    ['   ', { running: false, ready: true }, false],
    ['hi', { running: true, ready: true }, false],
    ['hi', { running: false, ready: false }, false],
    ['hi', undefined, false],
  ])('send %j with %j: %s', (msg, s, want) => expect(canSend(msg, s)).toBe(want));
});

describe('lanes inside an audio track', () => {
  it.each<[string, [number, number][], number[], number]>([
    ['none', [], [], 1],
    [
      'one voice per language at the same start',
      [
        [0, 4],
        [0, 4],
      ],
      [0, 1],
      2,
    ],
    [
      'one after the other share a lane',
      [
        [0, 2],
        [2, 4],
        [4, 5],
      ],
      [0, 0, 0],
      1,
    ],
    [
      'an overlap takes the first free lane',
      [
        [0, 5],
        [1, 2],
        [3, 6],
        [5.5, 7],
      ],
      [0, 1, 1, 0],
      2,
    ],
    [
      'order of the list does not matter',
      [
        [3, 6],
        [0, 5],
      ],
      [1, 0],
      2,
    ],
  ])('%s', (_, spans, lane, count) => {
    expect(lanesOf(spans.map(([start, end]) => ({ start, end })))).toEqual({ lane, count });
  });
});

describe('windowed rows', () => {
  it.each<[string, number, number, number, [number, number, number, number]]>([
    ['the top of a long list', 1000, 0, 900, [0, 12, 0, 988 * 100]],
    ['the middle', 1000, 50_000, 50_900, [497, 512, 497 * 100, 488 * 100]],
    ['the end', 1000, 99_500, 100_400, [992, 1000, 992 * 100, 0]],
    ['a short list is drawn whole', 3, 0, 900, [0, 3, 0, 0]],
  ])('%s', (_, count, top, bottom, [start, end, before, after]) => {
    expect(windowRange(count, () => 100, top, bottom)).toEqual({ start, end, before, after });
  });
});

describe('the voice form', () => {
  it.each<[string, string, string, string, string, boolean]>([
    ['voice', 'elevenlabs', '', '', '', true],
    ['voice', '', 'elevenlabs', '', '', true],
    ['voice', '', 'elevenlabs', '', 'abc', false],
    ['voice', 'elevenlabs', '', ' id1 ', '', false],
    ['voice', 'voice-local', 'elevenlabs', '', '', false],
    ['music', 'elevenlabs', '', '', '', false],
  ])(
    '%s by %s (default %s), voice %j, settings %j: needs an id %s',
    (kind, engine, def, voiceId, settingsVoice, want) => {
      expect(needsVoiceId({ kind: kind as 'voice', engine, voiceId }, def, settingsVoice)).toBe(want);
    },
  );
});

describe("the assistant's tool arguments", () => {
  it.each<[string, [string, string][] | null]>([
    [
      '{"prompt":"Nora dans le salon","engine":"openai","refs":["a.png","b.png"],"fast":true,"size":{"w":1}}',
      [
        ['prompt', 'Nora dans le salon'],
        ['engine', 'openai'],
        ['refs', 'a.png, b.png'],
        ['fast', 'true'],
        ['size', '{"w":1}'],
      ],
    ],
    ['plain text', null],
    ['[1,2]', null],
    ['{broken', null],
    ['', null],
  ])('%s', (text, want) => {
    expect(readableArgs(text)).toEqual(want);
  });
});

describe('bounds checked in the forms', () => {
  it.each<[NumberField, number, boolean]>([
    ['montage.loudness', -164, true],
    ['montage.loudness', -14, false],
    ['montage.loudness', 0, false],
    ['montage.fps', 100000, true],
    ['montage.width', 2147483647, true],
    ['montage.width', 1081, true],
    ['montage.width', 1080, false],
    ['montage.audio.length', 325, false],
    ['montage.audio.fadeIn', 61, true],
    ['montage.clips.trim', -1, true],
    ['montage.audio.volume', Number.NaN, true],
  ])('%s = %d breaks its bound: %s', (field, value, want) => {
    expect(outOfBounds(field, value)).toBe(want);
  });

  it('names each clip whose number breaks its bound', () => {
    const m = {
      clips: [
        { id: '', duration: 3, trim: 0 },
        { id: '', duration: 4000, trim: 0 },
      ],
      audio: [],
      width: 1080,
      height: 1920,
      fps: 30,
      loudness: -164,
    };
    expect(montageFaults(m as never)).toEqual([
      { field: 'montage.loudness' },
      { field: 'montage.clips.duration', index: 1 },
    ]);
  });
});
