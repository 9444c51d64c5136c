// Starts the real orvalis executable in browser mode on a private home folder, with stand-ins for
// the programs its install scripts call, and talks to its HTTP API the way the page does.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitFor } from './page.mjs';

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
// their arguments and then wait while the "hold" file exists, so an install stays "running" until
// the test cancels it or releases them; the wait is bounded so none can outlive a failed run by
// long. While a "fail-<name>" file exists, that stand-in fails at once instead.
const STUB_TOOLS = ['brew', 'uv', 'git', 'hf', 'curl'];

function stubScript(name, log, hold, home) {
  return `#!/bin/sh
printf '%s\\n' "${name} $*" >> '${log}'
if [ -e '${home}/fail-${name}' ]; then echo "${name}: stand-in failure" >&2; exit 3; fi
i=0
while [ -e '${hold}' ] && [ "$i" -lt 900 ]; do sleep 0.1; i=$((i + 1)); done
exit 0
`;
}

// rclone's "config create" of an OAuth service opens a browser and waits for the user's consent.
// This wrapper stands in for that one step, writing the remote with a token into the configuration
// file it was given, and hands every other call to the real rclone.
function rcloneScript(log, real) {
  return `#!/bin/sh
conf=
case "$1" in --config) conf=$2 ;; esac
if [ -n "$conf" ] && [ "$3" = config ] && [ "$4" = create ]; then
  printf '%s\\n' "rclone config create $5 $6" >> '${log}'
  printf '[%s]\\ntype = %s\\ntoken = {"access_token":"e2e","expiry":"2099-01-01T00:00:00Z"}\\n\\n' "$5" "$6" >> "$conf"
  echo '{"State":"","Option":null,"Error":"","Result":""}'
  exit 0
fi
exec '${real}' "$@"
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
  const hold = join(home, 'hold-tools');
  writeFileSync(hold, '');
  for (const name of STUB_TOOLS) {
    writeFileSync(join(bin, name), stubScript(name, log, hold, home));
    chmodSync(join(bin, name), 0o755);
  }
  writeFileSync(join(bin, 'rclone'), rcloneScript(log, '/usr/bin/rclone'));
  chmodSync(join(bin, 'rclone'), 0o755);
  writeFileSync(join(bin, 'xdg-open'), openerScript(log));
  chmodSync(join(bin, 'xdg-open'), 0o755);
  const remote = join(home, 'remote');
  mkdirSync(remote);
  return {
    dir: home,
    bin,
    log,
    // A remote of the user's own rclone configuration, given through rclone's environment: an
    // alias of a local folder, which a real rclone lists and copies like any remote.
    remote,
    rcloneEnv: { RCLONE_CONFIG_E2EARCHIVE_TYPE: 'alias', RCLONE_CONFIG_E2EARCHIVE_REMOTE: remote },
    models: join(home, 'models'),
    releaseTools: () => rmSync(hold, { force: true }),
    holdTools: () => writeFileSync(hold, ''),
    failTool: (name, on = true) =>
      on ? writeFileSync(join(home, `fail-${name}`), '') : rmSync(join(home, `fail-${name}`), { force: true }),
    remove: () => rmSync(home, { recursive: true, force: true }),
  };
}

function studioEnv(home, extra) {
  // The fake engines run on machines with less memory than the real ones wait for.
  const env = {
    ORVALIS_MEMORY_GB: '1000',
    ...process.env,
    HOME: home.dir,
    PATH: `${home.bin}:${process.env.PATH ?? '/usr/bin:/bin'}`,
    ...extra,
  };
  // Every per-user folder must land in the temporary home, not in the tester's own.
  for (const k of ['XDG_CONFIG_HOME', 'XDG_STATE_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'ORVALIS_PROJECTS'])
    delete env[k];
  return env;
}

/** Runs `bin -browser -open=false -port N` and resolves once it prints its address. */
export async function startStudio(bin, home, { timeoutMs = 30_000, env = {} } = {}) {
  const port = await freePort();
  const proc = spawn(bin, ['-browser', '-open=false', '-port', String(port)], {
    env: studioEnv(home, env),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  proc.stderr.on('data', (d) => (err += d));
  const exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));

  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new Error(`no address line within ${timeoutMs} ms; stderr:\n${err}`)),
      timeoutMs,
    );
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

/** A whole new shot as PUT .../shots takes it (no id yet), with `fields` over the blanks. */
export const shotRecord = (fields) => ({
  id: '',
  scene: '',
  name: '',
  duration: 3,
  prompt: '',
  startImage: '',
  engine: 'wan5b',
  seed: 0,
  steps: 0,
  notes: '',
  takes: [],
  selected: '',
  approved: false,
  ...fields,
});

/**
 * A private D-Bus session with an unlocked gnome-keyring, so the studio stores its keys in a real
 * Secret Service that is not the tester's. The keyring lives in the temporary home and ends with
 * its bus. Resolves to the environment to pass on, or null when the programs are missing.
 */
export async function startKeyring(home) {
  const run = join(home.dir, 'run');
  mkdirSync(run, { recursive: true, mode: 0o700 });
  const script = `set -e
dbus-daemon --session --fork --nosyslog --print-address=3 --print-pid=4 3>"${run}/addr" 4>"${run}/dbus.pid"
export DBUS_SESSION_BUS_ADDRESS=$(cat "${run}/addr")
printf '%s' e2e-pass | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null
cat "${run}/addr"`;
  // The fake engines run on machines with less memory than the real ones wait for.
  const env = { ORVALIS_MEMORY_GB: '1000', ...process.env, HOME: home.dir, XDG_RUNTIME_DIR: run };
  const out = await new Promise((resolve) => {
    const p = spawn('sh', ['-c', script], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let o = '';
    p.stdout.on('data', (d) => (o += d));
    p.once('error', () => resolve(null));
    p.once('exit', (code) => resolve(code === 0 ? o.trim() : null));
  });
  if (!out) return null;
  const pid = Number(readFileSync(join(run, 'dbus.pid'), 'utf8').trim());
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: out, XDG_RUNTIME_DIR: run },
    // The keyring daemon leaves when its bus goes away.
    stop: () => {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {
        /* already gone */
      }
    },
  };
}

/** Puts the ComfyUI stand-in where the studio looks for ComfyUI under the models folder. */
export function installComfyStandIn(home, script) {
  return new Promise((resolve, reject) => {
    const p = spawn('sh', [script, join(home.dir, 'models')], { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    p.stderr.on('data', (d) => (err += d));
    p.once('error', reject);
    p.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`ComfyUI stand-in install failed: ${err}`))));
  });
}

/** Starts a fake service (python3 script and arguments) that ends with its standard input. */
export function startFake(args) {
  const p = spawn('python3', args, { stdio: ['pipe', 'ignore', 'pipe'] });
  let err = '';
  p.stderr.on('data', (d) => (err += d));
  return { stop: () => p.kill('SIGTERM'), stderr: () => err };
}

/** The port a fake service wrote to `file` once it listens. */
export async function portFrom(file) {
  return Number(
    await waitFor(`the port in ${file}`, () => existsSync(file) && readFileSync(file, 'utf8').trim(), {
      timeout: 10000,
    }),
  );
}
