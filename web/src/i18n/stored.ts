// English for the texts the studio stores in French (job titles and details, catalogue names).
// The stored texts stay as they are; a record carries a key and its values beside its text, and
// the English interface writes them from this table. French shows the stored text itself.
import { fill, type Lang } from './index';

const EN: Record<string, string> = {
  'job.render': 'Final render · {{seconds}} s',
  'job.renderLang': 'Final render · {{lang}} · {{seconds}} s',
  'job.preview': 'Montage preview · {{seconds}} s',
  'job.previewLang': 'Montage preview · {{lang}} · {{seconds}} s',
  'job.shot': 'Shot · {{name}}',
  'job.music': 'Music · {{file}}',
  'job.voice': 'Voice-over · {{file}}',
  'job.sfx': 'Sound effect · {{file}}',
  'job.frames': 'Extracted frames · {{file}}',
  'job.image': 'Image · {{file}}',
  'job.share': 'Sharing · {{file}}',
  'job.restore': 'Restore · {{name}}',
  'job.connect': 'Connection · {{name}}',
  'job.backup': 'Backup · {{name}}',
  'job.install': 'Install · {{name}}',
  'detail.step': 'Step {{n}}/{{total}}',
  'detail.segments': 'Shots {{n}}/{{total}}',
  'detail.assembly': 'Assembly {{detail}}',
  'detail.localVoice': 'Local speech synthesis…',
  'detail.cloudImage': 'Cloud image…',
  'detail.upload': 'Uploading to the video server…',
  'detail.authorize': 'Allow access in the browser that just opened…',
  'detail.receive': 'Receiving {{detail}}',
  'detail.send': 'Sending {{detail}}',
  'detail.waitMemory': 'Waiting for memory: {{free}} GB free, {{need}} GB needed',
  'component.rclone': 'rclone (backup: Google Drive, OneDrive, S3, WebDAV…)',
  'component.wan-env': 'MLX engine (mlx-video)',
  'component.ace-step': 'ACE-Step 1.5 Turbo (music)',
  'component.llm-env': 'MLX engine for language models (mlx-lm)',
  'component.orchestrator': 'Local assistant Qwen3.5 9B (MLX 4-bit)',
  'component.orchestrator-large': 'Local assistant Qwen3.6 35B-A3B (MLX 4-bit, 48 GB of memory or more)',
  'component.voice-local': 'Local voice Qwen3-TTS 1.7B (MLX)',
};

export const STORED_EN: Readonly<Record<string, string>> = EN;

/** The stored text in lang: the English of its key with its values, else the stored text. */
export function storedText(lang: Lang, stored: string, key?: string, args?: Record<string, string>): string {
  if (lang === 'fr' || !key) return stored;
  const text = EN[key];
  return text === undefined ? stored : fill(text, args ?? {});
}

export const componentName = (lang: Lang, c: { id: string; name: string }) =>
  storedText(lang, c.name, 'component.' + c.id);

/** A job's title and detail in lang; an install's component is named in lang too. */
export function jobTexts(
  lang: Lang,
  job: {
    type: string;
    engine?: string;
    title: string;
    titleKey?: string;
    titleArgs?: Record<string, string>;
    detail: string;
    detailKey?: string;
    detailArgs?: Record<string, string>;
  },
): { title: string; detail: string } {
  let args = job.titleArgs;
  if (job.type === 'install' && job.engine && args?.name !== undefined)
    args = { ...args, name: componentName(lang, { id: job.engine, name: args.name }) };
  return {
    title: storedText(lang, job.title, job.titleKey ? 'job.' + job.titleKey : undefined, args),
    detail: storedText(lang, job.detail, job.detailKey ? 'detail.' + job.detailKey : undefined, job.detailArgs),
  };
}
