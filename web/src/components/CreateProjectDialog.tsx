import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { useAction } from '../action';
import { TEMPLATES } from '../catalog';
import { announceProjectsChanged } from '../changes';
import { useI18n } from '../i18n/context';
import type { Nav } from '../nav';
import { usePoll } from '../poll';
import { Dialog } from './Overlay';

// The server measures a name, once trimmed, in UTF-8 bytes: 2 to 80 ("é" counts two).
export const NAME_BYTES = { min: 2, max: 80 } as const;
export const nameBytes = (name: string) => new TextEncoder().encode(name.trim()).length;
export const canCreate = (name: string) => nameBytes(name) >= NAME_BYTES.min && nameBytes(name) <= NAME_BYTES.max;

/**
 * The creation dialog for an espace or a project. A project page opens it with its espace preset
 * as the parent. On success the new project's page opens.
 */
export function CreateProjectDialog({
  kind,
  parent = '',
  onClose,
  navigate,
}: {
  kind: 'espace' | 'projet';
  parent?: string;
  onClose: () => void;
  navigate: (n: Nav) => void;
}) {
  const { t } = useI18n();
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [parentId, setParent] = useState(parent);
  const [template, setTemplate] = useState<string>('publicite');
  const act = useAction();
  const espaces = usePoll(
    async () => (kind === 'projet' ? (await api.projectsPage({ kind: 'espace', limit: 100 })).items : []),
    0,
    [kind],
  );
  const nameRef = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => nameRef.current?.focus(), []);

  const submit = async (e: Event) => {
    e.preventDefault();
    if (!canCreate(name) || act.busy) return;
    const made = await act.run(() =>
      api.createProject({
        name: name.trim(),
        description,
        kind,
        parent: kind === 'projet' ? parentId : '',
        template: kind === 'projet' ? template : '',
      }),
    );
    if (!made) return;
    announceProjectsChanged();
    onClose();
    navigate({ page: 'project', id: made.id });
  };

  return (
    <Dialog name="create" title={t(kind === 'espace' ? 'projects.newSpace' : 'projects.new')} onClose={onClose}>
      <form class="form" onSubmit={submit} data-kind={kind}>
        <label class="field">
          <span>{t('projects.name')}</span>
          <input
            ref={nameRef}
            name="name"
            value={name}
            aria-invalid={nameBytes(name) > NAME_BYTES.max}
            onInput={(e) => setName(e.currentTarget.value)}
          />
          {nameBytes(name) > NAME_BYTES.max ? (
            <small class="error-line" data-hint="name">
              {t('projects.nameTooLong', { n: NAME_BYTES.max })}
            </small>
          ) : null}
        </label>
        <label class="field">
          <span>{t('projects.description')}</span>
          <textarea
            name="description"
            rows={3}
            value={description}
            onInput={(e) => setDescription(e.currentTarget.value)}
          />
        </label>
        {kind === 'projet' ? (
          <>
            <label class="field">
              <span>{t('projects.parent')}</span>
              <select name="parent" value={parentId} onChange={(e) => setParent(e.currentTarget.value)}>
                <option value="">{t('projects.noParent')}</option>
                {(espaces.data ?? []).map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.name}
                  </option>
                ))}
                {parentId && espaces.data && !espaces.data.some((p) => p.id === parentId) ? (
                  <option value={parentId}>{parentId}</option>
                ) : null}
              </select>
            </label>
            <label class="field">
              <span>{t('projects.template')}</span>
              <select name="template" value={template} onChange={(e) => setTemplate(e.currentTarget.value)}>
                {TEMPLATES.map((v) => (
                  <option key={v} value={v}>
                    {t('template.' + v)}
                  </option>
                ))}
              </select>
            </label>
          </>
        ) : null}
        <div class="form-actions">
          <button type="button" class="button" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="submit" class="button primary" data-action="create" disabled={!canCreate(name) || act.busy}>
            {t('common.create')}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
