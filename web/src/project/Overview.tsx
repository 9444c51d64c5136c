import { useState } from 'preact/hooks';
import { api } from '../api';
import { Dialog } from '../components/Overlay';
import { JobItem } from '../components/JobItem';
import { SpendingCard } from '../costs/SpendingCard';
import { FilmIcon } from '../components/icons';
import { downloadUrl, fileUrl, thumbUrl } from '../http';
import { useI18n } from '../i18n/context';
import { formatDate, formatDuration, formatFileSize } from '../format';
import { usePoll } from '../poll';
import { isEspace, selectedTake, type Character, type ProjectDoc, type Shot } from './model';
import type { TabProps } from './tab';

export const ACTIVITY_POLL = 4000;
export const DELIVERABLES_PER_LANG = 8;

interface ExportFile {
  path: string;
  lang: string;
  size: number;
  modified: string;
}

/** Shots grouped by scene in their order; the group key is the scene ("" for none). */
export const STORYBOARD_PAGE = 120;

export function byScene(shots: readonly Shot[]): { scene: string; shots: { shot: Shot; n: number }[] }[] {
  const groups: { scene: string; shots: { shot: Shot; n: number }[] }[] = [];
  shots.forEach((shot, i) => {
    let g = groups.find((x) => x.scene === shot.scene);
    if (!g) groups.push((g = { scene: shot.scene, shots: [] }));
    g.shots.push({ shot, n: i + 1 });
  });
  return groups;
}

export function Overview(props: TabProps) {
  return isEspace(props.project) ? <EspaceOverview {...props} /> : <ProjectOverview {...props} />;
}

function ProjectOverview({ project, parent, summary, setTab }: TabProps) {
  const { t, lang } = useI18n();
  const [playing, setPlaying] = useState<string | null>(null);
  const activity = usePoll(() => api.jobs(project.id, 6), ACTIVITY_POLL, [project.id]);
  // A film's storyboard is drawn a page at a time; the rest comes with "more".
  const [shown, setShown] = useState(STORYBOARD_PAGE);
  const all = project.shots ?? [];
  const groups = byScene(all.slice(0, shown));
  const exportsByLang = new Map<string, ExportFile[]>();
  for (const e of (summary?.exports as ExportFile[] | undefined) ?? []) {
    const l = exportsByLang.get(e.lang) ?? [];
    if (l.length < DELIVERABLES_PER_LANG) l.push(e);
    exportsByLang.set(e.lang, l);
  }
  const m = project.montage;
  const count = (k: string) => (m?.audio ?? []).filter((a) => a.kind === k).length;
  return (
    <div class="overview">
      <div class="ov-main">
        <SpendingCard id={project.id} />
        <section class="card">
          <div class="section-head">
            <h3>
              {t('ov.storyboard')} · {t('ov.shotsN', { n: project.shots?.length ?? 0 })}
            </h3>
            <button type="button" class="button small" onClick={() => setTab('shots')}>
              {t('ov.editShots')}
            </button>
          </div>
          {(project.shots ?? []).length === 0 ? <p class="muted">{t('ov.noShots')}</p> : null}
          {groups.map((g) => (
            <div key={g.scene} class="scene">
              {groups.length > 1 ? <h4>{g.scene || t('ov.noScene')}</h4> : null}
              <div class="frames">
                {g.shots.map(({ shot, n }) => {
                  const take = selectedTake(shot);
                  const img = take?.path || shot.startImage;
                  const state = shot.approved ? 'approved' : take ? 'take' : 'todo';
                  return (
                    <button
                      type="button"
                      class="frame"
                      key={n}
                      data-frame={n}
                      data-state={state}
                      onClick={() => (take ? setPlaying(take.path) : setTab('shots'))}
                    >
                      {img ? (
                        <img src={thumbUrl(project.id, img)} alt="" loading="lazy" />
                      ) : (
                        <span class="frame-empty" />
                      )}
                      <span class="frame-num">{n}</span>
                      <span class={`frame-state ${state}`}>
                        {state === 'approved' ? '✓' : state === 'take' ? '●' : '○'}
                      </span>
                      <span class="frame-name">{shot.name || t('ov.shot', { n })}</span>
                      <span class="muted small">
                        {formatDuration(shot.duration, lang)} · {t('ov.takes', { n: shot.takes.length })}
                      </span>
                    </button>
                  );
                })}
              </div>
            </div>
          ))}
          {all.length > shown ? (
            <button
              type="button"
              class="button small"
              data-action="more-frames"
              onClick={() => setShown((n) => n + STORYBOARD_PAGE)}
            >
              {t('common.more')}
            </button>
          ) : null}
        </section>
        <section class="card">
          <div class="section-head">
            <h3>
              {t('ov.deliverables')} · {t('ov.exportsN', { n: summary?.exportCount ?? 0 })}
            </h3>
            <button type="button" class="button small" onClick={() => setTab('exports')}>
              {t('ov.allExports')}
            </button>
          </div>
          {exportsByLang.size === 0 ? <p class="muted">{t('ov.noExports')}</p> : null}
          {[...exportsByLang.entries()].map(([l, files]) => (
            <div key={l}>
              <h4>{l ? l.toUpperCase() : t('ov.allLangs')}</h4>
              <div class="deliverables">
                {files.map((f) => (
                  <div class="deliverable" key={f.path}>
                    <img src={thumbUrl(project.id, f.path)} alt="" loading="lazy" />
                    <strong>{f.path.split('/').pop()}</strong>
                    <span class="muted small">
                      {formatDate(f.modified, lang)} · {formatFileSize(f.size, lang)}
                    </span>
                    <a class="link-button small" href={downloadUrl(project.id, f.path)}>
                      {t('common.download')}
                    </a>
                  </div>
                ))}
              </div>
            </div>
          ))}
        </section>
      </div>
      <aside class="ov-side">
        <BiblePanel project={project} parent={parent} setTab={setTab} />
        <section class="card" data-montage-facts>
          <h3>{t('tab.montage')}</h3>
          <p>{t('ov.clips', { n: m?.clips?.length ?? 0 })}</p>
          <p class="muted small">
            {t('audio.kind.voice')} {count('voice')} · {t('audio.kind.music')} {count('music')} · {t('audio.kind.sfx')}{' '}
            {count('sfx')} · {m?.loudness ?? 0}
            {'\u00a0'}LUFS
          </p>
        </section>
        <section class="card" data-activity>
          <h3>{t('ov.activity')}</h3>
          {(activity.data ?? []).length === 0 ? <p class="muted">{t('ov.noActivity')}</p> : null}
          {(activity.data ?? []).map((j) => (
            <JobItem key={j.id} job={j} compact />
          ))}
        </section>
      </aside>
      {playing ? (
        <Dialog name="player" title={playing} onClose={() => setPlaying(null)} wide>
          <div class="viewer">
            <video src={fileUrl(project.id, playing)} autoPlay loop controls />
          </div>
        </Dialog>
      ) : null}
    </div>
  );
}

function Face({ owner, c }: { owner: string; c: Character }) {
  const ref = c.refs[0];
  return (
    <span class="face" title={c.name}>
      {ref ? (
        <img src={thumbUrl(owner, ref)} alt="" loading="lazy" />
      ) : (
        <span class="face-letter">{(c.name || '?').slice(0, 1)}</span>
      )}
      <span class="small">{c.name}</span>
    </span>
  );
}

function BiblePanel({
  project,
  parent,
  setTab,
}: {
  project: ProjectDoc;
  parent: ProjectDoc | null;
  setTab: TabProps['setTab'];
}) {
  const { t } = useI18n();
  const style = project.style || parent?.style || '';
  return (
    <section class="card" data-bible-panel>
      <div class="section-head">
        <h3>{t('tab.bible')}</h3>
        {isEspace(project) || !parent ? (
          <button
            type="button"
            class="button small"
            onClick={() => setTab(isEspace(project) || !parent ? 'bible' : 'overview')}
          >
            {t('ov.edit')}
          </button>
        ) : null}
      </div>
      <p class={style ? '' : 'muted'}>{style || t('ov.noStyle')}</p>
      <div class="faces">
        {(parent?.characters ?? []).map((c) => (
          <Face key={'e' + c.id} owner={parent!.id} c={c} />
        ))}
        {(project.characters ?? []).map((c) => (
          <Face key={c.id} owner={project.id} c={c} />
        ))}
      </div>
    </section>
  );
}

function EspaceOverview({ project, summary, navigate, openCreate, setTab }: TabProps) {
  const { t } = useI18n();
  const children = summary?.children ?? [];
  return (
    <div class="overview">
      <div class="ov-main">
        <SpendingCard id={project.id} />
        <section class="card">
          <div class="section-head">
            <h3>
              {t('ov.subprojects')} · {t('ov.projectsN', { n: children.length })}
            </h3>
            <button type="button" class="button small primary" data-action="create-child" onClick={openCreate}>
              {t('projects.new')}
            </button>
          </div>
          {children.length === 0 ? <p class="muted">{t('ov.noSub')}</p> : null}
          <div class="child-cards">
            {children.map((c) => (
              <button
                type="button"
                class="child-card"
                key={c.id}
                data-child={c.id}
                onClick={() => navigate({ page: 'project', id: c.id })}
              >
                {c.poster ? (
                  <img src={thumbUrl(c.id, c.poster)} alt="" loading="lazy" />
                ) : (
                  <span class="poster-glyph">
                    <FilmIcon />
                  </span>
                )}
                <span class="tag">{t('template.' + (c.template || 'libre'))}</span>
                <strong>{c.name}</strong>
                <span class="muted small">{t('ov.cardStats', { shots: c.shots, exports: c.exports })}</span>
                <span class="chips">
                  {(c.languages ?? []).map((l) => (
                    <span class="tag" key={l}>
                      {l.toUpperCase()}
                    </span>
                  ))}
                </span>
              </button>
            ))}
          </div>
        </section>
        <section class="card">
          <p>{t('ov.kbNote', { n: summary?.documents ?? 0 })}</p>
        </section>
      </div>
      <aside class="ov-side">
        <BiblePanel project={project} parent={null} setTab={setTab} />
      </aside>
    </div>
  );
}
