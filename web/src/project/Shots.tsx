import { memo } from 'preact/compat';
import { useMemo, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { useAction } from '../action';
import { ENGINES } from '../catalog';
import { Dialog } from '../components/Overlay';
import { fileUrl, thumbUrl } from '../http';
import { useI18n } from '../i18n/context';
import type { Job } from '../types';
import { notify } from '../notify';
import { errorText } from '../errors';
import { DraftButtons } from './DraftButtons';
import { draftKey, useServerDraft } from './drafts';
import { EngineSelect } from './EngineSelect';
import { editMontage, editShots } from './fresh';
import { ImageDialog } from './ImageDialog';
import { useStartedJobs } from './started';
import { Picker } from './media';
import { move, newShot, selectedTake, shotsToClips, type Shot } from './model';
import { rebase } from './rebase';
import type { TabProps } from './tab';
import { useWindowed } from './windowed';

const DURATIONS = Array.from({ length: 19 }, (_, i) => 1 + i * 0.5);
const EMPTY: Shot[] = [];
const ROW_ESTIMATE = 300;

/** The shot of the displayed list at i as the server saved it: by id, else the i-th new one. */
export function savedShot(shown: readonly Shot[], i: number, saved: readonly Shot[]): Shot | undefined {
  const s = shown[i];
  if (!s) return undefined;
  if (s.id) return saved.find((x) => x.id === s.id);
  const known = new Set(shown.map((x) => x.id).filter(Boolean));
  const fresh = saved.filter((x) => !known.has(x.id));
  return fresh[shown.slice(0, i).filter((x) => !x.id).length];
}

/** A function that is the same across renders and always calls the latest fn. */
function useStable<A extends unknown[], R>(fn: (...a: A) => R): (...a: A) => R {
  const ref = useRef(fn);
  ref.current = fn;
  return useRef((...a: A) => ref.current(...a)).current;
}

export function Shots({ project, parent, setProject, reload }: TabProps) {
  const { t } = useI18n();
  const draft = useServerDraft(draftKey(project.id, 'shots'), project.shots ?? EMPTY);
  const shots = draft.value;
  const dirty = draft.dirty;
  const [imageOpen, setImageOpen] = useState(false);
  const [picking, setPicking] = useState<number | null>(null);
  const [playing, setPlaying] = useState<string | null>(null);
  const act = useAction();
  const started = useStartedJobs();
  const projectRef = useRef(project);
  projectRef.current = project;

  // Edits apply to the list as it is when they land, so two quick clicks both count.
  const edit = draft.edit;
  const update = useStable((i: number, patch: Partial<Shot>) =>
    edit((cur) => cur.map((s, j) => (j === i ? { ...s, ...patch } : s))),
  );

  /** Saves the draft laid on the server's list of now; the reply carries the ids of new shots. */
  const save = async (): Promise<Shot[] | undefined> => {
    const saved = await act.run(() =>
      draft.save((d) => editShots(project.id, (fresh) => rebase(d.base, d.value, fresh))),
    );
    if (saved) setProject({ ...projectRef.current, shots: saved });
    return saved;
  };

  const generate = useStable(async (i: number) => {
    let shot: Shot | undefined = shots[i];
    if (dirty || !shot?.id) {
      const shown = shots;
      const saved = await save();
      if (!saved) return;
      shot = savedShot(shown, i, saved);
    }
    if (!shot?.id) return;
    const id = shot.id;
    const job = await act.run(() => api.generateShot(project.id, id), t('status.queued'));
    if (job) void started.follow(job);
  });

  const lastFrame = useStable(async (i: number) => {
    const take = selectedTake(shots[i]);
    const next = shots[i + 1];
    if (!take || !next) return;
    const job = await act.run(() => api.frames(project.id, take.path, [-0.05], 'images-depart'), t('status.queued'));
    if (!job) return;
    let end: Job | undefined;
    await started.follow(job, (j) => (end = j));
    const done = end as Job | undefined;
    if (!done || done.status !== 'done' || !done.outputs?.length) {
      if (done) notify(errorText(done.error || done.status, t), 'error');
      return;
    }
    // Only the next shot's start image changes, on the list as the server holds it now.
    const image = done.outputs[0];
    if (next.id) {
      const saved = await act.run(() => api.patchShot(project.id, next.id, { startImage: image }));
      if (saved) await reload();
    } else {
      update(i + 1, { startImage: image });
      await save();
    }
  });

  const toTimeline = async () => {
    let list = shots;
    if (dirty) {
      const saved = await save();
      if (!saved) return;
      list = saved;
    }
    const saved = await act.run(
      () => editMontage(project.id, (m) => ({ ...m, clips: shotsToClips(list) })),
      t('montage.saved'),
    );
    if (saved) setProject({ ...projectRef.current, shots: list, montage: saved });
  };

  const keys = useMemo(() => shots.map((s, i) => s.id || `new-${i}`), [shots]);
  const win = useWindowed(keys, ROW_ESTIMATE);
  const { start, end, before, after } = win.range;

  return (
    <div class="shots" data-dirty={dirty ? '1' : '0'}>
      <div class="toolbar">
        <button type="button" class="button" data-action="image-dialog" onClick={() => setImageOpen(true)}>
          {t('image.title')}
        </button>
        <button
          type="button"
          class="button"
          data-action="add-shot"
          onClick={() => edit((cur) => [...cur, newShot(cur.length + 1)])}
        >
          {t('shots.add')}
        </button>
        <button type="button" class="button" data-action="to-timeline" disabled={act.busy} onClick={toTimeline}>
          {t('shots.toTimeline')}
        </button>
        <DraftButtons
          tab="shots"
          dirty={dirty}
          busy={act.busy}
          saveDisabled={!dirty || act.busy}
          primary
          onDiscard={draft.discard}
          onSave={() => void save()}
        />
      </div>
      {started.view}
      {shots.length === 0 ? <p class="muted">{t('shots.empty')}</p> : null}
      <div class="shot-list" ref={win.ref}>
        {before > 0 ? <div class="list-room" style={{ height: `${before}px` }} /> : null}
        {shots.slice(start, end).map((s, k) => (
          <ShotRow
            key={keys[start + k]}
            shot={s}
            index={start + k}
            last={start + k === shots.length - 1}
            busy={act.busy}
            projectId={project.id}
            update={update}
            edit={edit}
            generate={generate}
            lastFrame={lastFrame}
            pick={setPicking}
            play={setPlaying}
          />
        ))}
        {after > 0 ? <div class="list-room" style={{ height: `${after}px` }} /> : null}
      </div>
      {imageOpen ? (
        <ImageDialog
          project={project}
          parent={parent}
          onClose={() => setImageOpen(false)}
          onJob={(j) => void started.follow(j)}
        />
      ) : null}
      {picking !== null ? (
        <Picker
          project={project}
          parent={parent}
          folder="images-depart"
          kind="image"
          onClose={() => setPicking(null)}
          onPick={(p) => update(picking, { startImage: p })}
        />
      ) : null}
      {playing ? (
        <Dialog name="player" title={playing} onClose={() => setPlaying(null)} wide>
          <div class="viewer">
            {/\.(mp4|mov|webm)$/i.test(playing) ? (
              <video src={fileUrl(project.id, playing)} autoPlay loop controls />
            ) : (
              <img src={fileUrl(project.id, playing)} alt="" />
            )}
          </div>
        </Dialog>
      ) : null}
    </div>
  );
}

interface RowProps {
  shot: Shot;
  index: number;
  last: boolean;
  busy: boolean;
  projectId: string;
  update: (i: number, patch: Partial<Shot>) => void;
  edit: (change: (cur: Shot[]) => Shot[]) => void;
  generate: (i: number) => void;
  lastFrame: (i: number) => void;
  pick: (i: number) => void;
  play: (path: string) => void;
}

// One shot; drawn again only when its own shot or place changes, so typing costs one row.
const ShotRow = memo(function ShotRow({
  shot: s,
  index: i,
  last,
  busy,
  projectId,
  update,
  edit,
  generate,
  lastFrame,
  pick,
  play,
}: RowProps) {
  const { t } = useI18n();
  const take = selectedTake(s);
  const thumb = take?.path || s.startImage;
  return (
    <div class="card shot" data-row={i} data-shot={i} data-shot-id={s.id}>
      <button type="button" class="shot-thumb" onClick={() => thumb && play(thumb)}>
        {thumb ? <img src={thumbUrl(projectId, thumb)} alt="" /> : <span class="shot-num">{i + 1}</span>}
      </button>
      <div class="shot-fields">
        <div class="grid-4">
          <label class="field">
            <span>{t('shots.name')}</span>
            <input name="shot-name" value={s.name} onInput={(e) => update(i, { name: e.currentTarget.value })} />
          </label>
          <label class="field">
            <span>{t('shots.scene')}</span>
            <input name="shot-scene" value={s.scene} onInput={(e) => update(i, { scene: e.currentTarget.value })} />
          </label>
          <label class="field">
            <span>{t('shots.duration')}</span>
            <select
              name="shot-duration"
              value={String(s.duration)}
              onChange={(e) => update(i, { duration: Number(e.currentTarget.value) })}
            >
              {(DURATIONS.includes(s.duration) ? DURATIONS : [...DURATIONS, s.duration]).map((d) => (
                <option key={d} value={String(d)}>
                  {d}
                </option>
              ))}
            </select>
          </label>
          <EngineSelect
            label={t('shots.engine')}
            name="shot-engine"
            engines={ENGINES.video}
            value={s.engine}
            onChange={(engine) => update(i, { engine })}
          />
        </div>
        <label class="field">
          <span>{t('shots.prompt')}</span>
          <textarea
            name="shot-prompt"
            rows={2}
            value={s.prompt}
            onInput={(e) => update(i, { prompt: e.currentTarget.value })}
          />
        </label>
        <div class="grid-start">
          <label class="field">
            <span>{t('shots.start')}</span>
            <input
              name="shot-start"
              value={s.startImage}
              onInput={(e) => update(i, { startImage: e.currentTarget.value })}
            />
          </label>
          <button type="button" class="button small" data-action="pick-start" onClick={() => pick(i)}>
            {t('bible.pickRef')}
          </button>
          <label class="field seed">
            <span>{t('shots.seed')}</span>
            <input
              name="shot-seed"
              type="number"
              value={s.seed}
              onInput={(e) => update(i, { seed: Number(e.currentTarget.value) || 0 })}
            />
          </label>
          <label class="check">
            <input
              type="checkbox"
              name="shot-approved"
              checked={s.approved}
              onChange={(e) => update(i, { approved: e.currentTarget.checked })}
            />{' '}
            {t('shots.approved')}
          </label>
        </div>
        {s.takes.length ? (
          <div class="takes">
            <span class="muted small">
              {t('shots.takes')} ({s.takes.length})
            </span>
            {s.takes.map((tk, k) => (
              <button
                type="button"
                key={tk.path}
                data-take={tk.path}
                class={tk.path === s.selected ? 'take selected' : 'take'}
                onClick={() => update(i, { selected: tk.path })}
                onDblClick={() => play(tk.path)}
              >
                <img src={thumbUrl(projectId, tk.path)} alt="" loading="lazy" />
                <span>
                  {tk.path === s.selected ? t('shots.selected') : `#${k + 1}`} · {tk.engine}
                </span>
              </button>
            ))}
          </div>
        ) : null}
        <div class="shot-actions">
          <button
            type="button"
            class="button small primary"
            data-action="generate"
            disabled={!s.startImage || busy}
            onClick={() => generate(i)}
          >
            {t('shots.generate')}
          </button>
          {take?.contact ? (
            <a
              class="button small"
              data-action="contact"
              href={fileUrl(projectId, take.contact)}
              target="_blank"
              rel="noopener"
            >
              {t('shots.contact')}
            </a>
          ) : null}
          {!last && take ? (
            <button
              type="button"
              class="button small"
              data-action="last-frame"
              disabled={busy}
              onClick={() => lastFrame(i)}
            >
              {t('shots.lastFrame')}
            </button>
          ) : null}
          <button
            type="button"
            class="button small"
            data-action="up"
            disabled={i === 0}
            onClick={() => edit((cur) => move(cur, i, -1))}
          >
            {t('shots.up')}
          </button>
          <button
            type="button"
            class="button small"
            data-action="down"
            disabled={last}
            onClick={() => edit((cur) => move(cur, i, 1))}
          >
            {t('shots.down')}
          </button>
          <button
            type="button"
            class="button small danger"
            data-action="delete-shot"
            onClick={() => edit((cur) => cur.filter((_, j) => j !== i))}
          >
            {t('shots.delete')}
          </button>
        </div>
      </div>
    </div>
  );
});
