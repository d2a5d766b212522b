// Starts `ddhost web` on a free loopback port and stops it; bounded waits only.
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const ddhost = process.env.DDHOST_EXECUTABLE;
if (!ddhost) throw new Error('set DDHOST_EXECUTABLE to the ddhost to test');

// Resolves with { url, port, child, stop } once ddhost printed its address.
// `prefix` is a command ddhost runs under (prlimit with its options, say).
export function serve(args = [], timeoutMs = 30000, prefix = []) {
  // An empty registry and a history store of our own: the library built next
  // to ddhost describes the meter, and nothing is recorded outside the test.
  const own = mkdtempSync(join(tmpdir(), 'ddhost-web-'));
  const env = { ...process.env, DDHOST_REGISTRY: own, DDHOST_STORE: join(own, 'history.db') };
  const command = [...prefix, ddhost, 'web', '--listen', '127.0.0.1:0', ...args];
  const child = spawn(command[0], command.slice(1), { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`ddhost web printed no address: ${stderr}`)); }, timeoutMs);
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/serving (http:\/\/[^\s]+)/);
      if (!m) return;
      clearTimeout(timer);
      const url = new URL(m[1]);
      const stop = async () => {
        child.kill('SIGTERM');
        const killer = setTimeout(() => child.kill('SIGKILL'), 20000);
        const how = await exited;
        clearTimeout(killer);
        return how;
      };
      resolve({ url, port: Number(url.port), child, stop, stderr: () => stderr });
    });
    exited.then(({ code }) => { clearTimeout(timer); reject(new Error(`ddhost web exited with ${code}: ${stderr}`)); });
  });
}

// Polls `probe` until it returns a truthy value; fails after `timeoutMs`.
export async function until(probe, what, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export async function getJson(base, path, init = {}) {
  const response = await fetch(new URL(path, base), init);
  return { status: response.status, body: await response.json() };
}

export async function postJson(base, path, body, headers = {}) {
  return getJson(base, path, { method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify(body) });
}

// The distribution's Chromium, headless; nothing is downloaded.
export function launchBrowser() {
  return chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
}
