// The page records first, then acts: its writes are in the history store
// with the page's client address and reason before they are sent, a warning
// is success with a warning, and with a store that cannot record the page
// changes nothing unless it was started to change devices unrecorded.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { serve, getJson, postJson } from './serve.mjs';
import { SocketClient } from './raw.mjs';

async function connected(args) {
  const server = await serve(args);
  const own = { Origin: `http://127.0.0.1:${server.port}` };
  const c = await postJson(server.url, '/api/connect', { device: 'sim' }, own);
  assert.equal(c.status, 200, JSON.stringify(c.body));
  return { server, own };
}

const damping = async (server) => (await getJson(server.url, '/api/variable?name=flow_damping_value')).body.value.value;

test('the page records who, from where and why; a warning is success with a warning', async () => {
  const { server, own } = await connected([]);
  try {
    const r = await postJson(server.url, '/api/apply', { writes: [{ variable: 'flow_upper_range_value', value: '0.2' }], reason: 'range check' }, own);
    assert.equal(r.status, 200, JSON.stringify(r.body));
    assert.equal(r.body.failed, 0);
    assert.equal(r.body.writes[0].ok, true);
    assert.equal(r.body.writes[0].warning, 'Span too small');
    const writes = (await getJson(server.url, '/api/history?kind=write')).body.entries;
    assert.equal(writes.length, 1);
    assert.equal(writes[0].face, 'page');
    assert.match(writes[0].client, /^127\.0\.0\.1:\d+$/);
    assert.equal(writes[0].reason, 'range check');
    assert.equal(writes[0].outcome, 'acknowledged with a warning');
    assert.equal(writes[0].response_code, 14);
    assert.equal(writes[0].new_value.value, 0.2);
    assert.equal((await getJson(server.url, '/api/devices')).body.recording.recorded, true);
  } finally {
    assert.deepEqual(await server.stop(), { code: 0, signal: null });
  }
});

test('a method run from the page records the reason given with it', async () => {
  const { server } = await connected([]);
  try {
    const page = await SocketClient.open(server.port);
    try {
      page.send({ type: 'run', method: 'loop_test', lang: 'en', reason: 'loop check after rewiring' });
      const first = await page.next((m) => m.type === 'dialog', 'the first dialog');
      page.send({ type: 'abort', id: first.id });
      await page.next((m) => m.type === 'method_ended', 'the end of the run', 30000);
    } finally {
      page.socket.destroy();
    }
    const runs = (await getJson(server.url, '/api/history?kind=method')).body.entries;
    assert.equal(runs.length, 1, JSON.stringify(runs));
    assert.equal(runs[0].name, 'loop_test');
    assert.equal(runs[0].face, 'page');
    assert.equal(runs[0].reason, 'loop check after rewiring');
  } finally {
    assert.deepEqual(await server.stop(), { code: 0, signal: null });
  }
});

test('a store that cannot record: nothing changes, unless changes may go unrecorded', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'ddhost-web-audit-'));
  const store = join(dir, 'empty.db');
  writeFileSync(store, '');
  const cases = [
    { what: 'refused', args: ['--store', store], status: 503, changed: false },
    { what: 'allowed unrecorded', args: ['--store', store, '--allow-unrecorded-changes'], status: 200, changed: true },
  ];
  for (const c of cases) {
    const { server, own } = await connected(c.args);
    try {
      const before = await damping(server);
      const r = await postJson(server.url, '/api/apply', { writes: [{ variable: 'flow_damping_value', value: String(before + 1) }] }, own);
      assert.equal(r.status, c.status, `${c.what}: ${JSON.stringify(r.body)}`);
      if (!c.changed) {
        assert.match(r.body.error, /nothing was changed/, c.what);
        assert.ok(r.body.error.includes(store), c.what);
      } else {
        assert.equal(r.body.recorded, false, c.what);
      }
      assert.equal(await damping(server), c.changed ? before + 1 : before, c.what);
      const recording = (await getJson(server.url, '/api/devices')).body.recording;
      assert.equal(recording.recorded, false, c.what);
      assert.match(recording.notice, c.changed ? /changes are not recorded/ : /cannot be changed/, c.what);
    } finally {
      assert.deepEqual(await server.stop(), { code: 0, signal: null });
    }
    assert.equal(statSync(store).size, 0, 'the file that is no store is left as it was');
  }
});
