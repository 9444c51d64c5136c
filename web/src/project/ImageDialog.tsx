import { useState } from 'preact/hooks';
import { api } from '../api';
import { useAction } from '../action';
import { ENGINES } from '../catalog';
import { Dialog } from '../components/Overlay';
import { thumbUrl } from '../http';
import { useI18n } from '../i18n/context';
import { Picker } from './media';
import type { Job } from '../types';
import { imageSize, type ProjectDoc } from './model';

export const MAX_IMAGE_REFS = 3;

export function ImageDialog({
  project,
  parent,
  onClose,
  onJob,
}: {
  project: ProjectDoc;
  parent: ProjectDoc | null;
  onClose: () => void;
  onJob?: (j: Job) => void;
}) {
  const { t } = useI18n();
  const [prompt, setPrompt] = useState('');
  const [refs, setRefs] = useState<string[]>([]);
  const [engine, setEngine] = useState('');
  const [name, setName] = useState('');
  const [fast, setFast] = useState(false);
  const [picking, setPicking] = useState(false);
  const act = useAction();
  const generate = async (e: Event) => {
    e.preventDefault();
    if (!prompt.trim()) return;
    const job = await act.run(
      () => api.generateImage(project.id, { prompt, refs, engine, fast, name, ...imageSize(project.montage) }),
      t('status.queued'),
    );
    if (job) {
      onJob?.(job);
      onClose();
    }
  };
  return (
    <Dialog name="image" title={t('image.title')} onClose={onClose}>
      <form class="form" onSubmit={generate}>
        <label class="field">
          <span>{t('image.prompt')}</span>
          <textarea name="image-prompt" rows={4} value={prompt} onInput={(e) => setPrompt(e.currentTarget.value)} />
        </label>
        <div class="field">
          <span>{t('image.refs')}</span>
          <div class="refs">
            {refs.map((r) => (
              <span class="ref" key={r} data-ref={r}>
                <img src={thumbUrl(project.id, r)} alt="" title={r} />
                <button type="button" class="link-button small" onClick={() => setRefs(refs.filter((x) => x !== r))}>
                  {t('common.delete')}
                </button>
              </span>
            ))}
            {refs.length < MAX_IMAGE_REFS ? (
              <button type="button" class="button small" data-action="pick-ref" onClick={() => setPicking(true)}>
                {t('bible.pickRef')}
              </button>
            ) : null}
          </div>
        </div>
        <div class="grid-2">
          <label class="field">
            <span>{t('image.engine')}</span>
            <select name="image-engine" value={engine} onChange={(e) => setEngine(e.currentTarget.value)}>
              <option value="">{t('common.default')}</option>
              {ENGINES.image.map((en) => (
                <option key={en} value={en}>
                  {t('engine.' + en)}
                </option>
              ))}
            </select>
          </label>
          <label class="field">
            <span>{t('image.name')}</span>
            <input name="image-name" value={name} onInput={(e) => setName(e.currentTarget.value)} />
          </label>
        </div>
        <label class="check">
          <input type="checkbox" name="image-fast" checked={fast} onChange={(e) => setFast(e.currentTarget.checked)} />{' '}
          {t('image.fast')}
        </label>
        <div class="form-actions">
          <button type="button" class="button" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button
            type="submit"
            class="button primary"
            data-action="generate-image"
            disabled={!prompt.trim() || act.busy}
          >
            {t('image.generate')}
          </button>
        </div>
      </form>
      {picking ? (
        <Picker
          project={project}
          parent={parent}
          folder="references/personnages"
          kind="image"
          onClose={() => setPicking(false)}
          onPick={(p) => setRefs((cur) => (cur.includes(p) || cur.length >= MAX_IMAGE_REFS ? cur : [...cur, p]))}
        />
      ) : null}
    </Dialog>
  );
}
