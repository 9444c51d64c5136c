import { Field, KeyField, Text } from '../components/Fields';
import { errorText } from '../errors';
import { addHost, hostError, hostSecret, removeHost, updateHost, type HostKind } from '../hosts';
import { useI18n } from '../i18n/context';
import type { EngineHost, HostState, Settings } from '../types';

type Edit = (change: (f: Settings) => Settings) => void;

const TONE: Record<string, string> = {
  online: 'tone-success',
  busy: 'tone-warning',
  offline: 'tone-error',
};

/** What a host said when last asked: its state, how many models it serves, why it is offline. */
export function HostStatus({ state }: { state?: HostState }) {
  const { t } = useI18n();
  if (!state) return null;
  const busy = state.state === 'busy';
  const err = state.state === 'offline' ? hostError(state) : null;
  return (
    <div class="host-status" data-role="host-status" data-state={state.state}>
      <span class={`tag ${TONE[state.state] ?? 'tone-neutral'}`} data-tag="state">
        {state.testing
          ? t('host.testing')
          : busy
            ? t('host.busy', { n: String(Math.max(state.queue, 1)) })
            : t('host.' + state.state)}
      </span>
      {state.models.length ? (
        <span class="muted small" title={state.models.join('\n')}>
          {' '}
          {t('host.models', { n: String(state.models.length) })}
        </span>
      ) : null}
      {err ? (
        <p class="error-line small" data-role="host-error">
          {errorText(err, t)}
        </p>
      ) : null}
    </div>
  );
}

/** One server of another machine: its fields, its token (write-only), a test and a delete. */
function HostCard({
  kind,
  host,
  state,
  tokenSaved,
  edit,
  test,
  busy,
  onTokenSaved,
}: {
  kind: HostKind;
  host: EngineHost;
  state?: HostState;
  tokenSaved: boolean;
  edit: Edit;
  test: () => void;
  busy: boolean;
  onTokenSaved: () => void;
}) {
  const { t } = useI18n();
  const change = (patch: Partial<EngineHost>) => edit((f) => updateHost(f, kind, host.id, patch));
  return (
    <div class="target card" data-host={host.id} data-kind={kind}>
      <div class="section-bar">
        <span class="tag tone-accent">{t('settings.hostKind.' + kind)}</span>
        <label class="check">
          <input
            type="checkbox"
            name="host-enabled"
            checked={host.enabled}
            onChange={(e) => change({ enabled: e.currentTarget.checked })}
          />{' '}
          {t('settings.hostEnabled')}
        </label>
      </div>
      <div class="target-grid">
        <Field label={t('settings.hostName')}>
          <Text name="host-name" value={host.name} onValue={(v) => change({ name: v })} />
        </Field>
        <Field label={t('settings.hostUrl')}>
          <Text
            name="host-url"
            value={host.url}
            placeholder={kind === 'model' ? 'https://gpu.lan:8080/v1' : 'https://gpu.lan:8188'}
            onValue={(v) => change({ url: v })}
          />
        </Field>
        <Field label={t('settings.hostCa')}>
          <Text
            name="host-ca"
            value={host.caFile}
            placeholder="/etc/ssl/studio-ca.pem"
            onValue={(v) => change({ caFile: v })}
          />
        </Field>
      </div>
      <KeyField
        name={hostSecret(host.id)}
        label={t('settings.hostToken')}
        stored={(state?.token ?? false) || tokenSaved}
        placeholder={t('settings.hostTokenNew')}
        storedTexts={['settings.hostTokenSet', 'settings.hostTokenMissing']}
        onSaved={onTokenSaved}
      />
      <div class="target-actions">
        <HostStatus state={state} />
        <button type="button" class="button small" data-action="host-test" disabled={busy} onClick={test}>
          {t('dash.test')}
        </button>
        <button
          type="button"
          class="button small danger"
          data-action="host-delete"
          onClick={() => edit((f) => removeHost(f, kind, host.id))}
        >
          {t('common.delete')}
        </button>
      </div>
    </div>
  );
}

/**
 * The ComfyUI servers and model servers of other machines. A test first stores the form, so the
 * host asked is the one on screen.
 */
export function HostsFields({
  form,
  edit,
  states,
  tokens,
  test,
  busy,
  onTokenSaved,
}: {
  form: Settings;
  edit: Edit;
  states: Record<string, HostState>;
  tokens: Record<string, boolean>;
  test: (id: string) => void;
  busy: boolean;
  onTokenSaved: (id: string) => void;
}) {
  const { t } = useI18n();
  const cards = (kind: HostKind, list: EngineHost[] | null) =>
    (list ?? []).map((h) => (
      <HostCard
        key={h.id}
        kind={kind}
        host={h}
        state={states[h.id]}
        tokenSaved={tokens[h.id] ?? false}
        edit={edit}
        test={() => test(h.id)}
        busy={busy}
        onTokenSaved={() => onTokenSaved(h.id)}
      />
    ));
  return (
    <>
      <div class="section-bar">
        <p class="note">{t('settings.hostsNote')}</p>
        <div class="target-actions">
          <button
            type="button"
            class="button small"
            data-action="host-add-comfyui"
            onClick={() => edit((f) => addHost(f, 'comfyui'))}
          >
            {t('settings.hostAddComfy')}
          </button>
          <button
            type="button"
            class="button small"
            data-action="host-add-model"
            onClick={() => edit((f) => addHost(f, 'model'))}
          >
            {t('settings.hostAddModel')}
          </button>
        </div>
      </div>
      <label class="check">
        <input
          type="checkbox"
          name="comfyLocal"
          checked={form.comfyLocal}
          onChange={(e) => {
            const on = e.currentTarget.checked;
            edit((f) => ({ ...f, comfyLocal: on }));
          }}
        />{' '}
        {t('settings.comfyLocal')}
      </label>
      {cards('comfyui', form.comfyHosts)}
      {cards('model', form.modelHosts)}
    </>
  );
}

/**
 * Where the local provider's model runs: the studio's own server (a model folder of this machine)
 * or a model server of another machine, whose model list is read from it.
 */
export function AgentHostFields({
  form,
  set,
  state,
  readModels,
  busy,
}: {
  form: Settings;
  set: (patch: Partial<Settings>) => void;
  state?: HostState;
  readModels: (id: string) => void;
  busy: boolean;
}) {
  const { t } = useI18n();
  const hosts = form.modelHosts ?? [];
  const chosen = form.agentModelHost;
  const models = state?.models ?? [];
  const model = form.agentHostModel;
  return (
    <>
      {hosts.length ? (
        <Field label={t('settings.agentRunsOn')}>
          <select
            name="agentModelHost"
            value={chosen}
            onChange={(e) => set({ agentModelHost: e.currentTarget.value, agentHostModel: '' })}
          >
            <option value="">{t('settings.agentThisMachine')}</option>
            {hosts.map((h) => (
              <option key={h.id} value={h.id}>
                {h.name || h.url || h.id}
              </option>
            ))}
          </select>
        </Field>
      ) : null}
      {chosen ? (
        <Field label={t('settings.agentHostModel')}>
          <div class="key-input">
            <select
              name="agentHostModel"
              value={model}
              onChange={(e) => set({ agentHostModel: e.currentTarget.value })}
            >
              <option value="">{t('settings.agentHostFirst')}</option>
              {models.map((m) => (
                <option key={m} value={m}>
                  {m}
                </option>
              ))}
              {model && !models.includes(model) ? <option value={model}>{model}</option> : null}
            </select>
            <button
              type="button"
              class="button small"
              data-action="host-models"
              disabled={busy}
              onClick={() => readModels(chosen)}
            >
              {t('settings.agentHostRead')}
            </button>
          </div>
        </Field>
      ) : (
        <Field label={t('settings.agentLocal')}>
          <Text name="agentLocalModel" value={form.agentLocalModel} onValue={(v) => set({ agentLocalModel: v })} />
        </Field>
      )}
      {chosen ? <HostStatus state={state} /> : null}
    </>
  );
}
