// The security rules of ddhost web, without a browser: token, Origin and
// Host, only the page's own files, and messages too large or malformed.
// Each refusal is a clear error, and the server keeps serving after it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { serve, ddhost, getJson, postJson } from './serve.mjs';
import { exchange, statusOf, upgradeRequest, frame, readFrames, SocketClient } from './raw.mjs';

let server;
before(async () => { server = await serve(); });
// A clean exit on SIGTERM: no crash, and under the sanitizers no leak.
after(async () => { assert.deepEqual(await server.stop(), { code: 0, signal: null }); });

async function stillServing() {
  const { status } = await getJson(server.url, '/api/devices');
  assert.equal(status, 200, 'the server answers after the refusal');
}

test('a non-loopback address without a token is refused before listening', () => {
  const r = spawnSync(ddhost, ['web', '--listen', '0.0.0.0:0'], { encoding: 'utf8', timeout: 20000 });
  assert.notEqual(r.status, 0);
  assert.match(r.stderr, /not a loopback address.*--token/);
});

test('with a token every request and socket carries it', async () => {
  const guarded = await serve(['--token', 's3cret']);
  try {
    const base = guarded.url.origin;
    const cases = [
      { what: 'no token', init: {}, status: 401, error: /needs its token/ },
      { what: 'wrong token', init: { headers: { 'X-Ddhost-Token': 's3creT' } }, status: 401, error: /wrong token/ },
      { what: 'header', init: { headers: { 'X-Ddhost-Token': 's3cret' } }, status: 200 },
    ];
    for (const c of cases) {
      const r = await getJson(base, '/api/devices', c.init);
      assert.equal(r.status, c.status, c.what);
      if (c.error) assert.match(r.body.error, c.error, c.what);
    }
    assert.equal((await getJson(base, '/api/devices?token=s3cret')).status, 200, 'query');
    // The page got with the token sets a cookie its scripts are then fetched with.
    const page = await fetch(`${base}/?token=s3cret`);
    const cookie = page.headers.get('set-cookie').split(';')[0];
    assert.equal((await fetch(`${base}/app.js`, { headers: { Cookie: cookie } })).status, 200);
    assert.equal((await fetch(`${base}/app.js`)).status, 401);
    assert.equal(statusOf(await exchange(guarded.port, upgradeRequest(guarded.port))), 401, 'socket without token');
    assert.equal(statusOf(await exchange(guarded.port, upgradeRequest(guarded.port, { token: 's3cret' }))), 101, 'socket with token');
  } finally {
    assert.deepEqual(await guarded.stop(), { code: 0, signal: null });
  }
});

test('state-changing requests and sockets from another origin or host are refused', async () => {
  const own = `http://127.0.0.1:${server.port}`;
  const foreign = await postJson(server.url, '/api/check', { variable: 'tag', value: 'x' }, { Origin: 'http://evil.example' });
  assert.equal(foreign.status, 403);
  assert.match(foreign.body.error, /cross-origin request from 'http:\/\/evil.example' refused/);
  // The same request from the page's own origin passes the rule (and then
  // needs a device).
  const same = await postJson(server.url, '/api/check', { variable: 'tag', value: 'x' }, { Origin: own });
  assert.equal(same.status, 400);
  assert.match(same.body.error, /no device connected/);
  assert.equal(statusOf(await exchange(server.port, upgradeRequest(server.port, { origin: 'http://evil.example' }))), 403);
  assert.equal(statusOf(await exchange(server.port, upgradeRequest(server.port, { origin: own }))), 101);
  // A name that resolves to loopback is still another site.
  const rebound = await exchange(server.port, `GET /api/devices HTTP/1.1\r\nHost: evil.example:${server.port}\r\n\r\n`);
  assert.equal(statusOf(rebound), 403);
  assert.match(rebound.text, /unexpected Host/);
  await stillServing();
});

test('no request path reaches the file system', async () => {
  const paths = ['/../../../../etc/passwd', '/%2e%2e/%2e%2e/etc/passwd', '/..%2f..%2fetc%2fpasswd', '//etc/passwd',
    '/web/index.html', '/index.html/', '/./app.js', '/app.js%00.html', '/README.md', '/CMakeLists.txt'];
  for (const path of paths) {
    const reply = await exchange(server.port, `GET ${path} HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\n\r\n`);
    assert.equal(statusOf(reply), 404, path);
    assert.doesNotMatch(reply.text, /root:|project\(/, path);
  }
  assert.equal((await fetch(new URL('/app.js', server.url))).status, 200);
  await stillServing();
});

test('oversized and malformed requests get a clear error', async () => {
  const host = `Host: 127.0.0.1:${server.port}\r\n`;
  const big = 'x'.repeat(70 * 1024);
  const cases = [
    { what: 'body over 64 KiB', request: `POST /api/check HTTP/1.1\r\n${host}Content-Length: ${big.length}\r\n\r\n${big}`, status: 413, error: /larger than 65536 bytes/ },
    { what: 'headers over 8 KiB', request: `GET / HTTP/1.1\r\n${host}X-Pad: ${'y'.repeat(9000)}\r\n\r\n`, status: 431, error: /headers larger/ },
    { what: 'garbage request line', request: 'HELLO THERE\r\n\r\n', status: 400, error: /malformed HTTP request/ },
    { what: 'bad header', request: `GET / HTTP/1.1\r\n${host}Bad Header\r\n\r\n`, status: 400, error: /malformed HTTP request/ },
    { what: 'PUT', request: `PUT /api/apply HTTP/1.1\r\n${host}Content-Length: 0\r\n\r\n`, status: 405, error: /only GET, HEAD and POST/ },
    { what: 'body not JSON', request: `POST /api/connect HTTP/1.1\r\n${host}Content-Length: 5\r\n\r\n{"dev`, status: 400, error: /body must be a JSON object/ },
    { what: 'field of the wrong type', request: `POST /api/connect HTTP/1.1\r\n${host}Content-Length: 14\r\n\r\n{"device": 42}`, status: 400, error: /needs \\"device\\" as a string/ },
    { what: 'unknown device', request: `POST /api/connect HTTP/1.1\r\n${host}Content-Length: 20\r\n\r\n{"device": "serial"}`, status: 422, error: /unknown device 'serial'/ },
    { what: 'unknown endpoint', request: `GET /api/nothing HTTP/1.1\r\n${host}\r\n`, status: 404, error: /no endpoint GET \/api\/nothing/ },
  ];
  for (const c of cases) {
    const reply = await exchange(server.port, c.request);
    assert.equal(statusOf(reply), c.status, c.what);
    assert.match(reply.text, c.error, c.what);
    await stillServing();
  }
});

// Bytes that are not UTF-8 in every place a request carries text: each gets
// a JSON error that shows them as U+FFFD, and the server keeps serving. Error
// texts echo what was sent, and printing an invalid byte as JSON used to end
// the server.
test('bytes that are not UTF-8 in any field get an error, never end the server', async () => {
  assert.equal((await postJson(server.url, '/api/connect', { device: 'sim' })).status, 200);
  const host = `Host: 127.0.0.1:${server.port}\r\n`;
  const fields = [
    ['/api/history', 'device'], ['/api/history', 'since'], ['/api/history/entry', 'id'],
    ['/api/configurations/document', 'id'], ['/api/menu', 'name'], ['/api/menu', 'lang'],
    ['/api/variable', 'name'], ['/api/variable', 'lang'], ['/api/methods', 'lang'],
  ];
  // A lone byte, a stray continuation, an overlong '/', a surrogate, a truncated sequence.
  const bytes = ['%FF', '%80', '%C0%AF', '%ED%A0%80', '%E2%82'];
  for (const [path, field] of fields) {
    for (const b of bytes) {
      const what = `${path}?${field}=x${b}`;
      const reply = await exchange(server.port, `GET ${what} HTTP/1.1\r\n${host}\r\n`);
      const status = statusOf(reply);
      assert.ok(status >= 400 && status < 500, `${what}: ${reply.text}`);
      const body = JSON.parse(Buffer.from(reply.text.slice(reply.text.indexOf('\r\n\r\n') + 4), 'latin1').toString('utf8'));
      assert.match(body.error, /x\ufffd/, what);
    }
    await stillServing();
  }
  // Headers and bodies: the Host and Origin rules echo what they refuse.
  const raw = (text) => Buffer.from(text, 'latin1');
  const cases = [
    { what: 'Host', request: raw(`GET /api/devices HTTP/1.1\r\nHost: x\xff:1\r\n\r\n`), status: 403, error: /unexpected Host 'x\ufffd:1'/ },
    { what: 'Origin', request: raw(`POST /api/check HTTP/1.1\r\n${host}Origin: http://x\xff\r\nContent-Length: 2\r\n\r\n{}`), status: 403, error: /cross-origin request from 'http:\/\/x\ufffd' refused/ },
    { what: 'body', request: raw(`POST /api/check HTTP/1.1\r\n${host}Content-Length: 22\r\n\r\n{"variable":"\xff","v":1}`), status: 400, error: /body must be a JSON object/ },
    { what: 'path', request: raw(`GET /api/x\xff HTTP/1.1\r\n${host}\r\n`), status: 404, error: /no endpoint GET \/api\/x\ufffd/ },
  ];
  for (const c of cases) {
    const reply = await exchange(server.port, c.request);
    const text = Buffer.from(reply.text, 'latin1').toString('utf8');
    assert.equal(statusOf(reply), c.status, `${c.what}: ${text}`);
    assert.match(text, c.error, c.what);
    await stillServing();
  }
});

// A socket message of the right shape with a field of the wrong type is
// answered with an error; it used to end the server.
test('socket messages with fields of the wrong type get an error', async () => {
  const page = await SocketClient.open(server.port);
  try {
    await page.next((m) => m.type === 'hello', 'hello');
    const cases = [
      { message: { type: 'run', method: 'loop_test', lang: 5 }, error: /"lang" as a string/ },
      { message: { type: 'run', method: 'loop_test', lang: 'xx' }, error: /unknown language 'xx'/ },
      { message: { type: 'run', method: 7 }, error: /run needs "method" as a string/ },
      { message: { type: 'answer', id: 'x', choice: [] }, error: /no method of this page is waiting/ },
    ];
    for (const c of cases) {
      page.send(c.message);
      const reply = await page.next((m) => m.type === 'error', JSON.stringify(c.message));
      assert.match(reply.message, c.error, JSON.stringify(c.message));
      await stillServing();
    }
    const status = (await getJson(server.url, '/api/status')).body;
    assert.equal(status.method_running, false, 'a refused run starts nothing');
  } finally {
    page.close();
  }
});

test('socket messages too large or malformed', async () => {
  const open = () => exchange(server.port, upgradeRequest(server.port), { keepOpen: true });
  const { socket, rest } = await open();
  const hello = await readFrames(socket, rest, (e) => (typeof e === 'string' && JSON.parse(e).type === 'hello' ? e : undefined));
  assert.ok(hello);
  const answers = [];
  const waiting = readFrames(socket, Buffer.alloc(0), (e) => {
    if (typeof e !== 'string') return undefined;
    answers.push(JSON.parse(e));
    return answers.length === 3 ? answers : undefined;
  });
  socket.write(frame('not json'));
  socket.write(frame('{"type": "dance"}'));
  socket.write(frame('{"type": "answer", "id": 1}'));
  const [a, b, c] = await waiting;
  assert.match(a.message, /malformed message/);
  assert.match(b.message, /unknown message type 'dance'/);
  assert.match(c.message, /no method of this page is waiting/);
  // Over 64 KiB: the socket is closed as too big, the server goes on.
  const closing = readFrames(socket, Buffer.alloc(0), (e) => (e.close !== undefined || e.closed ? e : undefined));
  socket.write(frame('z'.repeat(70 * 1024)));
  const closed = await closing;
  assert.ok(closed.closed || closed.close === 1009, JSON.stringify(closed));
  socket.destroy();
  await stillServing();
});

test('a scan lists what answers with the component that describes it', async () => {
  const r = await postJson(server.url, '/api/scan', { device: 'sim', to: 2 });
  assert.equal(r.status, 200);
  assert.equal(r.body.found.length, 1);
  assert.equal(r.body.found[0].polling_address, 0);
  assert.equal(r.body.found[0].manufacturer_id, 17);
  assert.equal(r.body.found[0].component, 'Vantrel / 33 / V2.04.00');
  const bad = await postJson(server.url, '/api/scan', { device: 'sim', to: 64 });
  assert.equal(bad.status, 400);
  assert.match(bad.body.error, /64 is not a polling address from 0 to 15/);
});

test('values from the page are checked as on the command line', async () => {
  const connected = await postJson(server.url, '/api/connect', { device: 'sim' });
  assert.equal(connected.status, 200);
  assert.equal(connected.body.failed, 0);
  const cases = [
    { value: 'nan', error: /not a finite number/ },
    { value: '"5"', error: /takes a number, not a text/ },
    { value: '5x', error: /malformed value '5x'/ },
    { value: '1000', error: /above its upper limit/ },
    { value: '1e39', error: /does not fit a 4-byte float/ },
  ];
  for (const c of cases) {
    const r = await postJson(server.url, '/api/check', { variable: 'flow_damping_value', value: c.value });
    assert.equal(r.status, 422, c.value);
    assert.match(r.body.error, c.error, c.value);
  }
  // Apply sends nothing when one value is refused.
  const refused = await postJson(server.url, '/api/apply', { writes: [
    { variable: 'flow_damping_value', value: '7' }, { variable: 'flow_units', value: '9999' }] });
  assert.equal(refused.status, 422);
  assert.match(refused.body.refused[0].error, /flow_units offers no entry 9999/);
  const after = await getJson(server.url, '/api/variable?name=flow_damping_value');
  assert.notEqual(after.body.value.value, 7);
});

test('the trend samples the dynamic variables with their units; the status reads the device status of command 0', async () => {
  const a = (await getJson(server.url, '/api/trend')).body;
  const b = (await getJson(server.url, '/api/trend')).body;
  assert.ok(b.time >= a.time);
  assert.equal(a.pv_unit, 'Cum/h');
  for (const s of [a, b]) {
    assert.ok(s.loop_current >= 3.8 && s.loop_current <= 20.5, `loop current ${s.loop_current} mA`);
    assert.ok(Number.isFinite(s.pv) && Number.isFinite(s.percent_range));
  }
  const status = (await getJson(server.url, '/api/status')).body;
  assert.equal(status.method_running, false);
  assert.equal(status.output_fixed, false);
});

// The configurations' endpoints take snapshots of the store or a document the
// page read, never a path; every field is checked before the device is asked.
test('configurations: wrong requests get a clear error and change nothing', async () => {
  const own = { Origin: `http://127.0.0.1:${server.port}` };
  const post = (path, body) => postJson(server.url, path, body, own);
  assert.equal((await post('/api/connect', { device: 'sim' })).status, 200);
  const saved = await post('/api/configurations/save', { name: 'api test' });
  assert.equal(saved.status, 200, JSON.stringify(saved.body));
  const id = saved.body.id;
  const damping = (await getJson(server.url, '/api/variable?name=flow_damping_value')).body.value.value;
  const tooHigh = structuredClone(saved.body.document);
  tooHigh.values.flow_damping_value.value = 1000;
  const otherFormat = { ...saved.body.document, format_version: 99 };
  const cases = [
    { what: 'a file path', path: '/api/configurations/compare', body: { source: '/etc/passwd' }, status: 400, error: /'\/etc\/passwd' is not a snapshot .*names no files/ },
    { what: 'a relative path', path: '/api/configurations/download', body: { source: '../history.db' }, status: 400, error: /is not a snapshot/ },
    { what: 'neither source nor document', path: '/api/configurations/compare', body: {}, status: 400, error: /either "source".*or "document"/ },
    { what: 'both source and document', path: '/api/configurations/compare', body: { source: `@${id}`, document: {} }, status: 400, error: /either "source"/ },
    { what: 'a snapshot the store lacks', path: '/api/configurations/compare', body: { source: '@99999' }, status: 422, error: /has no such snapshot/ },
    { what: 'no snapshot name', path: '/api/configurations/compare', body: { source: '@soon' }, status: 422, error: /'@soon' names no snapshot/ },
    { what: 'a document of a newer format', path: '/api/configurations/compare', body: { document: otherFormat }, status: 422, error: /format version 99 is not one this ddhost reads/ },
    { what: 'a document that is no object', path: '/api/configurations/download', body: { document: 'x' }, status: 400, error: /"document" must be a configuration object/ },
    { what: 'confirm not a flag', path: '/api/configurations/download', body: { source: `@${id}`, confirm: 'yes' }, status: 400, error: /"confirm" must be true or false/ },
    { what: 'only not a list', path: '/api/configurations/download', body: { source: `@${id}`, only: 'tag' }, status: 400, error: /"only" must be a list/ },
    { what: 'only a name the file lacks', path: '/api/configurations/download', body: { source: `@${id}`, only: ['no_such'], confirm: true }, status: 422, error: /no_such/ },
    { what: 'a value the checks refuse', path: '/api/configurations/download', body: { document: tooHigh, confirm: true }, status: 422, error: /breaks the checks: nothing was written/ },
    { what: 'an empty name', path: '/api/configurations/save', body: { name: '' }, status: 400, error: /"name" must be 1 to 80 characters/ },
    { what: 'a long name', path: '/api/configurations/save', body: { name: 'n'.repeat(81) }, status: 400, error: /1 to 80 characters/ },
    { what: 'a language the texts lack', path: '/api/configurations/compare', body: { source: `@${id}`, lang: 'xx' }, status: 400, error: /unknown language 'xx'/ },
  ];
  for (const c of cases) {
    const r = await post(c.path, c.body);
    assert.equal(r.status, c.status, `${c.what}: ${JSON.stringify(r.body)}`);
    assert.match(r.body.error, c.error, c.what);
  }
  const refused = await post('/api/configurations/download', { document: tooHigh });
  assert.match(refused.body.plan.writes.find((w) => w.variable === 'flow_damping_value').problem, /above its upper limit/);
  const gets = [
    { path: '/api/configurations/document?id=x1', status: 400, error: /id 'x1' is not an entry number/ },
    { path: '/api/configurations/document?id=99999', status: 404, error: /no snapshot 99999/ },
    { path: '/api/history/entry?id=-3', status: 400, error: /not an entry number/ },
    { path: '/api/history?device=0x1000000', status: 422, error: /device '0x1000000' is not a device id/ },
    { path: '/api/history?since=yesterday', status: 422, error: /since 'yesterday' is not a date/ },
    { path: '/api/configurations/other', status: 404, error: /no endpoint GET/ },
  ];
  for (const g of gets) {
    const r = await getJson(server.url, g.path);
    assert.equal(r.status, g.status, g.path);
    assert.match(r.body.error, g.error, g.path);
  }
  // From another origin a download is refused before it is read.
  const foreign = await postJson(server.url, '/api/configurations/download', { source: `@${id}`, confirm: true }, { Origin: 'http://evil.example' });
  assert.equal(foreign.status, 403);
  // Nothing above reached the device.
  assert.equal((await getJson(server.url, '/api/variable?name=flow_damping_value')).body.value.value, damping);
  const writes = (await getJson(server.url, '/api/history')).body.entries.filter((e) => e.kind === 'write' || e.kind === 'download');
  assert.deepEqual(writes, []);
  await stillServing();
});

test('configurations: --store names the history store; without a usable one the device still works', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'ddhost-web-store-'));
  const cases = [
    { what: 'a store of its own', store: join(dir, 'own.db'), status: 200 },
    { what: 'a store that cannot be made', store: '/proc/ddhost-no/history.db', status: 503, error: /history store cannot be used/ },
  ];
  for (const c of cases) {
    const other = await serve(['--store', c.store]);
    try {
      const r = await getJson(other.url, '/api/configurations');
      assert.equal(r.status, c.status, c.what);
      if (c.error) assert.match(r.body.error, c.error, c.what);
      else assert.equal(r.body.store, c.store, c.what);
      const own = { Origin: `http://127.0.0.1:${other.port}` };
      // The simulated HART 7 device is read in generic mode: no configurations.
      assert.equal((await postJson(other.url, '/api/connect', { device: 'sim:hart7' }, own)).status, 200, c.what);
      const save = await postJson(other.url, '/api/configurations/save', {}, own);
      assert.equal(save.status, 422, c.what);
      assert.match(save.body.error, /generic mode has none/, c.what);
    } finally {
      assert.deepEqual(await other.stop(), { code: 0, signal: null });
    }
  }
});
