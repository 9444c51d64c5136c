import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { useAction } from '../action';
import { fileUrl, thumbUrl, downloadUrl } from '../http';
import { useI18n } from '../i18n/context';
import { Dialog } from '../components/Overlay';
import { notifyError } from '../notify';
import { errorText } from '../errors';
import { t as translate } from '../i18n';
import {
  MEDIA_FOLDERS,
  MEDIA_KINDS,
  MEDIA_PAGE,
  fromEspace,
  isReferenceFolder,
  newShot,
  type MediaItem,
  type MediaPage,
  type ProjectDoc,
} from './model';

export const SEARCH_DELAY = 250;
const fileName = (p: string) => p.split('/').pop() ?? p;

/** The list of one folder (or all), with a 250 ms search and "more" appending the next page. */
function useMediaList(projectId: string, folder: string, kind: string, q: string, stamp: number) {
  const [items, setItems] = useState<MediaItem[]>([]);
  const [total, setTotal] = useState(0);
  const [query, setQuery] = useState(q);
  const [loading, setLoading] = useState(false);
  const seq = useRef(0);
  useEffect(() => {
    const h = setTimeout(() => setQuery(q), SEARCH_DELAY);
    return () => clearTimeout(h);
  }, [q]);
  const load = async (offset: number) => {
    const mine = ++seq.current;
    setLoading(true);
    try {
      const page = (await api.media(projectId, { folder, kind, q: query, offset, limit: MEDIA_PAGE })) as MediaPage;
      if (mine !== seq.current) return;
      setItems((cur) => (offset === 0 ? (page.items ?? []) : [...cur, ...(page.items ?? [])]));
      setTotal(page.total);
    } catch (e) {
      if (mine === seq.current) notifyError(errorText(e, translate));
    } finally {
      if (mine === seq.current) setLoading(false);
    }
  };
  useEffect(() => void load(0), [projectId, folder, kind, query, stamp]);
  return { items, total, loading, more: () => load(items.length), reload: () => load(0) };
}

type MediaList = ReturnType<typeof useMediaList>;

function FolderSelect({ value, onChange }: { value: string; onChange: (folder: string) => void }) {
  const { t } = useI18n();
  return (
    <select name="folder" value={value} onChange={(e) => onChange(e.currentTarget.value)}>
      <option value="">{t('media.all')}</option>
      {MEDIA_FOLDERS.map((f) => (
        <option key={f} value={f}>
          {t('folder.' + f)}
        </option>
      ))}
    </select>
  );
}

function SearchInput({ value, onInput }: { value: string; onInput: (q: string) => void }) {
  const { t } = useI18n();
  return (
    <input
      type="search"
      name="q"
      placeholder={t('common.search')}
      value={value}
      onInput={(e) => onInput(e.currentTarget.value)}
    />
  );
}

/**
 * The tiles of a list, the empty text once it is read empty, and "more" while the folder holds
 * more; holdMore disables it while a page loads.
 */
function MediaTiles({
  list,
  holdMore,
  children,
}: {
  list: MediaList;
  holdMore?: boolean;
  children: ComponentChildren;
}) {
  const { t } = useI18n();
  return (
    <>
      {list.items.length === 0 && !list.loading ? <p class="muted">{t('media.empty')}</p> : null}
      <div class="tiles">{children}</div>
      {list.items.length < list.total ? (
        <button
          type="button"
          class="button small"
          data-action="more"
          disabled={holdMore ? list.loading : undefined}
          onClick={list.more}
        >
          {t('common.more')}
        </button>
      ) : null}
    </>
  );
}

function Viewer({ projectId, item, onClose }: { projectId: string; item: MediaItem; onClose: () => void }) {
  const { t } = useI18n();
  const url = fileUrl(projectId, item.path);
  return (
    <Dialog name="viewer" title={fileName(item.path)} onClose={onClose} wide>
      <div class="viewer">
        {item.kind === 'image' ? <img src={url} alt={item.path} /> : null}
        {item.kind === 'video' ? <video src={url} controls autoPlay /> : null}
        {item.kind === 'audio' ? <audio src={url} controls autoPlay /> : null}
        {item.kind === 'document' ? (
          <a class="button" href={downloadUrl(projectId, item.path)}>
            {t('common.download')}
          </a>
        ) : null}
      </div>
    </Dialog>
  );
}

export function MediaThumb({ projectId, item }: { projectId: string; item: MediaItem }) {
  if (item.kind === 'image' || item.kind === 'video') {
    return <img class="tile-thumb" loading="lazy" src={thumbUrl(projectId, item.path)} alt="" />;
  }
  return <div class="tile-thumb glyph">{item.kind === 'audio' ? '♪' : '▤'}</div>;
}

/** Drop zone and "browse" upload into one folder, with a "Finder" import through the desktop shell. */
export function UploadZone({
  projectId,
  folder,
  role,
  onDone,
}: {
  projectId: string;
  folder: string;
  role: string;
  onDone: () => void;
}) {
  const { t } = useI18n();
  const [over, setOver] = useState(false);
  const act = useAction();
  const input = useRef<HTMLInputElement>(null);
  const send = async (files: File[]) => {
    if (!files.length) return;
    const ok = await act.run(() => api.upload(projectId, folder, role, files));
    if (ok !== undefined) onDone();
  };
  const finder = async () => {
    const picked = await act.run(() => api.pickFiles());
    if (picked?.paths?.length) {
      const ok = await act.run(() => api.importPaths(projectId, picked.paths!, folder, role));
      if (ok !== undefined) onDone();
    }
  };
  return (
    <div
      class={over ? 'drop-zone over' : 'drop-zone'}
      data-drop={folder}
      onDragOver={(e) => {
        e.preventDefault();
        setOver(true);
      }}
      onDragLeave={() => setOver(false)}
      onDrop={(e) => {
        e.preventDefault();
        setOver(false);
        void send([...(e.dataTransfer?.files ?? [])]);
      }}
    >
      {act.busy ? (
        <div class="upload-progress">
          <span>{t('media.uploading')}</span>
          <div class="meter indeterminate">
            <div class="meter-fill" />
          </div>
        </div>
      ) : (
        <>
          <span class="muted">{t('media.drop')}</span>
          <button type="button" class="button small" data-action="browse" onClick={() => input.current?.click()}>
            {t('media.browse')}
          </button>
          <button type="button" class="link-button small" data-action="finder" onClick={finder}>
            Finder
          </button>
        </>
      )}
      <input
        ref={input}
        type="file"
        multiple
        hidden
        data-input="upload"
        onChange={(e) => {
          const f = [...(e.currentTarget.files ?? [])];
          e.currentTarget.value = '';
          void send(f);
        }}
      />
    </div>
  );
}

/**
 * The media browser of a project. fixedFolder pins it to one folder (knowledge, audio tabs).
 * onChanged tells the page that the project changed (a shot added, a file archived).
 */
export function MediaBrowser({
  project,
  fixedFolder,
  onChanged,
}: {
  project: ProjectDoc;
  fixedFolder?: string;
  onChanged?: () => void;
}) {
  const { t } = useI18n();
  const [folder, setFolder] = useState(fixedFolder ?? 'references/personnages');
  const [kind, setKind] = useState('');
  const [q, setQ] = useState('');
  const [role, setRole] = useState('modele');
  const [stamp, setStamp] = useState(0);
  const [viewing, setViewing] = useState<MediaItem | null>(null);
  const list = useMediaList(project.id, folder, kind, q, stamp);
  const act = useAction();
  const refresh = () => setStamp((n) => n + 1);

  const setItemRole = (item: MediaItem, r: string) =>
    act
      .run(
        () =>
          api.tagMedia(project.id, {
            path: item.path,
            role: r,
            note: item.meta?.note ?? '',
            tags: item.meta?.tags ?? [],
          }),
        t('common.saved'),
      )
      .then((ok) => ok !== undefined && refresh());
  // One shot added by itself: the rest of the list, and takes that arrived since this page last
  // read the project, stay as the server holds them.
  const useAsStart = async (item: MediaItem) => {
    const saved = await act.run(
      () => api.addShot(project.id, newShot(project.shots.length + 1, item.path)),
      t('common.saved'),
    );
    if (saved !== undefined) onChanged?.();
  };
  // A negative time counts from the end: the first frame and the one 0.05 s before the last.
  const frames = (item: MediaItem) =>
    act.run(() => api.frames(project.id, item.path, [0, -0.05], 'images-depart'), t('status.queued'));
  const archive = (item: MediaItem) =>
    act
      .run(() => api.archive(project.id, item.path))
      .then((ok) => {
        if (ok !== undefined) {
          refresh();
          onChanged?.();
        }
      });

  return (
    <div class="media-browser" data-media-folder={folder}>
      <div class="filters">
        {fixedFolder ? null : <FolderSelect value={folder} onChange={setFolder} />}
        <select name="kind" value={kind} onChange={(e) => setKind(e.currentTarget.value)}>
          <option value="">{t('media.all')}</option>
          {MEDIA_KINDS.map((k) => (
            <option key={k} value={k}>
              {t('media.kind.' + k)}
            </option>
          ))}
        </select>
        <SearchInput value={q} onInput={setQ} />
        {isReferenceFolder(folder) ? (
          <select
            name="upload-role"
            value={role}
            onChange={(e) => setRole(e.currentTarget.value)}
            title={t('media.role')}
          >
            <option value="modele">{t('media.role.modele')}</option>
            <option value="inspiration">{t('media.role.inspiration')}</option>
          </select>
        ) : null}
        <span class="muted small" data-count>
          {t('media.count', { n: list.total })}
        </span>
      </div>
      {(MEDIA_FOLDERS as readonly string[]).includes(folder) ? (
        <UploadZone
          projectId={project.id}
          folder={folder}
          role={isReferenceFolder(folder) ? role : ''}
          onDone={() => {
            refresh();
            onChanged?.();
          }}
        />
      ) : null}
      <MediaTiles list={list} holdMore>
        {list.items.map((item) => (
          <div class="tile" key={item.path} data-path={item.path}>
            <button type="button" class="tile-open" onClick={() => setViewing(item)} title={item.path}>
              <MediaThumb projectId={project.id} item={item} />
              <span class="tile-name">{fileName(item.path)}</span>
            </button>
            <div class="tile-actions">
              {isReferenceFolder(item.folder) ? (
                <select
                  name="role"
                  value={item.meta?.role ?? ''}
                  disabled={act.busy}
                  onChange={(e) => setItemRole(item, e.currentTarget.value)}
                >
                  <option value="">{t('media.role.none')}</option>
                  <option value="inspiration">{t('media.role.inspiration')}</option>
                  <option value="modele">{t('media.role.modele')}</option>
                </select>
              ) : null}
              {item.folder === 'images-depart' && item.kind === 'image' && !fixedFolder ? (
                <button
                  type="button"
                  class="chip"
                  data-action="use-as-start"
                  disabled={act.busy}
                  onClick={() => useAsStart(item)}
                >
                  {t('media.useAsStart')}
                </button>
              ) : null}
              {item.kind === 'video' ? (
                <button
                  type="button"
                  class="chip"
                  data-action="frames"
                  disabled={act.busy}
                  onClick={() => frames(item)}
                >
                  {t('media.frames')}
                </button>
              ) : null}
              <button
                type="button"
                class="chip danger"
                data-action="archive"
                disabled={act.busy}
                onClick={() => archive(item)}
              >
                {t('media.archive')}
              </button>
            </div>
          </div>
        ))}
      </MediaTiles>
      {viewing ? <Viewer projectId={project.id} item={viewing} onClose={() => setViewing(null)} /> : null}
    </div>
  );
}

/**
 * Chooses one file of the project or of its espace. The chosen path comes back as the project
 * refers to it: "espace/…" for a file of the espace.
 */
export function Picker({
  project,
  parent,
  folder: initialFolder,
  kind = '',
  onPick,
  onClose,
}: {
  project: ProjectDoc;
  parent?: ProjectDoc | null;
  folder: string;
  kind?: string;
  onPick: (path: string) => void;
  onClose: () => void;
}) {
  const { t } = useI18n();
  const [source, setSource] = useState<'project' | 'espace'>('project');
  const [folder, setFolder] = useState(initialFolder);
  const [q, setQ] = useState('');
  const [stamp, setStamp] = useState(0);
  const owner = source === 'espace' && parent ? parent.id : project.id;
  const list = useMediaList(owner, folder, kind, q, stamp);
  return (
    <Dialog name="picker" title={t('bible.pickRef')} onClose={onClose} wide>
      <div class="filters">
        {parent ? (
          <select
            name="source"
            value={source}
            onChange={(e) => setSource(e.currentTarget.value as 'project' | 'espace')}
          >
            <option value="project">{project.name}</option>
            <option value="espace">{parent.name}</option>
          </select>
        ) : null}
        <FolderSelect value={folder} onChange={setFolder} />
        <SearchInput value={q} onInput={setQ} />
      </div>
      {folder ? (
        <UploadZone projectId={owner} folder={folder} role="modele" onDone={() => setStamp((n) => n + 1)} />
      ) : null}
      <MediaTiles list={list}>
        {list.items.map((item) => (
          <button
            type="button"
            class="tile tile-open"
            key={item.path}
            data-path={item.path}
            onClick={() => {
              onPick(source === 'espace' && parent ? fromEspace(item.path) : item.path);
              onClose();
            }}
          >
            <MediaThumb projectId={owner} item={item} />
            <span class="tile-name">{fileName(item.path)}</span>
          </button>
        ))}
      </MediaTiles>
    </Dialog>
  );
}
