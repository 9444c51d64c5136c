// Starts the real orvalis executable in browser mode on a private home folder, with stand-ins for
// the programs its install scripts call, and talks to its HTTP API the way the page does.
import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const READY = /^Orvalis : (http:\/\/127\.0\.0\.1:\d+\/)$/m;

/** A port that was free a moment ago; the studio searches upward from it anyway. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// The install scripts run brew, uv, git, curl and the Hugging Face client. These stand-ins record
// their arguments and then wait, so an install stays "running" until the test cancels it or
// releases them; the wait is bounded so none can outlive a failed run by long.
const STUB_TOOLS = ['brew', 'uv', 'git', 'hf', 'curl'];

function stubScript(name, log, release) {
  return `#!/bin/sh
printf '%s\\n' "${name} $*" >> '${log}'
i=0
while [ ! -e '${release}' ] && [ "$i" -lt 900 ]; do sleep 0.1; i=$((i + 1)); done
exit 0
`;
}

// Nothing the page does may open a real browser or file manager on the test machine.
function openerScript(log) {
  return `#!/bin/sh
printf '%s\\n' "xdg-open $*" >> '${log}'
exit 0
`;
}

/** A temporary home folder with the stand-in programs in its ~/.local/bin. */
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'orvalis-e2e-'));
  const bin = join(home, '.local', 'bin');
  mkdirSync(bin, { recursive: true });
  const log = join(home, 'tools.log');
  const release = join(home, 'release-tools');
  for (const name of STUB_TOOLS) {
    writeFileSync(join(bin, name), stubScript(name, log, release));
    chmodSync(join(bin, name), 0o755);
  }
  writeFileSync(join(bin, 'xdg-open'), openerScript(log));
  chmodSync(join(bin, 'xdg-open'), 0o755);
  return {
    dir: home,
    bin,
    log,
    releaseTools: () => writeFileSync(release, ''),
    remove: () => rmSync(home, { recursive: true, force: true }),
  };
}

function studioEnv(home) {
  const env = { ...process.env, HOME: home.dir, PATH: `${home.bin}:${process.env.PATH ?? '/usr/bin:/bin'}` };
  // Every per-user folder must land in the temporary home, not in the tester's own.
  for (const k of ['XDG_CONFIG_HOME', 'XDG_STATE_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'ORVALIS_PROJECTS']) delete env[k];
  return env;
}

/** Runs `bin -browser -open=false -port N` and resolves once it prints its address. */
export async function startStudio(bin, home, { timeoutMs = 30_000 } = {}) {
  const port = await freePort();
  const proc = spawn(bin, ['-browser', '-open=false', '-port', String(port)], {
    env: studioEnv(home),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  proc.stderr.on('data', (d) => (err += d));
  const exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));

  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address line within ${timeoutMs} ms; stderr:\n${err}`)), timeoutMs);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = READY.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    proc.once('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`orvalis ended before it was ready (code ${code}, signal ${signal}); stderr:\n${err}`));
    });
  });

  return {
    url,
    stderr: () => err,
    running: () => proc.exitCode === null && proc.signalCode === null,
    /** SIGTERM, as a user's Ctrl-C would; SIGKILL if it does not end in time. */
    async stop(graceMs = 10_000) {
      if (proc.exitCode !== null || proc.signalCode !== null) return exited;
      proc.kill('SIGTERM');
      const timer = setTimeout(() => proc.kill('SIGKILL'), graceMs);
      const result = await exited;
      clearTimeout(timer);
      return result;
    },
  };
}

/** One request to the studio's API, with the header every state-changing request needs. */
export async function call(base, method, path, body) {
  const headers = {};
  if (method !== 'GET') headers['X-Studio'] = '1';
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const res = await fetch(new URL(path, base), {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  let json;
  try {
    json = text === '' ? null : JSON.parse(text);
  } catch {
    json = undefined; // not JSON: the interface's own page answers paths no API route takes
  }
  return { status: res.status, text, json };
}
