// The shared device as pages see it through the API, without a browser: a
// method's dialogs answered over the page's socket, what the other pages can
// still ask while it waits, what is read again after it, and a connect that
// fails. The method is the meter's loop test: it fixes the loop current and
// must leave it fixed under no circumstances.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serve, getJson, postJson } from './serve.mjs';
import { SocketClient } from './raw.mjs';

let server;
before(async () => {
  server = await serve();
  assert.equal((await postJson(server.url, '/api/connect', { device: 'sim' })).status, 200);
});
after(async () => { assert.deepEqual(await server.stop(), { code: 0, signal: null }); });

// GETs that must answer even while the device is busy; a hang fails the test
// instead of waiting for ever.
async function get(path) {
  return getJson(server.url, path, { signal: AbortSignal.timeout(10000) });
}

const dialog = (kind) => (m) => m.type === 'dialog' && m.kind === kind;

// Runs the loop test on `page` until the current is fixed at 20 mA and the
// test asks for the next level; resolves with that select dialog.
async function loopTestAt20mA(page) {
  page.send({ type: 'run', method: 'loop_test' });
  const first = await page.next(dialog('acknowledge'), 'the first acknowledge');
  page.send({ type: 'answer', id: first.id, ok: true });
  const level = await page.next(dialog('select'), 'the choice of a level');
  const twenty = level.options.findIndex((o) => /20\s*mA/.test(o));
  assert.ok(twenty >= 0, JSON.stringify(level.options));
  page.send({ type: 'answer', id: level.id, choice: twenty });
  const fixed = await page.next(dialog('acknowledge'), 'the fixed current note');
  assert.match(fixed.prompt, /fixed at 20.00 mA/);
  return fixed;
}

// The loop current the meter drives in normal mode (no method running).
async function normalCurrent() {
  const trend = await get('/api/trend');
  assert.equal(trend.status, 200, JSON.stringify(trend.body));
  return trend.body.loop_current;
}

// Every answer a page could send wrong ends the method as closing the page
// does: through its abort methods, with the output back in normal mode.
test('a malformed, unexpected or late dialog answer aborts the method through its abort methods', async () => {
  const normal = await normalCurrent();
  assert.ok(Math.abs(normal - 20) > 0.5, `the normal current ${normal} mA is not 20 mA`);
  const cases = [
    { what: 'a choice given as text', answer: (d) => ({ id: d.id, choice: '1' }), error: /"choice" must be a whole number/ },
    { what: 'a fractional choice', answer: (d) => ({ id: d.id, choice: 1.5 }), error: /"choice" must be a whole number/ },
    { what: 'a choice past the options', answer: (d) => ({ id: d.id, choice: d.options.length }), error: /not one of the \d+ options/ },
    { what: 'no choice', answer: (d) => ({ id: d.id }), error: /"choice" must be a whole number/ },
    { what: 'the id as text', answer: (d) => ({ id: String(d.id), choice: 0 }), error: /answers no waiting dialog/ },
    { what: 'an answer to the dialog before', answer: (d) => ({ id: d.id - 1, choice: 0 }), error: /answers no waiting dialog/ },
    { what: 'an answer to a dialog not asked yet', answer: (d) => ({ id: d.id + 1, ok: true }), error: /answers no waiting dialog/ },
  ];
  for (const c of cases) {
    const page = await SocketClient.open(server.port);
    try {
      const fixed = await loopTestAt20mA(page);
      page.send({ type: 'answer', id: fixed.id, ok: true });
      const level = await page.next(dialog('select'), `${c.what}: the next choice`);
      page.send({ type: 'answer', ...c.answer(level) });
      const refused = await page.next((m) => m.type === 'error', `${c.what}: the refusal`);
      assert.match(refused.message, c.error, c.what);
      assert.match(refused.message, /the method is aborted/, c.what);
      const ended = await page.next((m) => m.type === 'method_ended', `${c.what}: the end`, 30000);
      assert.equal(ended.user_aborted, true, `${c.what}: ${JSON.stringify(ended)}`);
      assert.equal(ended.error, undefined, c.what);
      assert.ok(ended.transcript.some((e) => e.in_abort && e.method === 'leave_fixed_current_mode'), `${c.what}: its abort method ran`);
      const status = (await get('/api/status')).body;
      assert.equal(status.method_running, false, c.what);
      assert.equal(status.output_fixed, false, c.what);
      assert.ok(Math.abs(await normalCurrent() - normal) < 0.05, `${c.what}: the loop current is back to ${normal} mA`);
    } finally {
      page.close();
    }
  }
});

// While a method waits for a person, the other pages still learn what is going
// on: status and the device list answer at once (they used to wait for the
// answer, without bound), everything that needs the device is refused with a
// message naming the method, and a page opened meanwhile is told.
test('while a method waits for an answer, status and devices answer and say what runs', async () => {
  const page = await SocketClient.open(server.port);
  try {
    await loopTestAt20mA(page);
    const status = await get('/api/status');
    assert.equal(status.status, 200);
    assert.equal(status.body.method_running, true);
    assert.equal(status.body.method, 'loop_test');
    assert.equal(status.body.device, 'sim');
    assert.equal(status.body.output_fixed, true, 'the reply that fixed the current said so');
    const devices = await get('/api/devices');
    assert.equal(devices.status, 200);
    assert.equal(devices.body.connected, 'sim');
    assert.equal(devices.body.method_running, true);
    assert.equal(devices.body.method, 'loop_test');
    for (const path of ['/api/menu', '/api/methods', '/api/trend', '/api/variable?name=tag']) {
      const busy = await get(path);
      assert.equal(busy.status, 409, path);
      assert.match(busy.body.error, /loop_test is running/, path);
    }
    const other = await SocketClient.open(server.port);
    try {
      const hello = await other.next((m) => m.type === 'hello', 'hello');
      assert.equal(hello.method_running, true);
      assert.equal(hello.method, 'loop_test');
      page.send({ type: 'abort' });
      // Every page hears that the device is free again.
      const free = await other.next((m) => m.type === 'method_running' && m.running === false, 'the method to end');
      assert.equal(free.method, 'loop_test');
    } finally {
      other.close();
    }
    await page.next((m) => m.type === 'method_ended', 'the end', 30000);
    assert.equal((await get('/api/status')).body.output_fixed, false);
  } finally {
    page.close();
  }
});

// A method leaves in the host what its commands' replies said, which is not
// what the device does afterwards: leaving fixed current mode answers 0 mA.
// What the page shows is read again when the method ends.
test('after a method the values it touched are read again', async () => {
  const normal = await normalCurrent();
  const page = await SocketClient.open(server.port);
  try {
    await loopTestAt20mA(page);
    page.send({ type: 'abort' });
    const ended = await page.next((m) => m.type === 'method_ended', 'the end', 30000);
    assert.equal(ended.user_aborted, true);
  } finally {
    page.close();
  }
  // The host's value, not a new reading (/api/trend would read it itself).
  const shown = (await get('/api/variable?name=flow_analog_value')).body.value;
  assert.ok(Math.abs(shown.value - normal) < 0.05, `the page shows ${shown.text} mA, the device drives ${normal} mA`);
});

// A connect that fails leaves the device every page works with as it was:
// the same connection, with what was written to it.
test('a failed connect keeps the working connection', async () => {
  const own = { Origin: `http://127.0.0.1:${server.port}` };
  const before = (await get('/api/variable?name=flow_damping_value')).body.value.value;
  const damping = before === 6.5 ? '7.5' : '6.5';
  const written = await postJson(server.url, '/api/apply', { writes: [{ variable: 'flow_damping_value', value: damping }] }, own);
  assert.equal(written.status, 200, JSON.stringify(written.body));
  const cases = [
    { device: 'hartip://127.0.0.1:1', status: 502, error: /127\.0\.0\.1:1/ },
    { device: 'serial', status: 422, error: /unknown device 'serial'/ },
    { device: 'sim?device-id=zz', status: 422, error: /device-id/ },
  ];
  for (const c of cases) {
    const r = await postJson(server.url, '/api/connect', { device: c.device }, own);
    assert.equal(r.status, c.status, `${c.device}: ${JSON.stringify(r.body)}`);
    assert.match(r.body.error, c.error, c.device);
    assert.match(r.body.error, /still connected to sim/, c.device);
    assert.equal((await get('/api/devices')).body.connected, 'sim', c.device);
    const value = (await get('/api/variable?name=flow_damping_value')).body.value.value;
    assert.equal(value, Number(damping), `${c.device}: the same connection`);
  }
});
