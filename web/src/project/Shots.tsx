import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { useAction } from '../action';
import { ENGINES } from '../catalog';
import { Dialog } from '../components/Overlay';
import { fileUrl, thumbUrl } from '../http';
import { useI18n } from '../i18n/context';
import type { Job } from '../types';
import { notify } from '../notify';
import { usePoll } from '../poll';
import { errorText } from '../errors';
import { ImageDialog } from './ImageDialog';
import { useStartedJobs } from './started';
import { Picker } from './media';
import { move, newShot, selectedTake, shotsToClips, type ProjectDoc, type Shot } from './model';
import type { TabProps } from './ProjectPage';

export const SHOTS_POLL = 5000;
const DURATIONS = Array.from({ length: 19 }, (_, i) => 1 + i * 0.5);

export function Shots({ project, parent, setProject }: TabProps) {
  const { t } = useI18n();
  const [shots, setShots] = useState<Shot[]>(project.shots ?? []);
  const [dirty, setDirty] = useState(false);
  const [imageOpen, setImageOpen] = useState(false);
  const [picking, setPicking] = useState<number | null>(null);
  const [playing, setPlaying] = useState<string | null>(null);
  const act = useAction();
  const started = useStartedJobs();
  const dirtyRef = useRef(dirty);
  dirtyRef.current = dirty;
  const shotsRef = useRef(shots);
  shotsRef.current = shots;

  // While nothing is edited here the list follows the server (takes arriving from jobs).
  const poll = usePoll(() => api.project(project.id), dirty ? 0 : SHOTS_POLL, [project.id, dirty]);
  useEffect(() => {
    if (poll.data && !dirtyRef.current) {
      setShots(poll.data.shots ?? []);
      setProject(poll.data);
    }
  }, [poll.data]);

  // Edits apply to the list as it is when they land, so two quick clicks both count.
  const edit = (change: (cur: Shot[]) => Shot[]) => { setShots(change); setDirty(true); };
  const update = (i: number, patch: Partial<Shot>) => edit((cur) => cur.map((s, j) => (j === i ? { ...s, ...patch } : s)));

  /** Saves the whole list; the reply carries the ids the server gave to new shots. */
  const save = async (list = shots): Promise<Shot[] | undefined> => {
    const saved = (await act.run(() => api.saveShots(project.id, list))) as Shot[] | undefined;
    if (!saved) return undefined;
    setShots(saved);
    setDirty(false);
    setProject({ ...project, shots: saved });
    return saved;
  };

  const generate = async (i: number) => {
    let list = shots;
    if (dirty || !list[i].id) {
      const saved = await save();
      if (!saved) return;
      list = saved;
    }
    const id = list[i].id;
    const job = await act.run(() => api.generateShot(project.id, id), t('status.queued'));
    if (job) void started.follow(job, () => poll.reload());
  };

  const lastFrame = async (i: number) => {
    const take = selectedTake(shots[i]);
    if (!take) return;
    const job = await act.run(() => api.frames(project.id, take.path, [-0.05], 'images-depart'), t('status.queued'));
    if (!job) return;
    let end: Job | undefined;
    await started.follow(job, (j) => (end = j));
    const done = end as Job | undefined;
    if (!done || done.status !== 'done' || !done.outputs?.length) {
      if (done) notify(errorText(done.error || done.status, t), 'error');
      return;
    }
    // The list as it is now: it may have been edited while the frame was being extracted.
    const next = shotsRef.current.map((s, j) => (j === i + 1 ? { ...s, startImage: done.outputs[0] } : s));
    await save(next);
  };

  const toTimeline = async () => {
    let list = shots;
    if (dirty) {
      const saved = await save();
      if (!saved) return;
      list = saved;
    }
    const montage = { ...project.montage, clips: shotsToClips(list) };
    const saved = await act.run(() => api.saveMontage(project.id, montage), t('montage.saved'));
    if (saved) setProject({ ...project, shots: list, montage: saved as ProjectDoc['montage'] });
  };

  return (
    <div class="shots" data-dirty={dirty ? '1' : '0'}>
      <div class="toolbar">
        <button type="button" class="button" data-action="image-dialog" onClick={() => setImageOpen(true)}>{t('image.title')}</button>
        <button type="button" class="button" data-action="add-shot" onClick={() => edit((cur) => [...cur, newShot(cur.length + 1)])}>{t('shots.add')}</button>
        <button type="button" class="button" data-action="to-timeline" disabled={act.busy} onClick={toTimeline}>{t('shots.toTimeline')}</button>
        <button type="button" class="button primary" data-action="save-shots" disabled={!dirty || act.busy} onClick={() => save()}>{t('common.save')}</button>
      </div>
      {started.view}
      {shots.length === 0 ? <p class="muted">{t('shots.empty')}</p> : null}
      {shots.map((s, i) => {
        const take = selectedTake(s);
        const thumb = take?.path || s.startImage;
        return (
          <div class="card shot" key={s.id || `new-${i}`} data-shot={i} data-shot-id={s.id}>
            <button type="button" class="shot-thumb" onClick={() => thumb && setPlaying(thumb)}>
              {thumb ? <img src={thumbUrl(project.id, thumb)} alt="" /> : <span class="shot-num">{i + 1}</span>}
            </button>
            <div class="shot-fields">
              <div class="grid-4">
                <label class="field"><span>{t('shots.name')}</span><input name="shot-name" value={s.name} onInput={(e) => update(i, { name: e.currentTarget.value })} /></label>
                <label class="field"><span>{t('shots.scene')}</span><input name="shot-scene" value={s.scene} onInput={(e) => update(i, { scene: e.currentTarget.value })} /></label>
                <label class="field"><span>{t('shots.duration')}</span>
                  <select name="shot-duration" value={String(s.duration)} onChange={(e) => update(i, { duration: Number(e.currentTarget.value) })}>
                    {(DURATIONS.includes(s.duration) ? DURATIONS : [...DURATIONS, s.duration]).map((d) => <option key={d} value={String(d)}>{d}</option>)}
                  </select></label>
                <label class="field"><span>{t('shots.engine')}</span>
                  <select name="shot-engine" value={s.engine} onChange={(e) => update(i, { engine: e.currentTarget.value })}>
                    <option value="">{t('common.default')}</option>
                    {ENGINES.video.map((en) => <option key={en} value={en}>{t('engine.' + en)}</option>)}
                  </select></label>
              </div>
              <label class="field"><span>{t('shots.prompt')}</span>
                <textarea name="shot-prompt" rows={2} value={s.prompt} onInput={(e) => update(i, { prompt: e.currentTarget.value })} /></label>
              <div class="grid-start">
                <label class="field"><span>{t('shots.start')}</span>
                  <input name="shot-start" value={s.startImage} onInput={(e) => update(i, { startImage: e.currentTarget.value })} /></label>
                <button type="button" class="button small" data-action="pick-start" onClick={() => setPicking(i)}>{t('bible.pickRef')}</button>
                <label class="field seed"><span>{t('shots.seed')}</span>
                  <input name="shot-seed" type="number" value={s.seed} onInput={(e) => update(i, { seed: Number(e.currentTarget.value) || 0 })} /></label>
                <label class="check"><input type="checkbox" name="shot-approved" checked={s.approved}
                  onChange={(e) => update(i, { approved: e.currentTarget.checked })} /> {t('shots.approved')}</label>
              </div>
              {s.takes.length ? (
                <div class="takes">
                  <span class="muted small">{t('shots.takes')} ({s.takes.length})</span>
                  {s.takes.map((tk, k) => (
                    <button type="button" key={tk.path} data-take={tk.path} class={tk.path === s.selected ? 'take selected' : 'take'}
                      onClick={() => update(i, { selected: tk.path })} onDblClick={() => setPlaying(tk.path)}>
                      <img src={thumbUrl(project.id, tk.path)} alt="" loading="lazy" />
                      <span>{tk.path === s.selected ? t('shots.selected') : `#${k + 1}`} · {tk.engine}</span>
                    </button>
                  ))}
                </div>
              ) : null}
              <div class="shot-actions">
                <button type="button" class="button small primary" data-action="generate" disabled={!s.startImage || act.busy} onClick={() => generate(i)}>{t('shots.generate')}</button>
                {take?.contact ? <a class="button small" data-action="contact" href={fileUrl(project.id, take.contact)} target="_blank" rel="noopener">{t('shots.contact')}</a> : null}
                {i < shots.length - 1 && take ? (
                  <button type="button" class="button small" data-action="last-frame" disabled={act.busy} onClick={() => lastFrame(i)}>{t('shots.lastFrame')}</button>
                ) : null}
                <button type="button" class="button small" data-action="up" disabled={i === 0} onClick={() => edit((cur) => move(cur, i, -1))}>{t('shots.up')}</button>
                <button type="button" class="button small" data-action="down" disabled={i === shots.length - 1} onClick={() => edit((cur) => move(cur, i, 1))}>{t('shots.down')}</button>
                <button type="button" class="button small danger" data-action="delete-shot" onClick={() => edit((cur) => cur.filter((_, j) => j !== i))}>{t('shots.delete')}</button>
              </div>
            </div>
          </div>
        );
      })}
      {imageOpen ? <ImageDialog project={project} parent={parent} onClose={() => setImageOpen(false)} onJob={(j) => void started.follow(j)} /> : null}
      {picking !== null ? (
        <Picker project={project} parent={parent} folder="images-depart" kind="image" onClose={() => setPicking(null)}
          onPick={(p) => update(picking, { startImage: p })} />
      ) : null}
      {playing ? (
        <Dialog name="player" title={playing} onClose={() => setPlaying(null)} wide>
          <div class="viewer">
            {/\.(mp4|mov|webm)$/i.test(playing) ? <video src={fileUrl(project.id, playing)} autoPlay loop controls /> : <img src={fileUrl(project.id, playing)} alt="" />}
          </div>
        </Dialog>
      ) : null}
    </div>
  );
}
