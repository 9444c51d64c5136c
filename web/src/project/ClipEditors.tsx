// The editors of the selected timeline clip: a video clip (length, trim, language, replacement per
// language, order) or an audio clip (start, trim, length, volume, fades, language, subtitle).
import { useI18n } from '../i18n/context';
import { formatDuration, labelled } from '../format';
import type { NumberField } from '../records';
import { boundText, outOfBounds } from './bounds';
import type { AudioClip, TimelineClip } from './model';

/** The bound a number breaks, under its field, before anything is sent. */
export function BoundHint({ field, value }: { field: NumberField; value: number }) {
  const { t } = useI18n();
  return outOfBounds(field, value) ? (
    <small class="error-line" data-bound={field}>
      {boundText(field, t)}
    </small>
  ) : null;
}

/** A number of a clip, never below min (an unreadable entry counts as min), with its bound. */
function ClipNumber({
  label,
  name,
  min,
  step,
  value,
  field,
  onValue,
}: {
  label: string;
  name: string;
  min: number;
  step: number;
  value: number;
  field: NumberField;
  onValue: (v: number) => void;
}) {
  return (
    <label class="field">
      <span>{label}</span>
      <input
        name={name}
        type="number"
        min={min}
        step={step}
        value={value}
        onInput={(e) => onValue(Math.max(min, Number(e.currentTarget.value) || min))}
      />
      <BoundHint field={field} value={value} />
    </label>
  );
}

export function LangSelect({
  value,
  langs,
  onChange,
}: {
  value: string;
  langs: readonly string[];
  onChange: (l: string) => void;
}) {
  const { t } = useI18n();
  return (
    <label class="field clip-lang">
      <span>{t('montage.clipLang')}</span>
      <select name="clip-lang" value={value} onChange={(e) => onChange(e.currentTarget.value)}>
        <option value="">{t('montage.allLangs')}</option>
        {langs.map((l) => (
          <option key={l} value={l}>
            {l.toUpperCase()}
          </option>
        ))}
      </select>
    </label>
  );
}

// A clip lasts at least 0.2 s; its trim may be nothing.
const VIDEO_FIELDS = [
  ['duration', 'montage.length', 0.2],
  ['trim', 'montage.trim', 0],
] as const;

export function VideoClipEditor({
  clip,
  index,
  count,
  langs,
  view,
  set,
  moveBy,
  remove,
  pickAlt,
}: {
  clip: TimelineClip;
  index: number;
  count: number;
  langs: readonly string[];
  view: string;
  set: (patch: Partial<TimelineClip>) => void;
  moveBy: (delta: number) => void;
  remove: () => void;
  pickAlt: () => void;
}) {
  const { t, lang: uiLang } = useI18n();
  return (
    <div class="card clip-editor" data-editor="video">
      <h4>
        {t('montage.clip')} {index + 1}
      </h4>
      <div class="grid-4">
        {VIDEO_FIELDS.map(([k, label, min]) => (
          <ClipNumber
            key={k}
            label={t(label)}
            name={`clip-${k}`}
            min={min}
            step={0.1}
            value={clip[k]}
            field={`montage.clips.${k}`}
            onValue={(v) => set({ [k]: v })}
          />
        ))}
        <LangSelect value={clip.lang ?? ''} langs={langs} onChange={(l) => set({ lang: l })} />
      </div>
      {view ? (
        <div class="alt-row">
          <span>{labelled(t('montage.altFor', { lang: view.toUpperCase() }), clip.alt?.[view] ?? '—', uiLang)}</span>
          <button type="button" class="button small" data-action="alt-pick" onClick={pickAlt}>
            {t('montage.altPick')}
          </button>
          {clip.alt?.[view] ? (
            <button
              type="button"
              class="button small danger"
              onClick={() => {
                const alt = { ...(clip.alt ?? {}) };
                delete alt[view];
                set({ alt });
              }}
            >
              {t('montage.remove')}
            </button>
          ) : null}
        </div>
      ) : null}
      <div class="toolbar">
        <button type="button" class="button small" disabled={index === 0} onClick={() => moveBy(-1)}>
          ←
        </button>
        <button type="button" class="button small" disabled={index === count - 1} onClick={() => moveBy(1)}>
          →
        </button>
        <button type="button" class="button small danger" data-action="remove-clip" onClick={remove}>
          {t('montage.remove')}
        </button>
      </div>
    </div>
  );
}

const AUDIO_FIELDS = ['at', 'trim', 'length', 'volume', 'fadeIn', 'fadeOut'] as const;

export function AudioClipEditor({
  clip,
  langs,
  playhead,
  script,
  set,
  remove,
}: {
  clip: AudioClip;
  langs: readonly string[];
  playhead: number;
  script: string;
  set: (patch: Partial<AudioClip>) => void;
  remove: () => void;
}) {
  const { t, lang: uiLang } = useI18n();
  return (
    <div class="card clip-editor" data-editor="audio">
      <h4>
        {t('montage.audio')} · {clip.path.split('/').pop()}
      </h4>
      <div class="grid-4">
        {AUDIO_FIELDS.map((k) => (
          <ClipNumber
            key={k}
            label={t('montage.' + k)}
            name={`audio-${k}`}
            min={0}
            step={k === 'volume' ? 0.05 : 0.1}
            value={clip[k]}
            field={`montage.audio.${k}`}
            onValue={(v) => set({ [k]: v })}
          />
        ))}
        <LangSelect value={clip.lang ?? ''} langs={langs} onChange={(l) => set({ lang: l })} />
      </div>
      {clip.kind === 'voice' ? (
        <label class="field">
          <span>{t('montage.subtitle')}</span>
          <textarea
            name="audio-subtitle"
            rows={2}
            value={clip.subtitle ?? ''}
            placeholder={script}
            onInput={(e) => set({ subtitle: e.currentTarget.value })}
          />
          <small class="muted">{t('montage.subtitleHelp')}</small>
        </label>
      ) : null}
      <div class="toolbar">
        <button
          type="button"
          class="button small"
          data-action="at-playhead"
          onClick={() => set({ at: Math.round(playhead * 10) / 10 })}
        >
          {t('montage.at')} ▸ {formatDuration(playhead, uiLang)}
        </button>
        <button type="button" class="button small danger" data-action="remove-audio" onClick={remove}>
          {t('montage.remove')}
        </button>
      </div>
    </div>
  );
}
