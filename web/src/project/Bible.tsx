import { useMemo, useState } from 'preact/hooks';
import { api } from '../api';
import { useAction } from '../action';
import { thumbUrl } from '../http';
import { useI18n } from '../i18n/context';
import { DraftButtons } from './DraftButtons';
import { draftKey, useServerDraft } from './drafts';
import { applyFresh, loadProject } from './fresh';
import { Picker } from './media';
import { rebase } from './rebase';
import { newCharacter, type Character, type ProjectDoc } from './model';
import type { TabProps } from './tab';

type Fields = Pick<ProjectDoc, 'name' | 'description' | 'style' | 'negative' | 'physicsRule' | 'characters' | 'sets'>;
const fieldsOf = (p: ProjectDoc): Fields => ({
  name: p.name,
  description: p.description,
  style: p.style,
  negative: p.negative,
  physicsRule: p.physicsRule,
  characters: p.characters ?? [],
  sets: p.sets ?? [],
});

// The two lists of the bible, each with the reference folder its pictures are picked from first.
const CASTS = [
  ['characters', 'bible.characters', 'bible.addCharacter', 'references/personnages'],
  ['sets', 'bible.sets', 'bible.addSet', 'references/decors'],
] as const;

export function Bible({ project, parent, setProject }: TabProps) {
  const { t } = useI18n();
  const server = useMemo(() => fieldsOf(project), [project]);
  const draft = useServerDraft(draftKey(project.id, 'bible'), server);
  const form = draft.value;
  const act = useAction();
  const set = <K extends keyof Fields>(k: K, v: Fields[K]) => draft.edit((f) => ({ ...f, [k]: v }));
  const save = async (e: Event) => {
    e.preventDefault();
    // Only the fields touched here are sent over what the server holds now.
    const saved = await act.run(
      () =>
        draft.save(async (d) => {
          const doc = await applyFresh(
            () => loadProject(project.id),
            (p) => ({ ...p, ...rebase(d.base, d.value, fieldsOf(p)) }),
            (p, version) => api.saveProject(project.id, fieldsOf(p), { ifMatch: version }),
          );
          setProject(doc);
          return fieldsOf(doc);
        }),
      t('common.saved'),
    );
    void saved;
  };
  return (
    <form class="form bible" data-dirty={draft.dirty ? '1' : '0'} onSubmit={save}>
      {parent ? (
        <div class="card inherited" data-inherited>
          <strong>
            {t('bible.inherited')} · {parent.name}
          </strong>
          {parent.style ? <p>{parent.style}</p> : null}
          {(parent.characters ?? []).length ? (
            <p class="muted">{parent.characters.map((c) => c.name).join(', ')}</p>
          ) : null}
        </div>
      ) : null}
      <div class="grid-2">
        <label class="field">
          <span>{t('projects.name')}</span>
          <input name="name" value={form.name} onInput={(e) => set('name', e.currentTarget.value)} />
        </label>
        <label class="field">
          <span>{t('projects.description')}</span>
          <input
            name="description"
            value={form.description}
            onInput={(e) => set('description', e.currentTarget.value)}
          />
        </label>
      </div>
      <label class="field">
        <span>{t('bible.style')}</span>
        <textarea name="style" rows={3} value={form.style} onInput={(e) => set('style', e.currentTarget.value)} />
      </label>
      <label class="field">
        <span>{t('bible.negative')}</span>
        <textarea
          name="negative"
          rows={2}
          value={form.negative}
          onInput={(e) => set('negative', e.currentTarget.value)}
        />
      </label>
      <label class="check">
        <input
          type="checkbox"
          name="physicsRule"
          checked={form.physicsRule}
          onChange={(e) => set('physicsRule', e.currentTarget.checked)}
        />{' '}
        {t('bible.physics')}
      </label>
      {CASTS.map(([name, title, add, folder]) => (
        <CastEditor
          key={name}
          title={t(title)}
          add={t(add)}
          folder={folder}
          name={name}
          list={form[name]}
          onChange={(l) => set(name, l)}
          project={project}
          parent={parent}
        />
      ))}
      <div class="form-actions">
        <DraftButtons
          tab="bible"
          dirty={draft.dirty}
          busy={act.busy}
          saveDisabled={act.busy}
          primary
          onDiscard={draft.discard}
        />
      </div>
    </form>
  );
}

function CastEditor({
  title,
  add,
  folder,
  name,
  list,
  onChange,
  project,
  parent,
}: {
  title: string;
  add: string;
  folder: string;
  name: string;
  list: Character[];
  onChange: (l: Character[]) => void;
  project: ProjectDoc;
  parent: ProjectDoc | null;
}) {
  const { t } = useI18n();
  const [picking, setPicking] = useState<number | null>(null);
  const update = (i: number, c: Partial<Character>) => onChange(list.map((x, j) => (j === i ? { ...x, ...c } : x)));
  return (
    <section class="cast" data-cast={name}>
      <div class="section-head">
        <h3>{title}</h3>
        <button
          type="button"
          class="button small"
          data-action={`add-${name}`}
          onClick={() => onChange([...list, newCharacter()])}
        >
          {add}
        </button>
      </div>
      {list.map((c, i) => (
        <div class="card cast-card" key={c.id} data-member={c.id}>
          <div class="grid-2">
            <input
              name="member-name"
              placeholder={t('shots.name')}
              value={c.name}
              onInput={(e) => update(i, { name: e.currentTarget.value })}
            />
            <input
              name="member-description"
              placeholder={t('projects.description')}
              value={c.description}
              onInput={(e) => update(i, { description: e.currentTarget.value })}
            />
          </div>
          <div class="refs">
            {c.refs.map((r) => (
              <span class="ref" key={r} data-ref={r}>
                <img src={thumbUrl(project.id, r)} alt="" title={r} />
                <button
                  type="button"
                  class="link-button small"
                  onClick={() => update(i, { refs: c.refs.filter((x) => x !== r) })}
                >
                  {t('montage.remove')}
                </button>
              </span>
            ))}
            <button type="button" class="button small" data-action="pick-ref" onClick={() => setPicking(i)}>
              {t('bible.pickRef')}
            </button>
            <button
              type="button"
              class="button small danger"
              data-action="delete-member"
              onClick={() => onChange(list.filter((_, j) => j !== i))}
            >
              {t('common.delete')}
            </button>
          </div>
        </div>
      ))}
      {picking !== null ? (
        <Picker
          project={project}
          parent={parent}
          folder={folder}
          kind="image"
          onClose={() => setPicking(null)}
          onPick={(p) => {
            const c = list[picking];
            if (c && !c.refs.includes(p)) update(picking, { refs: [...c.refs, p] });
          }}
        />
      ) : null}
    </section>
  );
}
