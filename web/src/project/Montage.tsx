import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { useAction } from '../action';
import { fileUrl, thumbUrl, waveUrl } from '../http';
import { useI18n } from '../i18n/context';
import { notifyError } from '../notify';
import { errorText } from '../errors';
import { formatDuration, labelled } from '../format';
import { usePoll } from '../poll';
import { Picker } from './media';
import {
  FORMATS, FPS_CHOICES, LANG_NAMES, MONTAGE_LANGS, audioLength, clipForFile, clipSource, clipWidth, cueTime, move, playsIn,
  previewPath, previewTrackPath, rulerStep, type MediaPage, timelineWidth, videoTotal, viewLangOf, type AudioClip,
  type Montage as MontageDoc, type Subtitles, type TimelineClip,
} from './model';
import { jobsOf, type TabProps } from './ProjectPage';
import { useStartedJobs } from './started';

export const MONTAGE_POLL = 5000;
const AUDIO_TRACKS = ['voice', 'music', 'sfx'] as const;
type Selection = { track: 'video' | 'audio'; index: number } | null;

const normalise = (m: MontageDoc): MontageDoc => ({ ...m, clips: m.clips ?? [], audio: m.audio ?? [], languages: m.languages ?? [] });

export function Montage({ project, parent, setProject }: TabProps) {
  const { t, lang: uiLang } = useI18n();
  const [m, setM] = useState<MontageDoc>(() => normalise(project.montage));
  const [dirty, setDirty] = useState(false);
  const [view, setView] = useState(() => viewLangOf(project.montage));
  const [stamp, setStamp] = useState(() => Date.now());
  const [sel, setSel] = useState<Selection>(null);
  const [zoom, setZoom] = useState(40);
  const [playhead, setPlayhead] = useState(0);
  const [probed, setProbed] = useState<Record<string, number>>({});
  const [picking, setPicking] = useState<null | 'add' | 'alt'>(null);
  const player = useRef<HTMLVideoElement>(null);
  // The previews made so far (and their text tracks), so the player never asks for a file that is not there yet.
  const previews = usePoll(async () => new Set(((await api.media(project.id, { folder: 'montage', limit: 60 })) as MediaPage).items?.map((i) => i.path) ?? []),
    0, [project.id, stamp]);
  const hasPreview = previews.data?.has(previewPath(view)) ?? false;
  const hasTrack = hasPreview && (previews.data?.has(previewTrackPath(view)) ?? false);
  // The cues of the saved montage in the view language, with each voice's script.
  const savedKey = JSON.stringify(project.montage);
  const subs = usePoll(() => api.subtitles(project.id, view) as Promise<Subtitles>, 0, [project.id, view, savedKey]);
  const act = useAction();
  const started = useStartedJobs();
  const dirtyRef = useRef(dirty);
  dirtyRef.current = dirty;

  const poll = usePoll(() => api.project(project.id), dirty ? 0 : MONTAGE_POLL, [project.id, dirty]);
  useEffect(() => {
    if (poll.data && !dirtyRef.current) {
      setM(normalise(poll.data.montage));
      setProject(poll.data);
    }
  }, [poll.data]);
  const langs = m.languages ?? [];
  useEffect(() => { if (view && !langs.includes(view)) setView(langs[0] ?? ''); else if (!view && langs.length) setView(langs[0]); }, [langs.join(',')]);

  // Audio clips are laid out by their real length, probed once per file.
  useEffect(() => {
    for (const a of m.audio) {
      if (probed[a.path] !== undefined) continue;
      probed[a.path] = NaN;
      api.probe(project.id, a.path).then((r) => setProbed((p) => ({ ...p, [a.path]: (r as { duration: number }).duration })))
        .catch(() => setProbed((p) => ({ ...p, [a.path]: 0 })));
    }
  }, [m.audio.map((a) => a.path).join('|')]);
  const probedOf = (path: string) => (Number.isFinite(probed[path]) && probed[path] > 0 ? probed[path] : undefined);

  // Edits apply to the montage as it is when they land, so quick successive changes all count.
  const edit = (change: MontageDoc | ((cur: MontageDoc) => MontageDoc)) => { setM(change); setDirty(true); };
  const setClip = (i: number, patch: Partial<TimelineClip>) => edit((cur) => ({ ...cur, clips: cur.clips.map((c, j) => (j === i ? { ...c, ...patch } : c)) }));
  const setAudio = (i: number, patch: Partial<AudioClip>) => edit((cur) => ({ ...cur, audio: cur.audio.map((c, j) => (j === i ? { ...c, ...patch } : c)) }));

  const save = async () => {
    const saved = (await act.run(() => api.saveMontage(project.id, m), t('montage.saved'))) as MontageDoc | undefined;
    if (!saved) return false;
    setM(normalise(saved));
    setDirty(false);
    setProject({ ...project, montage: saved });
    return true;
  };
  const saveIfDirty = async () => (dirty ? save() : true);

  const preview = async () => {
    if (!(await saveIfDirty())) return;
    const jobs = await act.run(async () => jobsOf(await api.render(project.id, true, view)));
    const job = jobs?.[0];
    if (!job) return;
    await started.follow(job, (end) => {
      if (end.status === 'done') setStamp(Date.now());
      else notifyError(errorText(end.error || end.status, t));
    });
  };
  const final = async () => {
    if (!(await saveIfDirty())) return;
    void started.follow(await act.run(async () => jobsOf(await api.render(project.id, false, view)), t('status.queued')));
  };
  const renderAll = async () => {
    if (!(await saveIfDirty())) return;
    void started.follow(await act.run(async () => jobsOf(await api.renderAll(project.id, false)), t('status.queued')));
  };
  const addFile = async (path: string) => {
    const clip = await act.run(() => clipForFile(path, async (p) => ((await api.probe(project.id, p)) as { duration: number }).duration));
    if (clip) edit((cur) => ({ ...cur, clips: [...cur.clips, clip] }));
  };

  const width = timelineWidth(m, Object.fromEntries(Object.entries(probed).filter(([, v]) => Number.isFinite(v))), zoom);
  const step = rulerStep(zoom);
  const end = (width - 40) / zoom;
  const ticks = Array.from({ length: Math.floor(end / step) + 1 }, (_, k) => k * step);
  const seek = (e: MouseEvent) => {
    const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
    const at = Math.max(0, (e.clientX - box.left) / zoom);
    setPlayhead(at);
    if (player.current) player.current.currentTime = at;
  };
  const total = videoTotal(m);
  let x = 0;
  const videoPos = m.clips.map((c) => { const left = x; x += c.duration; return left; });
  const vClip = sel?.track === 'video' ? m.clips[sel.index] : undefined;
  const aClip = sel?.track === 'audio' ? m.audio[sel.index] : undefined;
  const formatKey = `${m.width}x${m.height}`;

  return (
    <div class="montage" data-dirty={dirty ? '1' : '0'}>
      <div class="montage-top">
        <div class="player card">
          {/* A new element for each preview: a player keeps showing the cue of a replaced track. */}
          <video key={`${view}-${stamp}`} ref={player} data-player data-preview={previewPath(view)} src={hasPreview ? `${fileUrl(project.id, previewPath(view))}&v=${stamp}` : undefined} controls preload="metadata" style={{ aspectRatio: `${m.width || 16} / ${m.height || 9}` }}
            onTimeUpdate={(e) => setPlayhead(e.currentTarget.currentTime)}>
            {hasTrack ? <track kind="subtitles" default srclang={view || 'und'} label={t('montage.subtitles')}
              src={`${fileUrl(project.id, previewTrackPath(view))}&v=${stamp}`} /> : null}
          </video>
          {started.view}
          <div class="toolbar">
            <button type="button" class="button" data-action="preview" disabled={act.busy} onClick={preview}>{t('montage.preview')}</button>
            <button type="button" class="button primary" data-action="final" disabled={act.busy} onClick={final}>{t('montage.final')}</button>
            {langs.length > 1 ? <button type="button" class="button" data-action="render-all-montage" disabled={act.busy} onClick={renderAll}>{t('project.renderAll')}</button> : null}
            <button type="button" class="button" data-action="save-montage" disabled={!dirty || act.busy} onClick={save}>{t('common.save')}</button>
            <span class="muted" data-total>{labelled(t('montage.total'), formatDuration(total, uiLang), uiLang)}</span>
          </div>
        </div>
        <div class="montage-settings card">
          <div class="field"><span>{t('montage.languages')}</span>
            <div class="chips">
              {MONTAGE_LANGS.map((l) => (
                <label class={langs.includes(l) ? 'lang-chip on' : 'lang-chip'} key={l} title={LANG_NAMES[l]}>
                  <input type="checkbox" name={`lang-${l}`} checked={langs.includes(l)}
                    onChange={(e) => { const on = e.currentTarget.checked; edit((cur) => { const ls = cur.languages ?? []; return { ...cur, languages: on ? (ls.includes(l) ? ls : [...ls, l]) : ls.filter((x) => x !== l) }; }); }} />
                  {l.toUpperCase()}
                </label>
              ))}
            </div>
            <p class="muted small">{t('montage.langHelp')}</p>
          </div>
          <label class="field"><span>{t('montage.viewLang')}</span>
            <select name="view-lang" value={view} onChange={(e) => setView(e.currentTarget.value)}>
              {langs.length === 0 ? <option value="">—</option> : null}
              {langs.map((l) => <option key={l} value={l}>{LANG_NAMES[l] ?? l}</option>)}
            </select></label>
          <label class="field"><span>{t('montage.format')}</span>
            <select name="format" value={formatKey} onChange={(e) => { const [w, h] = e.currentTarget.value.split('x').map(Number); edit({ ...m, width: w, height: h }); }}>
              {FORMATS.map((f) => <option key={f.label} value={`${f.width}x${f.height}`}>{f.width} × {f.height} ({f.label})</option>)}
              {FORMATS.some((f) => `${f.width}x${f.height}` === formatKey) ? null : <option value={formatKey}>{m.width} × {m.height}</option>}
            </select></label>
          <label class="field"><span>FPS</span>
            <select name="fps" value={String(m.fps)} onChange={(e) => edit({ ...m, fps: Number(e.currentTarget.value) })}>
              {FPS_CHOICES.map((f) => <option key={f} value={String(f)}>{f}</option>)}
            </select></label>
          <label class="field"><span>{t('montage.loudness')} (LUFS)</span>
            <input name="loudness" type="number" step={1} value={m.loudness} onInput={(e) => edit({ ...m, loudness: Number(e.currentTarget.value) || 0 })} /></label>
          <label class="check"><input type="checkbox" name="ducking" checked={m.ducking} onChange={(e) => edit({ ...m, ducking: e.currentTarget.checked })} /> {t('montage.ducking')}</label>
          <label class="check"><input type="checkbox" name="burn-subtitles" checked={!!m.burnSubtitles} onChange={(e) => edit({ ...m, burnSubtitles: e.currentTarget.checked })} /> {t('montage.burnSubtitles')}</label>
        </div>
      </div>

      <div class="toolbar">
        <button type="button" class="button small" data-action="add-file" onClick={() => setPicking('add')}>{t('montage.addFile')}</button>
        <label class="zoom">⌕ <input type="range" name="zoom" min={6} max={160} value={zoom} onInput={(e) => setZoom(Number(e.currentTarget.value))} /></label>
      </div>
      {m.clips.length === 0 && m.audio.length === 0 ? <p class="muted">{t('montage.empty')}</p> : null}
      <div class="timeline" data-timeline>
        <div class="timeline-inner" style={{ width: `${width}px` }}>
          <div class="ruler" onClick={seek}>
            {ticks.map((s) => <span class="tick" key={s} style={{ left: `${s * zoom}px` }}>{formatDuration(s, uiLang)}</span>)}
          </div>
          <div class="track video-track" onClick={seek} data-track="video">
            {m.clips.map((c, i) => {
              const src = clipSource(c, project.shots ?? [], view);
              return (
                <button type="button" key={i} data-clip={i}
                  class={`clip video${sel?.track === 'video' && sel.index === i ? ' selected' : ''}${playsIn(c.lang, view) ? '' : ' dim'}`}
                  style={{ left: `${videoPos[i] * zoom}px`, width: `${clipWidth(c.duration, zoom)}px` }}
                  onClick={(e) => { e.stopPropagation(); setSel({ track: 'video', index: i }); }}>
                  {src ? <img src={thumbUrl(project.id, src)} alt="" loading="lazy" /> : null}
                </button>
              );
            })}
          </div>
          {AUDIO_TRACKS.map((kind) => (
            <div class={`track audio-track ${kind}`} key={kind} data-track={kind} onClick={seek}>
              {m.audio.map((a, i) => a.kind !== kind ? null : (
                <button type="button" key={i} data-audio-clip={i}
                  class={`clip ${kind}${sel?.track === 'audio' && sel.index === i ? ' selected' : ''}${playsIn(a.lang, view) ? '' : ' dim'}`}
                  style={{ left: `${a.at * zoom}px`, width: `${clipWidth(audioLength(a, probedOf(a.path)), zoom)}px` }}
                  onClick={(e) => { e.stopPropagation(); setSel({ track: 'audio', index: i }); }}>
                  <img src={waveUrl(project.id, a.path)} alt="" loading="lazy" />
                </button>
              ))}
            </div>
          ))}
          <div class="playhead" style={{ left: `${playhead * zoom}px` }} />
        </div>
      </div>

      {vClip && sel ? (
        <div class="card clip-editor" data-editor="video">
          <h4>{t('montage.clip')} {sel.index + 1}</h4>
          <div class="grid-4">
            <label class="field"><span>{t('montage.length')}</span><input name="clip-duration" type="number" min={0.2} step={0.1} value={vClip.duration}
              onInput={(e) => setClip(sel.index, { duration: Math.max(0.2, Number(e.currentTarget.value) || 0.2) })} /></label>
            <label class="field"><span>{t('montage.trim')}</span><input name="clip-trim" type="number" min={0} step={0.1} value={vClip.trim}
              onInput={(e) => setClip(sel.index, { trim: Math.max(0, Number(e.currentTarget.value) || 0) })} /></label>
            <LangSelect value={vClip.lang ?? ''} langs={langs} onChange={(l) => setClip(sel.index, { lang: l })} />
          </div>
          {view ? (
            <div class="alt-row">
              <span>{labelled(t('montage.altFor', { lang: view.toUpperCase() }), vClip.alt?.[view] ?? '—', uiLang)}</span>
              <button type="button" class="button small" data-action="alt-pick" onClick={() => setPicking('alt')}>{t('montage.altPick')}</button>
              {vClip.alt?.[view] ? <button type="button" class="button small danger" onClick={() => { const alt = { ...(vClip.alt ?? {}) }; delete alt[view]; setClip(sel.index, { alt }); }}>{t('montage.remove')}</button> : null}
            </div>
          ) : null}
          <div class="toolbar">
            <button type="button" class="button small" disabled={sel.index === 0} onClick={() => { edit({ ...m, clips: move(m.clips, sel.index, -1) }); setSel({ track: 'video', index: sel.index - 1 }); }}>←</button>
            <button type="button" class="button small" disabled={sel.index === m.clips.length - 1} onClick={() => { edit({ ...m, clips: move(m.clips, sel.index, 1) }); setSel({ track: 'video', index: sel.index + 1 }); }}>→</button>
            <button type="button" class="button small danger" data-action="remove-clip" onClick={() => { edit({ ...m, clips: m.clips.filter((_, j) => j !== sel.index) }); setSel(null); }}>{t('montage.remove')}</button>
          </div>
        </div>
      ) : null}
      {aClip && sel ? (
        <div class="card clip-editor" data-editor="audio">
          <h4>{t('montage.audio')} · {aClip.path.split('/').pop()}</h4>
          <div class="grid-4">
            {(['at', 'trim', 'length', 'volume', 'fadeIn', 'fadeOut'] as const).map((k) => (
              <label class="field" key={k}><span>{t('montage.' + k)}</span>
                <input name={`audio-${k}`} type="number" min={0} step={k === 'volume' ? 0.05 : 0.1} value={aClip[k]}
                  onInput={(e) => setAudio(sel.index, { [k]: Math.max(0, Number(e.currentTarget.value) || 0) })} /></label>
            ))}
            <LangSelect value={aClip.lang ?? ''} langs={langs} onChange={(l) => setAudio(sel.index, { lang: l })} />
          </div>
          {aClip.kind === 'voice' ? (
            <label class="field"><span>{t('montage.subtitle')}</span>
              <textarea name="audio-subtitle" rows={2} value={aClip.subtitle ?? ''} placeholder={subs.data?.scripts?.[aClip.id] ?? ''}
                onInput={(e) => setAudio(sel.index, { subtitle: e.currentTarget.value })} />
              <small class="muted">{t('montage.subtitleHelp')}</small></label>
          ) : null}
          <div class="toolbar">
            <button type="button" class="button small" data-action="at-playhead" onClick={() => setAudio(sel.index, { at: Math.round(playhead * 10) / 10 })}>{t('montage.at')} ▸ {formatDuration(playhead, uiLang)}</button>
            <button type="button" class="button small danger" data-action="remove-audio" onClick={() => { edit({ ...m, audio: m.audio.filter((_, j) => j !== sel.index) }); setSel(null); }}>{t('montage.remove')}</button>
          </div>
        </div>
      ) : null}
      <div class="card subtitles" data-subtitles={view}>
        <h4>{t('montage.subtitles')}{view ? ` · ${view.toUpperCase()}` : ''}</h4>
        {subs.data?.cues?.length ? (
          <ol class="cue-list">
            {subs.data.cues.map((c, i) => (
              <li key={i} data-cue={i}>
                <button type="button" class="cue-time" onClick={() => {
                  setPlayhead(c.start);
                  if (player.current) player.current.currentTime = c.start;
                  const at = m.audio.findIndex((a) => a.id === c.clips[0]);
                  if (at >= 0) setSel({ track: 'audio', index: at });
                }}>{cueTime(c.start)} – {cueTime(c.end)}</button>
                <span class="cue-text">{c.text}</span>
              </li>
            ))}
          </ol>
        ) : <p class="muted small">{subs.error ? errorText(subs.error, t) : t('montage.noSubtitles')}</p>}
      </div>
      {picking ? (
        <Picker project={project} parent={parent} folder="plans" onClose={() => setPicking(null)}
          onPick={(p) => {
            if (picking === 'add') void addFile(p);
            else if (vClip && sel && view) setClip(sel.index, { alt: { ...(vClip.alt ?? {}), [view]: p } });
          }} />
      ) : null}
    </div>
  );
}

function LangSelect({ value, langs, onChange }: { value: string; langs: readonly string[]; onChange: (l: string) => void }) {
  const { t } = useI18n();
  return (
    <label class="field clip-lang"><span>{t('montage.clipLang')}</span>
      <select name="clip-lang" value={value} onChange={(e) => onChange(e.currentTarget.value)}>
        <option value="">{t('montage.allLangs')}</option>
        {langs.map((l) => <option key={l} value={l}>{l.toUpperCase()}</option>)}
      </select></label>
  );
}
