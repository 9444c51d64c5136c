// The montage's settings: languages, the language in view, format, frame rate, loudness, ducking.
import { useI18n } from '../i18n/context';
import { BoundHint } from './ClipEditors';
import { FORMATS, FPS_CHOICES, LANG_NAMES, MONTAGE_LANGS, type Montage } from './model';

export function MontageSettings({
  m,
  view,
  setView,
  edit,
}: {
  m: Montage;
  view: string;
  setView: (l: string) => void;
  edit: (change: (cur: Montage) => Montage) => void;
}) {
  const { t } = useI18n();
  const langs = m.languages ?? [];
  const formatKey = `${m.width}x${m.height}`;
  return (
    <div class="montage-settings card">
      <div class="field">
        <span>{t('montage.languages')}</span>
        <div class="chips">
          {MONTAGE_LANGS.map((l) => (
            <label class={langs.includes(l) ? 'lang-chip on' : 'lang-chip'} key={l} title={LANG_NAMES[l]}>
              <input
                type="checkbox"
                name={`lang-${l}`}
                checked={langs.includes(l)}
                onChange={(e) => {
                  const on = e.currentTarget.checked;
                  edit((cur) => {
                    const ls = cur.languages ?? [];
                    return { ...cur, languages: on ? (ls.includes(l) ? ls : [...ls, l]) : ls.filter((x) => x !== l) };
                  });
                }}
              />
              {l.toUpperCase()}
            </label>
          ))}
        </div>
        <p class="muted small">{t('montage.langHelp')}</p>
      </div>
      <label class="field">
        <span>{t('montage.viewLang')}</span>
        <select name="view-lang" value={view} onChange={(e) => setView(e.currentTarget.value)}>
          {langs.length === 0 ? <option value="">—</option> : null}
          {langs.map((l) => (
            <option key={l} value={l}>
              {LANG_NAMES[l] ?? l}
            </option>
          ))}
        </select>
      </label>
      <label class="field">
        <span>{t('montage.format')}</span>
        <select
          name="format"
          value={formatKey}
          onChange={(e) => {
            const [w, h] = e.currentTarget.value.split('x').map(Number);
            edit((cur) => ({ ...cur, width: w, height: h }));
          }}
        >
          {FORMATS.map((f) => (
            <option key={f.label} value={`${f.width}x${f.height}`}>
              {f.width} × {f.height} ({f.label})
            </option>
          ))}
          {FORMATS.some((f) => `${f.width}x${f.height}` === formatKey) ? null : (
            <option value={formatKey}>
              {m.width} × {m.height}
            </option>
          )}
        </select>
      </label>
      <label class="field">
        <span>FPS</span>
        <select
          name="fps"
          value={String(m.fps)}
          onChange={(e) => {
            const fps = Number(e.currentTarget.value);
            edit((cur) => ({ ...cur, fps }));
          }}
        >
          {FPS_CHOICES.map((f) => (
            <option key={f} value={String(f)}>
              {f}
            </option>
          ))}
        </select>
      </label>
      <label class="field">
        <span>{t('montage.loudness')} (LUFS)</span>
        <input
          name="loudness"
          type="number"
          step={1}
          value={m.loudness}
          onInput={(e) => {
            const loudness = Number(e.currentTarget.value) || 0;
            edit((cur) => ({ ...cur, loudness }));
          }}
        />
        <BoundHint field="montage.loudness" value={m.loudness} />
      </label>
      <label class="check">
        <input
          type="checkbox"
          name="ducking"
          checked={m.ducking}
          onChange={(e) => {
            const ducking = e.currentTarget.checked;
            edit((cur) => ({ ...cur, ducking }));
          }}
        />{' '}
        {t('montage.ducking')}
      </label>
      <label class="check">
        <input
          type="checkbox"
          name="burn-subtitles"
          checked={!!m.burnSubtitles}
          onChange={(e) => {
            const burnSubtitles = e.currentTarget.checked;
            edit((cur) => ({ ...cur, burnSubtitles }));
          }}
        />{' '}
        {t('montage.burnSubtitles')}
      </label>
    </div>
  );
}
