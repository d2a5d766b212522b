// ddhost web under a small descriptor limit: connections that send nothing,
// or a request a byte at a time, neither starve a normal client nor make the
// server spin, and each is closed soon. The server runs under prlimit with
// 64 descriptors; everything talks to it on loopback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import { serve, getJson } from './serve.mjs';
import { exchange, statusOf, upgradeRequest } from './raw.mjs';

const kLimit = 64;
let server;
before(async () => { server = await serve([], 30000, ['prlimit', `--nofile=${kLimit}:${kLimit}`, '--']); });
after(async () => { assert.deepEqual(await server.stop(), { code: 0, signal: null }); });

// CPU seconds the server has used so far (user and system).
function cpuSeconds() {
  const stat = readFileSync(`/proc/${server.child.pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

// Opens `n` connections that send `text` (maybe nothing) and then wait;
// each resolves `closed` with the time the server closed it.
function holdConnections(n, text) {
  return Array.from({ length: n }, () => {
    const socket = net.connect(server.port, '127.0.0.1');
    socket.on('error', () => {});
    const closed = new Promise((resolve) => socket.on('close', () => resolve(Date.now())));
    if (text) socket.write(text);
    return { socket, closed };
  });
}

async function served(what) {
  const r = await getJson(server.url, '/api/devices', { signal: AbortSignal.timeout(10000) });
  assert.equal(r.status, 200, what);
}

// While holding more connections than there are descriptors, the server
// stays idle and answers a normal client; what it held is closed soon.
test('idle and slow connections past the descriptor limit', async () => {
  const opened = Date.now();
  const idle = holdConnections(80, '');
  const slow = holdConnections(80, `GET /api/devices HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nX-Slow: `);
  await new Promise((r) => setTimeout(r, 500));
  await served('with 160 connections held');
  const before = cpuSeconds();
  await new Promise((r) => setTimeout(r, 2000));
  await served('two seconds later');
  const used = cpuSeconds() - before;
  assert.ok(used < 0.5, `the server used ${used} s of CPU in 2 s while connections were held`);
  // Those that still hold a descriptor are closed by the server, sooner than
  // a minute after they opened.
  const closedAt = await Promise.all([...idle, ...slow].map((c) => c.closed));
  const longest = (Math.max(...closedAt) - opened) / 1000;
  assert.ok(longest < 20, `the last held connection was closed after ${longest} s`);
  await served('after they closed');
});

// Pages' sockets are never closed to make room, so they may take only half
// of the connections (16 of the 32 the limit of 64 leaves): requests still
// find room when many pages are open.
test('page sockets take at most half of the connections', async () => {
  const sockets = [];
  try {
    for (;;) {
      const reply = await exchange(server.port, upgradeRequest(server.port), { keepOpen: true });
      if (statusOf(reply) !== 101) {
        assert.equal(statusOf(reply), 503, reply.text);
        assert.match(reply.text, /too many pages are open \(16 sockets\)/);
        break;
      }
      sockets.push(reply.socket);
      assert.ok(sockets.length <= 16, `${sockets.length} sockets open`);
    }
    assert.equal(sockets.length, 16);
    await served('with every socket taken');
  } finally {
    for (const s of sockets) s.destroy();
  }
});

// Out of descriptors (the limit lowered below what the server has open):
// accepting pauses instead of failing in a loop, and picks up when
// descriptors are free again.
test('accepting backs off while descriptors run out', async () => {
  const pid = String(server.child.pid);
  execFileSync('prlimit', ['--pid', pid, '--nofile=4:64']);
  let restored = false;
  try {
    const waiting = holdConnections(20, `GET /api/devices HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\n\r\n`);
    const before = cpuSeconds();
    await new Promise((r) => setTimeout(r, 2000));
    const used = cpuSeconds() - before;
    assert.ok(used < 0.5, `the server used ${used} s of CPU in 2 s with no descriptor left`);
    execFileSync('prlimit', ['--pid', pid, `--nofile=${kLimit}:${kLimit}`]);
    restored = true;
    await served('once descriptors are free again');
    for (const c of waiting) c.socket.destroy();
  } finally {
    if (!restored) execFileSync('prlimit', ['--pid', pid, `--nofile=${kLimit}:${kLimit}`]);
  }
});
