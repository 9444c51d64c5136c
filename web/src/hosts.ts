import { api } from './api';
import { newTargetId } from './backups';
import { hasText } from './i18n';
import type { EngineHost, HostState, Settings } from './types';

// Editing the servers on other machines in the settings form: ComfyUI servers (comfyHosts) and
// OpenAI-compatible model servers (modelHosts). One id names one host across both lists; its
// token is the secret "host-<id>", written from the form and never read back.

export type HostKind = 'comfyui' | 'model';
export const HOST_LIST: Record<HostKind, 'comfyHosts' | 'modelHosts'> = { comfyui: 'comfyHosts', model: 'modelHosts' };

export const hostSecret = (id: string) => `host-${id}`;

export function hostIds(s: Pick<Settings, 'comfyHosts' | 'modelHosts'>): string[] {
  return [...(s.comfyHosts ?? []), ...(s.modelHosts ?? [])].map((h) => h.id);
}

/** The form with a new, empty host of that kind at the end of its list. */
export function addHost(s: Settings, kind: HostKind, random?: () => number): Settings {
  const id = newTargetId(
    hostIds(s).map((id) => ({ id })),
    random,
  );
  const host: EngineHost = { id, name: '', url: '', enabled: true };
  return { ...s, [HOST_LIST[kind]]: [...(s[HOST_LIST[kind]] ?? []), host] };
}

export function updateHost(s: Settings, kind: HostKind, id: string, patch: Partial<EngineHost>): Settings {
  return { ...s, [HOST_LIST[kind]]: (s[HOST_LIST[kind]] ?? []).map((h) => (h.id === id ? { ...h, ...patch } : h)) };
}

/** The form without the host; the assistant no longer runs on it if it did. */
export function removeHost(s: Settings, kind: HostKind, id: string): Settings {
  const next = { ...s, [HOST_LIST[kind]]: (s[HOST_LIST[kind]] ?? []).filter((h) => h.id !== id) };
  return s.agentModelHost === id ? { ...next, agentModelHost: '', agentHostModel: '' } : next;
}

/** Hosts whose token may be in the keyring but that the stored settings no longer list. */
export function orphanTokens(known: Iterable<string>, stored: Settings): string[] {
  const kept = new Set(hostIds(stored));
  return [...new Set(known)].filter((id) => !kept.has(id));
}

/**
 * A host's error text as the error sentences read it: its code, then the whole text. A status of a
 * family ("HTTP_401", "LLM_HTTP_502") takes the family's sentence.
 */
export function hostError(h: Pick<HostState, 'error'>): { code: string; message: string } | null {
  if (!h.error) return null;
  const cut = h.error.search(/[: ]/);
  const code = cut < 0 ? h.error : h.error.slice(0, cut);
  const family = /^([A-Z_]+_)\d+$/.exec(code)?.[1];
  return { code: family && hasText('err.' + family) ? family : code, message: h.error };
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/**
 * Tests a host and resolves with its state once it has answered: a host still being asked
 * (`testing`) is read again from the list until it has, for at most `limitMs`.
 */
export async function testHost(id: string, { stepMs = 500, limitMs = 20_000 } = {}): Promise<HostState> {
  let state = await api.testHost(id);
  for (let waited = 0; state.testing && waited < limitMs; waited += stepMs) {
    await sleep(stepMs);
    state = (await api.hosts()).find((h) => h.id === id) ?? state;
  }
  return state;
}
