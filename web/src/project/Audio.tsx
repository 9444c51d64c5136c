import { useState } from 'preact/hooks';
import { api } from '../api';
import { useAction } from '../action';
import { ENGINES } from '../catalog';
import { fileUrl, waveUrl } from '../http';
import { useI18n } from '../i18n/context';
import { usePoll } from '../poll';
import { EngineSelect } from './EngineSelect';
import { MediaBrowser } from './media';
import { audioClipFor, type MediaItem, type MediaPage } from './model';
import type { TabProps } from './tab';
import { useKept } from './kept';
import { useStartedJobs } from './started';

export const AUDIO_FOLDERS = ['audio/voix', 'audio/musique', 'audio/bruitages'] as const;
type Kind = 'music' | 'voice' | 'sfx';
export const defaultSeconds = (k: Kind) => (k === 'music' ? 30 : k === 'sfx' ? 4 : 0);

interface Form {
  kind: Kind;
  engine: string;
  seconds: number;
  name: string;
  prompt: string;
  lyrics: string;
  voiceId: string;
}
const newForm = (): Form => ({ kind: 'music', engine: '', seconds: 30, name: '', prompt: '', lyrics: '', voiceId: '' });

/** Whether a voice would go to ElevenLabs without a voice to speak with. */
export const needsVoiceId = (
  f: Pick<Form, 'kind' | 'engine' | 'voiceId'>,
  defaultVoice: string,
  settingsVoice: string,
) => f.kind === 'voice' && (f.engine || defaultVoice) === 'elevenlabs' && !f.voiceId.trim() && !settingsVoice;

export function Audio({ project, reload }: TabProps) {
  const { t } = useI18n();
  const [form, setForm] = useKept<Form>(`${project.id}/audio`, newForm);
  const { kind, engine, seconds, name, prompt, lyrics, voiceId } = form;
  const set = (patch: Partial<Form>) => setForm((f) => ({ ...f, ...patch }));
  const [all, setAll] = useState(false);
  const act = useAction();
  const started = useStartedJobs();
  // A file name belongs to what it was typed for: another kind starts from a new one.
  const setKind = (k: Kind) => set({ kind: k, seconds: defaultSeconds(k), engine: '', name: '' });
  const settings = usePoll(() => api.settings(), 0, []);
  const missingVoice = needsVoiceId(
    form,
    settings.data?.settings.defaults?.voice ?? '',
    settings.data?.settings.elevenVoiceId ?? '',
  );

  const library = usePoll(
    async () =>
      Promise.all(
        AUDIO_FOLDERS.map(async (folder) => ({
          folder,
          items: ((await api.media(project.id, { folder, kind: 'audio', limit: 50 })) as MediaPage).items ?? [],
        })),
      ),
    0,
    [project.id, project.updated],
  );

  const generate = async (e: Event) => {
    e.preventDefault();
    if (!prompt.trim()) return;
    if (missingVoice) return;
    const job = await act.run(
      () =>
        api.generateAudio(project.id, {
          kind,
          engine,
          prompt,
          lyrics: kind === 'music' ? lyrics : '',
          seconds,
          name,
          voiceId: kind === 'voice' ? voiceId.trim() : '',
        }),
      t('status.queued'),
    );
    if (job) {
      set({ prompt: '' });
      void started.follow(job, () => library.reload());
    }
  };

  // One clip added by itself: the rest of the montage stays as the server holds it.
  const addToMontage = (item: MediaItem, folder: string) =>
    act.run(async () => {
      const { duration } = (await api.probe(project.id, item.path)) as { duration: number };
      const saved = await api.addAudioClip(project.id, audioClipFor(item.path, folder, duration));
      await reload();
      return saved;
    }, t('montage.saved'));

  return (
    <div class="audio-tab">
      <form class="form card" onSubmit={generate}>
        <div class="grid-4">
          <label class="field">
            <span>{t('audio.kind')}</span>
            <select name="audio-kind" value={kind} onChange={(e) => setKind(e.currentTarget.value as Kind)}>
              {(['music', 'voice', 'sfx'] as const).map((k) => (
                <option key={k} value={k}>
                  {t('audio.kind.' + k)}
                </option>
              ))}
            </select>
          </label>
          <EngineSelect
            label={t('shots.engine')}
            name="audio-engine"
            engines={ENGINES[kind]}
            value={engine}
            onChange={(en) => set({ engine: en })}
          />
          {kind !== 'voice' ? (
            <label class="field">
              <span>{t('audio.seconds')}</span>
              <input
                name="audio-seconds"
                type="number"
                min={1}
                max={240}
                value={seconds}
                onInput={(e) => set({ seconds: Math.min(240, Math.max(1, Number(e.currentTarget.value) || 1)) })}
              />
            </label>
          ) : null}
          <label class="field">
            <span>{t('image.name')}</span>
            <input name="audio-name" value={name} onInput={(e) => set({ name: e.currentTarget.value })} />
          </label>
        </div>
        <label class="field">
          <span>{t('audio.prompt.' + kind)}</span>
          <textarea
            name="audio-prompt"
            rows={3}
            value={prompt}
            onInput={(e) => set({ prompt: e.currentTarget.value })}
          />
        </label>
        {kind === 'music' ? (
          <label class="field">
            <span>{t('audio.lyrics')}</span>
            <textarea
              name="audio-lyrics"
              rows={3}
              value={lyrics}
              onInput={(e) => set({ lyrics: e.currentTarget.value })}
            />
          </label>
        ) : null}
        {kind === 'voice' ? (
          <label class="field">
            <span>{t('audio.voiceId')}</span>
            <input
              name="audio-voice-id"
              value={voiceId}
              placeholder={settings.data?.settings.elevenVoiceId ?? ''}
              onInput={(e) => set({ voiceId: e.currentTarget.value })}
            />
          </label>
        ) : null}
        {missingVoice ? (
          <p class="card warning" data-hint="voice-id">
            {t('audio.voiceIdNeeded')}
          </p>
        ) : null}
        <div class="form-actions">
          <button
            type="submit"
            class="button primary"
            data-action="generate-audio"
            disabled={!prompt.trim() || missingVoice || act.busy}
          >
            {t('audio.generate')}
          </button>
        </div>
      </form>
      {started.view}
      <h3>{t('audio.library')}</h3>
      {(library.data ?? []).map(({ folder, items }) => (
        <section class="audio-folder" key={folder} data-audio-folder={folder}>
          <h4>{t('folder.' + folder)}</h4>
          {items.length === 0 ? <p class="muted small">{t('media.empty')}</p> : null}
          {items.map((item) => (
            <div class="audio-row" key={item.path} data-path={item.path}>
              <img class="wave" src={waveUrl(project.id, item.path)} alt="" loading="lazy" />
              <span class="tile-name">{item.path.split('/').pop()}</span>
              <audio src={fileUrl(project.id, item.path)} controls preload="none" />
              <button
                type="button"
                class="button small"
                data-action="add-to-montage"
                disabled={act.busy}
                onClick={() => addToMontage(item, folder)}
              >
                {t('audio.addToMontage')}
              </button>
            </div>
          ))}
        </section>
      ))}
      <details open={all} onToggle={(e) => setAll((e.currentTarget as HTMLDetailsElement).open)}>
        <summary>
          {t('tab.audio')} · {t('media.all')}
        </summary>
        {all ? <MediaBrowser project={project} fixedFolder="audio" /> : null}
      </details>
    </div>
  );
}
