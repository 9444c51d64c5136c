import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { useAction } from '../action';
import { type Quote, quoteText } from '../costs/costs';
import { errorText } from '../errors';
import { useI18n } from '../i18n/context';
import { usePoll } from '../poll';
import { useKept } from './kept';
import type { TabProps } from './tab';

export const AGENT_POLL = 1500;
export const AGENT_TAIL = 100;

export interface ChatEntry {
  role: string;
  text: string;
  tool?: string;
  input?: string;
  at: string;
  pending?: string;
  quote?: Quote;
}
export interface AgentState {
  running: boolean;
  provider: string;
  model: string;
  total: number;
  entries: ChatEntry[] | null;
  ready: boolean;
  reason?: string;
}

/**
 * A tool's arguments (or a result) as name and value rows when the text is a JSON object: a
 * value that is text reads as itself, a list of plain values joined; anything else stays JSON.
 */
export function readableArgs(text: string | undefined): [string, string][] | null {
  if (!text || !text.trimStart().startsWith('{')) return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  const plain = (x: unknown) => x === null || ['string', 'number', 'boolean'].includes(typeof x);
  return Object.entries(v as Record<string, unknown>).map(([k, x]) => [
    k,
    typeof x === 'string'
      ? x
      : Array.isArray(x) && x.every(plain)
        ? x.join(', ')
        : plain(x)
          ? String(x)
          : JSON.stringify(x),
  ]);
}

function Args({ text }: { text: string }) {
  const rows = readableArgs(text);
  if (!rows) return <pre class="entry-input">{text}</pre>;
  return (
    <dl class="entry-args">
      {rows.map(([k, v]) => (
        <div key={k}>
          <dt>{k}</dt>
          <dd>{v}</dd>
        </div>
      ))}
    </dl>
  );
}

/** Whether the composer may send: a message, no turn under way, an assistant ready to answer. */
export const canSend = (message: string, s: Pick<AgentState, 'running' | 'ready'> | undefined) =>
  message.trim() !== '' && !!s && !s.running && s.ready;

export function Assistant({ project, reload }: TabProps) {
  const { t } = useI18n();
  const [tail, setTail] = useState(AGENT_TAIL);
  const [message, setMessage] = useKept(`${project.id}/assistant`, () => '');
  const act = useAction();
  const state = usePoll(() => api.agent(project.id, tail) as Promise<AgentState>, AGENT_POLL, [project.id, tail]);
  const s = state.data;
  const entries = s?.entries ?? [];
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    list.current?.scrollTo({ top: list.current.scrollHeight });
  }, [entries.length, s?.running]);
  // The assistant edits the project through its tools: a new entry may mean new shots or figures.
  const seen = useRef<number | null>(null);
  useEffect(() => {
    if (!s) return;
    if (seen.current !== null && seen.current !== s.total) void reload();
    seen.current = s.total;
  }, [s?.total]);

  const send = async () => {
    if (!canSend(message, s)) return;
    const ok = await act.run(() => api.agentSend(project.id, message.trim()));
    if (ok !== undefined) {
      setMessage('');
      state.reload();
    }
  };
  const action = async (name: string, body?: object) => {
    const ok = await act.run(() => api.agentAction(project.id, name, body));
    if (ok !== undefined) state.reload();
  };
  const hidden = s ? Math.max(0, s.total - entries.length) : 0;

  return (
    <div class="assistant">
      <div class="toolbar">
        <span class="muted" data-provider>
          {t('agent.provider', { name: s ? `${s.provider}${s.model ? ' · ' + s.model : ''}` : '—' })}
        </span>
        {s?.running ? (
          <button type="button" class="button small danger" data-action="agent-stop" onClick={() => action('stop')}>
            {t('agent.stop')}
          </button>
        ) : null}
        <button type="button" class="button small" data-action="agent-reset" onClick={() => action('reset')}>
          {t('agent.reset')}
        </button>
      </div>
      {state.error && !s ? (
        <p class="error-line" data-agent-error>
          {errorText(state.error, t)}
        </p>
      ) : null}
      {s && !s.ready ? (
        <div class="card warning" data-not-ready>
          {t('agent.notReady', { reason: errorText(s.reason ?? '', t) })}
        </div>
      ) : null}
      <div class="chat" ref={list}>
        {hidden > 0 ? (
          <button type="button" class="link-button" data-action="older" onClick={() => setTail((n) => n + AGENT_TAIL)}>
            {t('agent.older')} ({hidden})
          </button>
        ) : null}
        {entries.map((e, i) => (
          <Entry key={i} e={e} busy={act.busy} decide={(ok) => action('approve', { id: e.pending, ok })} />
        ))}
        {s?.running ? <div class="entry thinking muted">{t('agent.thinking')}</div> : null}
      </div>
      <div class="composer">
        <textarea
          name="agent-message"
          rows={3}
          placeholder={t('agent.placeholder')}
          value={message}
          onInput={(e) => setMessage(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
              e.preventDefault();
              void send();
            }
          }}
        />
        <button
          type="button"
          class="button primary"
          data-action="agent-send"
          disabled={!canSend(message, s) || act.busy}
          onClick={send}
        >
          {t('agent.send')}
        </button>
      </div>
    </div>
  );
}

const DECISIONS: Record<string, [string, string]> = {
  approved: ['agent.approved', 'tag tone-success'],
  refused: ['agent.refused', 'tag tone-error'],
  failed: ['agent.failed', 'tag tone-error'],
};

function Entry({ e, busy, decide }: { e: ChatEntry; busy: boolean; decide: (ok: boolean) => void }) {
  const { t, lang } = useI18n();
  if (e.role === 'approval') {
    return (
      <div class="entry approval" data-role="approval" data-pending={e.pending ?? ''}>
        <strong>
          {t('agent.approval')} · {e.tool}
        </strong>
        {e.input ? <Args text={e.input} /> : null}
        {e.quote ? (
          <p class="small" data-cost>
            {quoteText(e.quote, lang)}
          </p>
        ) : null}
        {e.pending ? (
          <div class="toolbar">
            <button
              type="button"
              class="button small primary"
              data-action="approve"
              disabled={busy}
              onClick={() => decide(true)}
            >
              {t('agent.approve')}
            </button>
            <button
              type="button"
              class="button small danger"
              data-action="refuse"
              disabled={busy}
              onClick={() => decide(false)}
            >
              {t('agent.refuse')}
            </button>
          </div>
        ) : (
          <span class={(DECISIONS[e.text] ?? DECISIONS.refused)[1]} data-decision={e.text}>
            {t((DECISIONS[e.text] ?? DECISIONS.refused)[0])}
          </span>
        )}
      </div>
    );
  }
  if (e.role === 'tool') {
    return (
      <div class="entry tool muted" data-role="tool">
        {t('agent.tool')} {e.tool}
        {readableArgs(e.text) ? <Args text={e.text} /> : ` · ${e.text}`}
        {e.input ? <Args text={e.input} /> : null}
      </div>
    );
  }
  if (e.role === 'error')
    return (
      <div class="entry error-line" data-role="error">
        {errorText(e.text, t)}
      </div>
    );
  return (
    <div class={`entry ${e.role}`} data-role={e.role}>
      {e.text}
    </div>
  );
}
