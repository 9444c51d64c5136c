import { useState } from 'preact/hooks';
import { api } from '../api';
import { useAction } from '../action';
import { Pager } from '../components/Pager';
import { downloadUrl, fileUrl, thumbUrl } from '../http';
import { useI18n } from '../i18n/context';
import { waitJob } from '../jobs';
import { notify, notifyError } from '../notify';
import { errorText } from '../errors';
import { formatDate, formatFileSize } from '../format';
import { usePoll } from '../poll';
import { shareLink, type MediaItem, type MediaPage } from './model';
import type { TabProps } from './tab';
import { useStartedJobs } from './started';

export const EXPORTS_PAGE = 20;

async function copyText(text: string) {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // Without clipboard access (a page not in focus) the link is still shown in the list.
  }
}

export function Exports({ project, reload }: TabProps) {
  const { t, lang } = useI18n();
  const [offset, setOffset] = useState(0);
  const [playing, setPlaying] = useState<string | null>(null);
  const [sharing, setSharing] = useState<string | null>(null);
  const act = useAction();
  const started = useStartedJobs();
  const list = usePoll(
    () =>
      api.media(project.id, { folder: 'exports', kind: 'video', offset, limit: EXPORTS_PAGE }) as Promise<MediaPage>,
    0,
    [project.id, offset],
  );
  // The subtitle files the renders wrote beside their videos.
  const sidecars = usePoll(
    async () =>
      new Set(
        ((await api.media(project.id, { folder: 'exports', kind: 'document', limit: 200 })) as MediaPage).items?.map(
          (i) => i.path,
        ) ?? [],
      ),
    0,
    [project.id, offset],
  );
  const besideOf = (video: string, ext: string) => video.replace(/\.mp4$/, ext);
  const settings = usePoll(() => api.settings(), 0, []);
  const targets = settings.data?.settings.backups ?? [];

  const share = async (item: MediaItem) => {
    const job = await act.run(() => api.share(project.id, item.path));
    if (!job) return;
    setSharing(item.path);
    const end = await waitJob(job.id);
    setSharing(null);
    const link = shareLink(end?.outputs);
    if (end?.status === 'done' && link) {
      await copyText(link);
      notify(t('exports.copied'));
    } else if (end) notifyError(errorText(end.error || end.status, t));
    await reload();
  };
  const backup = async (target: string) => {
    const job = await act.run(() => api.backup(project.id, target), t('status.queued'));
    if (job)
      void started.follow(job, (end) => {
        if (end.status !== 'done') notifyError(errorText(end.error || end.status, t));
        void reload();
      });
  };
  const shares = [...(project.shares ?? [])].sort((a, b) => b.at.localeCompare(a.at));
  const backups = [...(project.backups ?? [])].sort((a, b) => b.at.localeCompare(a.at)).slice(0, 5);
  const items = list.data?.items ?? [];

  return (
    <div class="exports">
      <section class="card">
        <h3>{t('exports.title')}</h3>
        {list.data && items.length === 0 ? <p class="muted">{t('exports.empty')}</p> : null}
        {items.map((item) => (
          <div class="export-row" key={item.path} data-export={item.path}>
            <img src={thumbUrl(project.id, item.path)} alt="" loading="lazy" />
            <div class="export-text">
              <strong>{item.path.split('/').pop()}</strong>
              <span class="muted small">
                {formatDate(item.modified, lang)} · {formatFileSize(item.size, lang)}
              </span>
            </div>
            <button type="button" class="button small" onClick={() => setPlaying(item.path)}>
              {t('montage.play')}
            </button>
            <a class="button small" href={downloadUrl(project.id, item.path)}>
              {t('common.download')}
            </a>
            {['.srt', '.vtt']
              .filter((ext) => sidecars.data?.has(besideOf(item.path, ext)))
              .map((ext) => (
                <a
                  key={ext}
                  class="button small"
                  data-sidecar={ext}
                  href={downloadUrl(project.id, besideOf(item.path, ext))}
                >
                  {ext.slice(1).toUpperCase()}
                </a>
              ))}
            <button
              type="button"
              class="button small primary"
              data-action="share"
              disabled={act.busy || sharing !== null}
              onClick={() => share(item)}
            >
              {sharing === item.path ? t('status.running') : t('exports.share')}
            </button>
          </div>
        ))}
        <Pager offset={offset} limit={EXPORTS_PAGE} total={list.data?.total ?? 0} onOffset={setOffset} />
        {playing ? (
          <video key={playing} class="export-player" src={fileUrl(project.id, playing)} controls autoPlay>
            {sidecars.data?.has(besideOf(playing, '.vtt')) ? (
              <track kind="subtitles" default label="VTT" src={fileUrl(project.id, besideOf(playing, '.vtt'))} />
            ) : null}
          </video>
        ) : null}
      </section>
      <section class="card" data-shares>
        <h3>{t('exports.shares')}</h3>
        {shares.length === 0 ? <p class="muted">{t('common.none')}</p> : null}
        {shares.map((s) => (
          <div class="share-row" key={s.url + s.at} data-share={s.url}>
            <a href={s.url} target="_blank" rel="noopener" title={s.url}>
              {s.url}
            </a>
            <span class="muted small">
              {s.path} · {formatDate(s.at, lang)}
            </span>
            <button
              type="button"
              class="button small"
              onClick={async () => {
                await copyText(s.url);
                notify(t('exports.copied'));
              }}
            >
              {t('exports.copy')}
            </button>
          </div>
        ))}
      </section>
      <section class="card" data-backups>
        <h3>{t('exports.backup')}</h3>
        {targets.length === 0 ? (
          <p class="muted">{t('exports.noBackup')}</p>
        ) : (
          <div class="toolbar">
            {targets.map((b) => (
              <button
                type="button"
                class="button small"
                key={b.id}
                data-backup-target={b.id}
                disabled={act.busy}
                onClick={() => backup(b.id)}
              >
                {t('exports.backupTo', { name: b.name || b.id })}
              </button>
            ))}
          </div>
        )}
        {started.view}
        <h4>{t('exports.backups')}</h4>
        {backups.length === 0 ? <p class="muted small">{t('common.none')}</p> : null}
        {backups.map((b, i) => (
          <div class="muted small" key={i} data-backup-record>
            {targets.find((x) => x.id === b.target)?.name || b.target} · {formatDate(b.at, lang)}
          </div>
        ))}
      </section>
    </div>
  );
}
