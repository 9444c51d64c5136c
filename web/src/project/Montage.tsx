import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { useAction } from '../action';
import { fileUrl } from '../http';
import { useI18n } from '../i18n/context';
import { notifyError } from '../notify';
import { errorText } from '../errors';
import { formatDuration, labelled } from '../format';
import { usePoll } from '../poll';
import { AudioClipEditor, VideoClipEditor } from './ClipEditors';
import { DraftButtons } from './DraftButtons';
import { draftKey, useServerDraft } from './drafts';
import { boundText, montageFaults } from './bounds';
import type { NumberField } from '../records';
import type { Lang, Translate } from '../i18n';
import { editMontage } from './fresh';
import { Picker } from './media';
import { MontageSettings } from './MontageSettings';
import {
  clipForFile,
  cueTime,
  move,
  previewPath,
  previewTrackPath,
  videoTotal,
  viewLangOf,
  type AudioClip,
  type MediaPage,
  type Montage as MontageDoc,
  type Subtitles,
  type TimelineClip,
} from './model';
import { rebase } from './rebase';
import { jobsOf, type TabProps } from './tab';
import { Timeline, type Selection } from './Timeline';
import { useStartedJobs } from './started';

const normalise = (m: MontageDoc): MontageDoc => ({
  ...m,
  clips: m.clips ?? [],
  audio: m.audio ?? [],
  languages: m.languages ?? [],
});

/** Probed lengths of the audio files, asked once per file: clips are laid out by how long they sound. */
function useProbed(projectId: string, paths: readonly string[]) {
  const [probed, setProbed] = useState<Record<string, number>>({});
  const asked = useRef(new Set<string>());
  useEffect(() => {
    for (const path of paths) {
      if (asked.current.has(path)) continue;
      asked.current.add(path);
      api
        .probe(projectId, path)
        .then((r) => setProbed((p) => ({ ...p, [path]: (r as { duration: number }).duration })))
        .catch(() => setProbed((p) => ({ ...p, [path]: 0 })));
    }
  }, [paths.join('|')]);
  return (path: string) => (probed[path] > 0 ? probed[path] : undefined);
}

const FIELD_LABELS: Record<string, string> = {
  width: 'montage.format',
  height: 'montage.format',
  fps: 'FPS',
  loudness: 'montage.loudness',
  duration: 'montage.length',
  trim: 'montage.trim',
  at: 'montage.at',
  length: 'montage.length',
  volume: 'montage.volume',
  fadeIn: 'montage.fadeIn',
  fadeOut: 'montage.fadeOut',
};

/** "Trim (clip 2): from 0 to 86400 s." — which number, where, and what it may be. */
function faultText(f: { field: NumberField; index?: number }, t: Translate, lang: Lang): string {
  const label = t(FIELD_LABELS[f.field.split('.').pop() ?? ''] ?? f.field);
  const where =
    f.index === undefined
      ? ''
      : ` (${f.field.includes('.audio.') ? t('montage.audio') : t('montage.clip')} ${f.index + 1})`;
  return labelled(label + where, boundText(f.field, t), lang);
}

type RenderButton = [action: string, label: string, run: () => Promise<void>, cls: string];

export function Montage({ project, parent, setProject }: TabProps) {
  const { t, lang: uiLang } = useI18n();
  const server = useMemo(() => normalise(project.montage), [project.montage]);
  const draft = useServerDraft(draftKey(project.id, 'montage'), server);
  const m = draft.value;
  const dirty = draft.dirty;
  const edit = draft.edit;
  const [view, setView] = useState(() => viewLangOf(m));
  const [stamp, setStamp] = useState(() => Date.now());
  const [sel, setSel] = useState<Selection>(null);
  const [zoom, setZoom] = useState(40);
  const [playhead, setPlayhead] = useState(0);
  const [picking, setPicking] = useState<null | 'add' | 'alt'>(null);
  const player = useRef<HTMLVideoElement>(null);
  const projectRef = useRef(project);
  projectRef.current = project;
  // The previews made so far (and their text tracks), so the player never asks for a file that is not there yet.
  const previews = usePoll(
    async () =>
      new Set(
        ((await api.media(project.id, { folder: 'montage', limit: 60 })) as MediaPage).items?.map((i) => i.path) ?? [],
      ),
    0,
    [project.id, stamp],
  );
  const hasPreview = previews.data?.has(previewPath(view)) ?? false;
  const hasTrack = hasPreview && (previews.data?.has(previewTrackPath(view)) ?? false);
  // The cues of the saved montage in the view language, with each voice's script.
  const subs = usePoll(() => api.subtitles(project.id, view) as Promise<Subtitles>, 0, [
    project.id,
    view,
    project.montage,
  ]);
  const act = useAction();
  const started = useStartedJobs();
  const langs = m.languages ?? [];
  useEffect(() => {
    if (view && !langs.includes(view)) setView(langs[0] ?? '');
    else if (!view && langs.length) setView(langs[0]);
  }, [langs.join(',')]);
  const probed = useProbed(
    project.id,
    m.audio.map((a) => a.path),
  );

  const setClip = (i: number, patch: Partial<TimelineClip>) =>
    edit((cur) => ({ ...cur, clips: cur.clips.map((c, j) => (j === i ? { ...c, ...patch } : c)) }));
  const setAudio = (i: number, patch: Partial<AudioClip>) =>
    edit((cur) => ({ ...cur, audio: cur.audio.map((c, j) => (j === i ? { ...c, ...patch } : c)) }));

  const save = async () => {
    const saved = await act.run(
      () => draft.save((d) => editMontage(project.id, (fresh) => rebase(d.base, d.value, normalise(fresh)))),
      t('montage.saved'),
    );
    if (!saved) return false;
    setProject({ ...projectRef.current, montage: saved });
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
    void started.follow(
      await act.run(async () => jobsOf(await api.render(project.id, false, view)), t('status.queued')),
    );
  };
  const renderAll = async () => {
    if (!(await saveIfDirty())) return;
    void started.follow(await act.run(async () => jobsOf(await api.renderAll(project.id, false)), t('status.queued')));
  };
  // Every render saves the draft first; none starts while a number is out of bounds.
  const renders: RenderButton[] = [
    ['preview', 'montage.preview', preview, 'button'],
    ['final', 'montage.final', final, 'button primary'],
    ...(langs.length > 1 ? ([['render-all-montage', 'project.renderAll', renderAll, 'button']] as RenderButton[]) : []),
  ];
  const addFile = async (path: string) => {
    const clip = await act.run(() =>
      clipForFile(path, async (p) => ((await api.probe(project.id, p)) as { duration: number }).duration),
    );
    if (clip) edit((cur) => ({ ...cur, clips: [...cur.clips, clip] }));
  };
  const seek = (at: number) => {
    setPlayhead(at);
    if (player.current) player.current.currentTime = at;
  };

  // A number no film uses is refused here, before the server is asked.
  const faults = montageFaults(m);
  const vClip = sel?.track === 'video' ? m.clips[sel.index] : undefined;
  const aClip = sel?.track === 'audio' ? m.audio[sel.index] : undefined;

  return (
    <div class="montage" data-dirty={dirty ? '1' : '0'}>
      <div class="montage-top">
        <div class="player card">
          {/* A new element for each preview: a player keeps showing the cue of a replaced track. */}
          <video
            key={`${view}-${stamp}`}
            ref={player}
            data-player
            data-preview={previewPath(view)}
            src={hasPreview ? `${fileUrl(project.id, previewPath(view))}&v=${stamp}` : undefined}
            controls
            preload="metadata"
            style={{ aspectRatio: `${m.width || 16} / ${m.height || 9}` }}
            onTimeUpdate={(e) => setPlayhead(e.currentTarget.currentTime)}
          >
            {hasTrack ? (
              <track
                kind="subtitles"
                default
                srclang={view || 'und'}
                label={t('montage.subtitles')}
                src={`${fileUrl(project.id, previewTrackPath(view))}&v=${stamp}`}
              />
            ) : null}
          </video>
          {started.view}
          <div class="toolbar">
            {renders.map(([action, label, run, cls]) => (
              <button
                key={action}
                type="button"
                class={cls}
                data-action={action}
                disabled={act.busy || faults.length > 0}
                onClick={run}
              >
                {t(label)}
              </button>
            ))}
            <DraftButtons
              tab="montage"
              dirty={dirty}
              busy={act.busy}
              saveDisabled={!dirty || act.busy || faults.length > 0}
              onDiscard={draft.discard}
              onSave={() => void save()}
            />
            {faults.length ? (
              <span class="error-line" data-faults={faults.length}>
                {faults.map((f) => faultText(f, t, uiLang)).join(' · ')}
              </span>
            ) : null}
            <span class="muted" data-total>
              {labelled(t('montage.total'), formatDuration(videoTotal(m), uiLang), uiLang)}
            </span>
          </div>
        </div>
        <MontageSettings m={m} view={view} setView={setView} edit={edit} />
      </div>

      <div class="toolbar">
        <button type="button" class="button small" data-action="add-file" onClick={() => setPicking('add')}>
          {t('montage.addFile')}
        </button>
        <label class="zoom">
          ⌕{' '}
          <input
            type="range"
            name="zoom"
            min={6}
            max={160}
            value={zoom}
            onInput={(e) => setZoom(Number(e.currentTarget.value))}
          />
        </label>
      </div>
      {m.clips.length === 0 && m.audio.length === 0 ? <p class="muted">{t('montage.empty')}</p> : null}
      <Timeline
        projectId={project.id}
        m={m}
        shots={project.shots ?? []}
        view={view}
        zoom={zoom}
        playhead={playhead}
        sel={sel}
        probed={probed}
        select={setSel}
        seek={seek}
      />

      {vClip && sel ? (
        <VideoClipEditor
          clip={vClip}
          index={sel.index}
          count={m.clips.length}
          langs={langs}
          view={view}
          set={(patch) => setClip(sel.index, patch)}
          pickAlt={() => setPicking('alt')}
          moveBy={(d) => {
            edit((cur) => ({ ...cur, clips: move(cur.clips, sel.index, d) }));
            setSel({ track: 'video', index: sel.index + d });
          }}
          remove={() => {
            edit((cur) => ({ ...cur, clips: cur.clips.filter((_, j) => j !== sel.index) }));
            setSel(null);
          }}
        />
      ) : null}
      {aClip && sel ? (
        <AudioClipEditor
          clip={aClip}
          langs={langs}
          playhead={playhead}
          script={subs.data?.scripts?.[aClip.id] ?? ''}
          set={(patch) => setAudio(sel.index, patch)}
          remove={() => {
            edit((cur) => ({ ...cur, audio: cur.audio.filter((_, j) => j !== sel.index) }));
            setSel(null);
          }}
        />
      ) : null}
      <div class="card subtitles" data-subtitles={view}>
        <h4>
          {t('montage.subtitles')}
          {view ? ` · ${view.toUpperCase()}` : ''}
        </h4>
        {subs.data?.cues?.length ? (
          <ol class="cue-list">
            {subs.data.cues.map((c, i) => (
              <li key={i} data-cue={i}>
                <button
                  type="button"
                  class="cue-time"
                  onClick={() => {
                    seek(c.start);
                    const at = m.audio.findIndex((a) => a.id === c.clips[0]);
                    if (at >= 0) setSel({ track: 'audio', index: at });
                  }}
                >
                  {cueTime(c.start)} – {cueTime(c.end)}
                </button>
                <span class="cue-text">{c.text}</span>
              </li>
            ))}
          </ol>
        ) : (
          <p class="muted small">{subs.error ? errorText(subs.error, t) : t('montage.noSubtitles')}</p>
        )}
      </div>
      {picking ? (
        <Picker
          project={project}
          parent={parent}
          folder="plans"
          onClose={() => setPicking(null)}
          onPick={(p) => {
            if (picking === 'add') void addFile(p);
            else if (vClip && sel && view) setClip(sel.index, { alt: { ...(vClip.alt ?? {}), [view]: p } });
          }}
        />
      ) : null}
    </div>
  );
}
