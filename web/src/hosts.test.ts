import { describe, expect, it } from 'vitest';
import { addHost, hostError, orphanTokens, removeHost } from './hosts';
import type { Settings } from './types';

const form = (over: Partial<Settings> = {}) =>
  ({
    comfyHosts: [{ id: 'aaaaaaaa', name: 'Station', url: 'http://gpu:8188', enabled: true }],
    modelHosts: null,
    agentModelHost: '',
    agentHostModel: '',
    ...over,
  }) as Settings;

describe('hosts in the settings form', () => {
  it('gives a new host an id no host of either kind has', () => {
    const seq = [0, 0, 0, 0, 0, 0, 0, 0, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99];
    let i = 0;
    const next = addHost(form(), 'model', () => seq[i++]);
    expect(next.modelHosts).toEqual([{ id: '99999999', name: '', url: '', enabled: true }]);
    expect(next.comfyHosts).toHaveLength(1);
  });

  it('removing the model host the assistant runs on puts the assistant back on this machine', () => {
    const m = { id: 'llm1', name: 'Serveur', url: 'http://gpu:8080/v1', enabled: true };
    const next = removeHost(form({ modelHosts: [m], agentModelHost: 'llm1', agentHostModel: 'qwen' }), 'model', 'llm1');
    expect(next.modelHosts).toEqual([]);
    expect([next.agentModelHost, next.agentHostModel]).toEqual(['', '']);
    expect(removeHost(form({ agentModelHost: 'llm1' }), 'comfyui', 'aaaaaaaa').agentModelHost).toBe('llm1');
  });

  it('forgets the tokens of hosts the stored settings no longer list', () => {
    expect(orphanTokens(['aaaaaaaa', 'gone', 'gone'], form())).toEqual(['gone']);
  });

  it.each([
    ['HOST_UNREACHABLE: Station: GET https://gpu/v1/models: timed out', 'HOST_UNREACHABLE'],
    ['LLM_HTTP_401: {"error":{}}', 'LLM_HTTP_'],
    ['HTTP_401', 'HTTP_'],
    ['GET http://gpu:8188/object_info: Connection refused', 'GET'],
  ])('reads the code of the error %s', (error, code) => {
    expect(hostError({ error })).toEqual({ code, message: error });
  });
});
