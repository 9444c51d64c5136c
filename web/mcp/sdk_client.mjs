// `orvalis -mcp` driven by the official MCP TypeScript SDK client, against a real studio running
// in browser mode on a temporary home; then with no studio running, so the bridge starts one; and
// raw lines written to the bridge process directly. Run by ctest with ORVALIS_BIN set.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { call, makeHome, startStudio } from '../e2e/studio.mjs';

const BIN = process.env.ORVALIS_BIN;
assert.ok(BIN, 'ORVALIS_BIN names the orvalis executable');

const TOOLS = [
  'list_projects',
  'create_project',
  'get_project',
  'search_knowledge',
  'list_media',
  'update_bible',
  'upsert_shot',
  'generate_image',
  'generate_shot',
  'generate_audio',
  'extract_frames',
  'set_timeline',
  'set_audio',
  'render',
  'job_status',
];

// The bridge's environment: the temporary home, no display (so a studio it starts runs headless).
function bridgeEnv(home, extra = {}) {
  const env = { ...process.env, HOME: home.dir, PATH: `${home.bin}:${process.env.PATH ?? '/usr/bin:/bin'}`, ...extra };
  for (const k of [
    'XDG_CONFIG_HOME',
    'XDG_STATE_HOME',
    'XDG_DATA_HOME',
    'XDG_CACHE_HOME',
    'ORVALIS_PROJECTS',
    'DISPLAY',
    'WAYLAND_DISPLAY',
    'ORVALIS_APPROVAL',
  ]) {
    if (!(k in extra)) delete env[k];
  }
  return env;
}

async function connect(home, extra) {
  const transport = new StdioClientTransport({
    command: BIN,
    args: ['-mcp'],
    env: bridgeEnv(home, extra),
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr?.on('data', (d) => (stderr += d));
  const client = new Client({ name: 'orvalis-test', version: '1.0.0' });
  await client.connect(transport);
  return { client, stderr: () => stderr, close: () => client.close() };
}

async function tool(client, name, args) {
  const r = await client.callTool({ name, arguments: args });
  assert.equal(r.content.length, 1, JSON.stringify(r));
  assert.equal(r.content[0].type, 'text');
  return { text: r.content[0].text, isError: r.isError === true };
}

test('an MCP client lists the tools and works on a project through the running studio', async () => {
  const home = makeHome();
  const studio = await startStudio(BIN, home);
  const bridge = await connect(home);
  try {
    assert.equal(bridge.client.getServerVersion()?.name, 'orvalis');
    assert.match(bridge.client.getInstructions() ?? '', /^Orvalis is the user's local AI video studio\./);
    const { tools } = await bridge.client.listTools();
    assert.deepEqual(
      tools.map((t) => t.name),
      TOOLS,
    );
    assert.equal(tools[2].inputSchema.required[0], 'project');

    const created = await tool(bridge.client, 'create_project', { name: 'Film MCP' });
    assert.equal(created.isError, false, created.text);
    const id = JSON.parse(created.text).id;
    const listed = await tool(bridge.client, 'list_projects', {});
    assert.deepEqual(
      JSON.parse(listed.text).map((p) => p.id),
      [id],
    );

    const shot = await tool(bridge.client, 'upsert_shot', {
      project: id,
      name: 'Ouverture',
      prompt: 'a door opens slowly',
    });
    assert.equal(shot.isError, false, shot.text);
    const read = await tool(bridge.client, 'get_project', { project: id });
    assert.equal(read.isError, false, read.text);
    assert.match(read.text, /a door opens slowly/);
    // The change is the studio's: its own API shows it, and the chat records the outside calls.
    const doc = await call(studio.url, 'GET', `/api/projects/${id}`);
    assert.deepEqual(
      doc.json.shots.map((s) => s.name),
      ['Ouverture'],
    );
    const chat = await call(studio.url, 'GET', `/api/projects/${id}/agent`);
    assert.deepEqual(
      chat.json.entries.map((e) => e.tool),
      ['upsert_shot (Claude Code)', 'get_project (Claude Code)'],
    );

    const missing = await tool(bridge.client, 'get_project', { project: 'nope' });
    assert.equal(missing.isError, true);
    assert.equal(JSON.parse(missing.text).error.code, 'PROJECT_NOT_FOUND');

    // With approvals asked for, a paid generation waits for the user instead of starting a job.
    const approving = await connect(home, { ORVALIS_APPROVAL: '1' });
    try {
      const paid = await tool(approving.client, 'generate_image', {
        project: id,
        prompt: 'a lighthouse',
        engine: 'openai',
      });
      assert.equal(paid.isError, false, paid.text);
      assert.match(paid.text, /^This call uses a paid cloud engine\. .*\(approval id ap/);
      const after = await call(studio.url, 'GET', `/api/projects/${id}/agent`);
      const approval = after.json.entries.find((e) => e.role === 'approval');
      assert.ok(approval, JSON.stringify(after.json.entries));
      assert.equal(approval.tool, 'generate_image');
      assert.ok(paid.text.includes(approval.pending));
    } finally {
      await approving.close();
    }
  } finally {
    await bridge.close();
    await studio.stop();
    home.remove();
  }
});

function pidAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

test('with no studio running, the first call starts one in browser mode', async () => {
  const home = makeHome();
  const info = join(home.dir, '.config', 'com.quenmark.studio', 'server.json');
  const bridge = await connect(home);
  let pid = 0;
  try {
    const { tools } = await bridge.client.listTools();
    assert.equal(tools.length, 15, 'listed without a studio');
    assert.equal(existsSync(info), false);

    const first = await tool(bridge.client, 'list_projects', {});
    assert.equal(first.isError, false, `${first.text}\n${bridge.stderr()}`);
    assert.deepEqual(JSON.parse(first.text), []);
    ({ pid } = JSON.parse(readFileSync(info, 'utf8')));
    assert.ok(pid > 0 && pidAlive(pid));

    // The started studio is nobody's child here: it outlives the bridge.
    await bridge.close();
    assert.ok(pidAlive(pid));
  } finally {
    await bridge.close();
    if (pid > 0) {
      process.kill(pid, 'SIGTERM');
      const end = Date.now() + 10_000;
      while (pidAlive(pid) && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
      if (pidAlive(pid)) process.kill(pid, 'SIGKILL');
    }
    home.remove();
  }
});

test('raw lines written to the bridge: ids, errors, notifications and blank lines', async () => {
  const home = makeHome();
  try {
    const proc = spawn(BIN, ['-mcp'], { env: bridgeEnv(home), stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    proc.stdout.on('data', (d) => (out += d));
    const exited = new Promise((resolve) => proc.once('exit', (code) => resolve(code)));
    proc.stdin.end(
      [
        'this is not json',
        '{"jsonrpc":"2.0","id":"s-1","method":"no/such"}',
        '{"jsonrpc":"2.0","method":"notifications/initialized"}',
        '',
        '   ',
        '{"jsonrpc":"2.0","id":41,"method":"ping"}',
        '{"jsonrpc":"2.0","id":"x","method":"initialize","params":{"protocolVersion":"1999-01-01"}}',
      ].join('\n'),
    );
    assert.equal(await exited, 0, 'the end of input ends the bridge cleanly');
    const lines = out.split('\n');
    assert.equal(lines.pop(), '', 'every reply ends with a line feed');
    assert.equal(lines.length, 4, out);
    assert.equal(lines[0], '{"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"}');
    assert.equal(
      lines[1],
      '{"error":{"code":-32601,"message":"method not found: no/such"},"id":"s-1","jsonrpc":"2.0"}',
    );
    assert.equal(lines[2], '{"id":41,"jsonrpc":"2.0","result":{}}');
    const init = JSON.parse(lines[3]);
    assert.equal(init.id, 'x');
    assert.equal(init.result.protocolVersion, '2025-06-18');
  } finally {
    home.remove();
  }
});
