// The project document as the workspace edits it, and the pure rules the tabs follow.

import type { AudioClip, Character, Montage, Project, Shot, Take, TimelineClip } from '../records';

export type {
  AudioClip,
  BackupRecord,
  Character,
  Cue,
  MediaItem,
  MediaPage,
  Montage,
  Passage,
  ShareRecord,
  Shot,
  Subtitles,
  Take,
  TimelineClip,
} from '../records';
/** The project document as the workspace edits it. */
export type ProjectDoc = Project;

export const TABS = [
  'overview',
  'bible',
  'media',
  'knowledge',
  'shots',
  'audio',
  'montage',
  'exports',
  'assistant',
] as const;
export type Tab = (typeof TABS)[number];
export const ESPACE_TABS: readonly Tab[] = ['overview', 'bible', 'media', 'knowledge', 'assistant'];
export const CHILD_TABS: readonly Tab[] = ['overview', 'shots', 'audio', 'montage', 'exports', 'assistant'];

export const isEspace = (p: { kind?: string }) => p.kind === 'espace';
export const tabsOf = (p: { kind?: string }): readonly Tab[] => (isEspace(p) ? ESPACE_TABS : TABS);

/** The requested tab when this kind of page has it, else the overview. */
export function pickTab(p: { kind?: string }, wanted?: string): Tab {
  return (tabsOf(p) as readonly string[]).includes(wanted ?? '') ? (wanted as Tab) : 'overview';
}

export const MEDIA_FOLDERS = [
  'references/personnages',
  'references/decors',
  'references/styles',
  'references/videos',
  'images-depart',
  'plans',
  'audio/voix',
  'audio/musique',
  'audio/bruitages',
  'montage',
  'exports',
  'controle',
  'connaissances',
  'archives',
] as const;
export const MEDIA_KINDS = ['image', 'video', 'audio', 'document'] as const;
export const MONTAGE_LANGS = ['fr', 'en', 'es', 'pt', 'ar'] as const;
export const LANG_NAMES: Record<string, string> = {
  fr: 'Français',
  en: 'English',
  es: 'Español',
  pt: 'Português',
  ar: 'العربية',
};
export const FORMATS = [
  { width: 1080, height: 1920, label: '9:16' },
  { width: 1920, height: 1080, label: '16:9' },
  { width: 1080, height: 1080, label: '1:1' },
  { width: 3840, height: 2160, label: '4K' },
] as const;
export const FPS_CHOICES = [24, 25, 30, 60] as const;
export const MEDIA_PAGE = 60;

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';
export function randomId(length: number, random: () => number = Math.random): string {
  let out = '';
  for (let i = 0; i < length; i++) out += BASE36[Math.floor(random() * 36) % 36];
  return out;
}

export function newCharacter(): Character {
  return { id: randomId(6), name: '', description: '', refs: [] };
}

/** A shot made here; the server gives it its id when the list is saved. */
export function newShot(position: number, startImage = ''): Shot {
  return {
    id: '',
    scene: '',
    name: `Plan ${position}`,
    duration: 3,
    prompt: '',
    startImage,
    engine: '',
    seed: 0,
    steps: 0,
    notes: '',
    takes: [],
    selected: '',
    approved: false,
  };
}

export const selectedTake = (s: Shot): Take | undefined => s.takes.find((t) => t.path === s.selected);

/** The timeline made from the shots: one clip per shot with a selected take, in shot order. */
export function shotsToClips(shots: readonly Shot[]): TimelineClip[] {
  return shots.filter((s) => s.selected !== '').map((s) => ({ id: '', shotId: s.id, duration: s.duration, trim: 0 }));
}

export const audioKindOfFolder = (folder: string): string =>
  folder === 'audio/musique' ? 'music' : folder === 'audio/bruitages' ? 'sfx' : 'voice';

/** An audio clip for a library file of the given probed duration. */
export function audioClipFor(path: string, folder: string, duration: number): AudioClip {
  const kind = audioKindOfFolder(folder);
  const music = kind === 'music';
  return {
    id: '',
    kind,
    path,
    at: 0,
    trim: 0,
    length: 0,
    volume: music ? 0.6 : 1,
    fadeIn: music ? 1 : 0,
    fadeOut: music ? Math.min(2, duration / 4) : 0,
  };
}

export const STILL_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'heic'];
export const isStill = (path: string) => STILL_EXTENSIONS.includes((path.split('.').pop() ?? '').toLowerCase());
export const STILL_SECONDS = 3;

/** A video-track clip for a file; a still lasts three seconds and needs no probe. */
export async function clipForFile(path: string, probe: (p: string) => Promise<number>): Promise<TimelineClip> {
  const duration = isStill(path) ? STILL_SECONDS : Math.round((await probe(path)) * 100) / 100;
  return { id: '', path, duration, trim: 0 };
}

/** The preview file of a montage in one language (or the only one when it has none). */
export const previewPath = (lang: string) => (lang ? `montage/apercu-${lang}.mp4` : 'montage/apercu.mp4');

/** The text track of that preview, written beside it by the render. */
export const previewTrackPath = (lang: string) => previewPath(lang).replace(/\.mp4$/, '.vtt');

/** A cue time as minutes, seconds and tenths: 1:05.3. */
export function cueTime(seconds: number): string {
  const tenths = Math.round(seconds * 10);
  const m = Math.floor(tenths / 600);
  const s = (tenths % 600) / 10;
  return `${m}:${s < 10 ? '0' : ''}${s.toFixed(1)}`;
}

export const viewLangOf = (m: Pick<Montage, 'languages'>) => m.languages?.[0] ?? '';

/** Whether an item tagged with lang plays in the view language. */
export const playsIn = (itemLang: string | undefined, view: string) => !itemLang || !view || itemLang === view;

/** Size asked of the image engines: portrait for a portrait or square montage. */
export function imageSize(m: Pick<Montage, 'width' | 'height'>): { width: number; height: number } {
  return m.height >= m.width ? { width: 1088, height: 1920 } : { width: 1920, height: 1088 };
}

export function rulerStep(pxPerSecond: number): number {
  if (pxPerSecond > 80) return 1;
  if (pxPerSecond > 30) return 2;
  if (pxPerSecond > 12) return 5;
  return 10;
}

/** How long an audio clip sounds: its length when set, else its probed duration past the trim. */
export function audioLength(c: Pick<AudioClip, 'length' | 'trim'>, probed: number | undefined): number {
  if (c.length > 0) return c.length;
  if (probed === undefined) return 3;
  return Math.max(0.5, probed - c.trim);
}

export const videoTotal = (m: Pick<Montage, 'clips'>) => m.clips.reduce((sum, c) => sum + c.duration, 0);

export function timelineWidth(
  m: Pick<Montage, 'clips' | 'audio'>,
  probed: Record<string, number>,
  zoom: number,
): number {
  let end = Math.max(videoTotal(m), 10);
  for (const a of m.audio) end = Math.max(end, a.at + audioLength(a, probed[a.path]));
  return end * zoom + 40;
}

export const clipWidth = (duration: number, zoom: number) => Math.max(4, duration * zoom - 2);

/** What a video clip shows in a language: its replacement, else the shot's selected take, else its file. */
export function clipSource(c: TimelineClip, shots: readonly Shot[], lang: string): string {
  if (lang && c.alt?.[lang]) return c.alt[lang];
  if (c.shotId) {
    const s = shots.find((x) => x.id === c.shotId);
    if (s?.selected) return s.selected;
  }
  return c.path ?? '';
}

/** The first https address among a job's outputs: the public link of a share. */
export const shareLink = (outputs: readonly string[] | null | undefined) =>
  (outputs ?? []).find((o) => o.startsWith('https://')) ?? '';

/** Moves the item at i by delta places; out-of-range moves change nothing. */
export function move<T>(list: readonly T[], i: number, delta: number): T[] {
  const j = i + delta;
  if (i < 0 || i >= list.length || j < 0 || j >= list.length) return [...list];
  const out = [...list];
  [out[i], out[j]] = [out[j], out[i]];
  return out;
}

/** A path picked from the espace's media, as the project refers to it. */
export const fromEspace = (path: string) => `espace/${path}`;

export const isReferenceFolder = (folder: string) => folder.startsWith('references/');

/** A stretch of the timeline, in seconds. */
export interface Span {
  start: number;
  end: number;
}

/**
 * The lane of each span inside its track: the first lane free at its start, so clips that play
 * at the same time (one voice per language) sit one under the other and each can be reached.
 */
export function lanesOf(spans: readonly Span[]): { lane: number[]; count: number } {
  const order = spans.map((_, i) => i).sort((a, b) => spans[a].start - spans[b].start || a - b);
  const ends: number[] = [];
  const lane = new Array<number>(spans.length).fill(0);
  for (const i of order) {
    // A clip may start where the previous one ends; the hundredth of a second absorbs rounding.
    let l = ends.findIndex((e) => e <= spans[i].start + 0.005);
    if (l < 0) l = ends.push(0) - 1;
    ends[l] = spans[i].end;
    lane[i] = l;
  }
  return { lane, count: Math.max(1, ends.length) };
}
