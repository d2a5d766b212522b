// The page in a real browser (the distribution's Chromium, headless): connect
// to the simulated meter, read and write values, switch the language, and run
// methods through their dialogs, aborting them by the button and by closing
// the page, compare and put back a saved configuration, and plot the trend.
// Whether the meter's output is left fixed is checked through the API.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { serve, until, getJson, postJson, launchBrowser } from './serve.mjs';

const kWait = 30000;
let server;
let browser;
before(async () => {
  server = await serve();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  if (server) assert.deepEqual(await server.stop(), { code: 0, signal: null });
});

// `device` is connected by its button, or typed into the device field.
async function connectedPage(device = 'sim') {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.setDefaultTimeout(kWait);
  await page.goto(server.url.href);
  // A page opened while the device is connected shows the menus; connect again anyway.
  await page.waitForSelector('body[data-ready="yes"]', { state: 'attached' });
  await page.click('nav button[data-view="connect"]');
  if (device === 'sim') {
    await page.click('button[data-device="sim"]');
  } else {
    await page.fill('#hartip-url', device);
    await page.click('#hartip-form button[type=submit]');
  }
  // The dashboard first; the menus are read meanwhile.
  await page.waitForSelector('#view-dashboard:not([hidden])');
  await page.waitForSelector('#menu-tree [data-name="flow_damping_value"]', { state: 'attached' });
  await page.click('nav button[data-view="menus"]');
  await openTo(page, 'flow_damping_value');
  return page;
}

// Opens the menus down to a variable's row, as a person would.
async function openTo(page, name) {
  const menus = await page.evaluate((n) => {
    const names = [];
    for (let d = document.querySelector(`[data-name="${n}"]`).closest('details'); d; d = d.parentElement.closest('details')) names.unshift(d.dataset.menu);
    return names.slice(1);
  }, name);
  for (const menu of menus) {
    if (!(await page.$eval(`details[data-menu="${menu}"]`, (d) => d.open))) await page.click(`details[data-menu="${menu}"] > summary .label`);
  }
  await page.waitForSelector(`[data-name="${name}"]`);
}

// Runs `act`, then waits until the menu tree was built again (a row made
// before it is gone).
async function reloaded(page, act) {
  await page.evaluate(() => { document.querySelector('#menu-tree .variable').dataset.old = 'yes'; });
  await act();
  await page.waitForFunction(() => !document.querySelector('#menu-tree .variable[data-old]'));
}

// Puts `text` into a variable's editor and sets it; resolves with the error
// shown next to the field, '' when the value was taken (waiting for Apply).
async function setValue(page, name, text) {
  const row = page.locator(`[data-name="${name}"]`);
  await row.locator('button.edit').click();
  await row.locator('.editor input').fill(text);
  await row.locator('.editor button[type=submit]').click();
  await page.waitForFunction((n) => {
    const r = document.querySelector(`[data-name="${n}"]`);
    return r.querySelector('.editor .error')?.textContent || !r.querySelector('.editor');
  }, name);
  return (await row.locator('.editor .error').count()) ? row.locator('.editor .error').textContent() : '';
}

// The meter after a method: the run over, and command 0's status says whether the output is fixed.
async function meterAfterMethod() {
  return until(async () => {
    const { body } = await getJson(server.url, '/api/status');
    return body.method_running ? null : body;
  }, 'the method to end', kWait);
}

// Answers the method's dialogs in order: `steps` are {kind, then(page)}.
async function answer(page, kind, act) {
  await page.waitForSelector(`#method-dialog[open][data-kind="${kind}"]`);
  await act();
}

test('connect, read a value and its unit, write with the checks, switch the language', async () => {
  const page = await connectedPage();
  const progress = await page.textContent('#progress-text');
  assert.match(progress, /^(\d+) of \1 commands, 0 failed$/);
  const row = page.locator('[data-name="flow_damping_value"]');
  assert.equal(await row.locator('.unit').textContent(), 's');
  assert.match(await row.locator('.value').textContent(), /^\d+\.\d\d$/);

  // A wrong value: the error next to the field, nothing queued, nothing sent.
  await row.locator('button.edit').click();
  await row.locator('.editor input').fill('1000');
  await row.locator('.editor button[type=submit]').click();
  await page.waitForFunction(() => document.querySelector('[data-name="flow_damping_value"] .error').textContent !== '');
  assert.equal(await row.locator('.error').textContent(), 'PV Damp: 1000 s is above the upper limit 100 s');
  assert.equal(await page.isDisabled('#apply'), true);
  // The limits are shown with the field, with their unit.
  assert.equal(await row.locator('.limits').textContent(), '0.01 .. 100 s');

  // A second page shares the device: it shows the menus at once and the write below.
  const second = await browser.newPage();
  await second.goto(server.url.href);
  await second.waitForSelector('#menu-tree [data-name="flow_damping_value"]', { state: 'attached', timeout: kWait });

  // A right one, sent with Apply: the response code per value.
  await row.locator('.editor input').fill('4.5');
  await row.locator('.editor button[type=submit]').click();
  await page.waitForSelector('#apply:not([disabled])');
  await page.click('#apply');
  const result = page.locator('#apply-results tr[data-variable="flow_damping_value"]');
  await result.waitFor();
  assert.match(await result.textContent(), /0 No specific error/);
  await page.waitForFunction(() => document.querySelector('[data-name="flow_damping_value"] .value').textContent === '4.50');
  const { body } = await getJson(server.url, '/api/variable?name=flow_damping_value');
  assert.equal(body.value.value, 4.5);
  await second.waitForFunction(() => document.querySelector('[data-name="flow_damping_value"] .value').textContent === '4.50', null, { timeout: kWait });
  await second.close();

  // Another language without reloading: labels change, the page stays.
  await page.evaluate(() => { window.stillHere = true; });
  const english = await page.locator('#menu-tree summary .label').allTextContents();
  await page.selectOption('#language', 'de');
  await page.waitForFunction((before) => {
    const now = [...document.querySelectorAll('#menu-tree summary .label')].map((e) => e.textContent);
    return now.join('|') !== before.join('|');
  }, english);
  assert.equal(await page.evaluate(() => window.stillHere), true);
  await page.selectOption('#language', 'en');
  await page.close();
});

test('loop_test: choose 20mA, press Abort, the output is not left fixed', async () => {
  const page = await connectedPage();
  await page.click('#methods > summary');
  await page.click('#methods button[data-method="loop_test"]');
  await answer(page, 'acknowledge', () => page.click('#dialog-ok'));
  await answer(page, 'select', async () => {
    await page.locator('#dialog-body label', { hasText: '20mA' }).locator('input').check();
    await page.click('#dialog-ok');
  });
  // Fixed now: the dialog says so; Abort ends the method through its abort methods.
  await page.waitForFunction(() => /fixed at 20.00 mA/.test(document.getElementById('dialog-prompt').textContent));
  await page.click('#dialog-abort');
  const meter = await meterAfterMethod();
  assert.equal(meter.answered, true);
  assert.equal(meter.output_fixed, false);
  await page.waitForFunction(() => /^Loop test aborted/.test(document.getElementById('notice').textContent));
  await page.close();
});

test('dac_trim: closing the page mid-method aborts it; the page says so when it comes back', async () => {
  const page = await connectedPage();
  await page.click('#menu-tree > details > details button[data-method="dac_trim"]');
  // Acknowledge until the trim asks for the reference meter's reading: the output is fixed then.
  await until(async () => {
    await page.waitForSelector('#method-dialog[open][data-kind]');
    const kind = await page.getAttribute('#method-dialog', 'data-kind');
    if (kind === 'enter') return true;
    const prompt = await page.textContent('#dialog-prompt');
    if (kind === 'acknowledge') await page.click('#dialog-ok');
    await page.waitForFunction((p) => document.getElementById('dialog-prompt').textContent !== p, prompt);
    return false;
  }, 'the trim to ask for a reading', kWait);
  await page.close();
  const meter = await meterAfterMethod();
  assert.equal(meter.output_fixed, false);
  assert.match(meter.notice, /dac_trim was aborted because the page that ran it closed; its abort methods ran/);
  const again = await browser.newPage();
  await again.goto(server.url.href);
  await again.waitForFunction(() => /^D\/A trim was aborted because the page that ran it closed/.test(document.getElementById('notice').textContent), null, { timeout: kWait });
  // Read and dismissed: gone here, and no later page shows it.
  await again.click('#notice-dismiss');
  assert.equal(await again.isHidden('#notice'), true);
  await until(async () => !(await getJson(server.url, '/api/status')).body.notice, 'the notice to go', kWait);
  await again.reload();
  await again.waitForSelector('body[data-ready="yes"]', { state: 'attached' });
  assert.equal(await again.isHidden('#notice'), true);
  await again.close();
});

// Sets flow_damping_value through the page's editor and Apply.
async function writeDamping(page, text) {
  const row = page.locator('[data-name="flow_damping_value"]');
  await row.locator('button.edit').click();
  await row.locator('.editor input').fill(text);
  await row.locator('.editor button[type=submit]').click();
  await page.waitForSelector('#apply:not([disabled])');
  await page.click('#apply');
  await page.waitForFunction((t) => document.querySelector('[data-name="flow_damping_value"] .value').textContent === t, text);
}

test('compare a saved configuration after a change, then put it back', async () => {
  const page = await connectedPage();
  const before = (await getJson(server.url, '/api/variable?name=flow_damping_value')).body.value;
  const changed = before.value === 7 ? '8.00' : '7.00';
  await page.click('nav button[data-view="configurations"]');
  await page.fill('#save-name', 'before the change');
  await page.click('#save');
  const saved = await page.waitForSelector('#config-result .ok');
  const id = (await saved.textContent()).match(/as snapshot (\d+)$/)[1];
  await page.waitForSelector(`#saved tr[data-id="${id}"]`);

  await page.click('nav button[data-view="menus"]');
  await writeDamping(page, changed);

  // Exactly the changed value differs, saved value against the device's.
  await page.click('nav button[data-view="configurations"]');
  await page.click(`#saved tr[data-id="${id}"] button[data-action="compare"]`);
  await page.waitForSelector('#differences');
  const rows = await page.$$eval('#differences tr[data-name]', (trs) => trs.map((tr) => [tr.dataset.name, ...[...tr.cells].map((c) => c.textContent)]));
  assert.deepEqual(rows, [['flow_damping_value', rows[0][1], 'PV Damp', `${before.text} s`, `${changed} s`, '']]);
  assert.equal(await page.textContent('#config-result p'), `1 value differs between snapshot ${id} and the device`);

  // Put it back: the checked plan first, written only when confirmed.
  await page.click(`#saved tr[data-id="${id}"] button[data-action="download"]`);
  await page.waitForSelector('#plan');
  assert.deepEqual(await page.$$eval('#plan tr[data-name]', (trs) => trs.map((tr) => [tr.dataset.name, tr.cells[0].textContent, tr.cells[2].textContent])),
    [['flow_damping_value', 'PV Damp', `${before.text} s`]]);
  assert.equal((await getJson(server.url, '/api/variable?name=flow_damping_value')).body.value.text, changed, 'nothing sent before confirming');
  assert.equal(await page.textContent('#config-result p'), `download snapshot ${id}: 1 write`);
  assert.equal(await page.textContent('#config-result button[data-action="confirm"]'), 'Write 1 value');
  await page.click('#config-result button[data-action="confirm"]');
  const result = await page.waitForSelector('#download-results tr[data-status]');
  assert.equal(await result.getAttribute('data-status'), 'acknowledged');
  assert.match(await result.textContent(), /0 No specific error/);
  assert.match(await page.textContent('#config-result p'), /^1 of 1 write acknowledged; the device now equals the configuration$/);
  assert.equal((await getJson(server.url, '/api/variable?name=flow_damping_value')).body.value.text, before.text);
  // The history lists the download.
  await page.waitForSelector('#history tr[data-kind="download"]');
  await page.close();
});

// Counts the pixels of `colour` (#rrggbb) on the trend's canvas between rows `top` and `bottom`.
function pixels(page, colour, top, bottom) {
  return page.evaluate(([rgb, from, to]) => {
    const c = document.getElementById('trend-canvas');
    const { data } = c.getContext('2d').getImageData(0, from, c.width, to - from);
    const [r, g, b] = [1, 3, 5].map((i) => parseInt(rgb.slice(i, i + 2), 16));
    let n = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] === r && data[i + 1] === g && data[i + 2] === b) ++n;
    return n;
  }, [colour, Math.ceil(top), Math.floor(bottom)]);
}

test('the trend starts with its view, reads with labels, units, axes and a legend; paused, its CSV and PNG hold what is shown; in English and German', async () => {
  for (const lang of ['en', 'de']) {
    const page = await connectedPage();
    await page.selectOption('#language', lang);
    await page.click('nav button[data-view="trend"]');
    assert.equal(await page.getAttribute('#trend-canvas', 'data-running'), 'yes', 'sampling from when the view opens');
    await page.selectOption('#trend-rate', '500');
    await page.waitForFunction(() => Number(document.getElementById('trend-canvas').dataset.samples) >= 3);
    await page.click('#trend-toggle');
    assert.equal(await page.textContent('#trend-toggle'), 'Start');
    const shown = Number(await page.getAttribute('#trend-canvas', 'data-samples'));
    // The device answers in order: once this request is answered, a sample asked
    // for before the pause has come back too, and it must have been left out.
    await page.evaluate(() => fetch('/api/trend').then((r) => r.json()));
    assert.equal(Number(await page.getAttribute('#trend-canvas', 'data-samples')), shown);

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#trend-csv')]);
    const lines = (await readFile(await download.path(), 'utf8')).trimEnd().split('\n');
    const variable = async (name) => (await getJson(server.url, `/api/variable?name=${name}&lang=${lang}`)).body;
    const named = [];
    for (const name of ['flow_value', 'flow_analog_value', 'flow_percent_range']) {
      const v = await variable(name);
      named.push({ label: v.label, unit: v.unit, shown: `${v.label} [${v.unit}]` });
    }
    assert.equal(lines[0], ['time', ...named.map((n) => n.shown)].join(','));
    assert.equal(lines.length - 1, shown);
    let last = '';
    const columns = [[], [], []];
    for (const line of lines.slice(1)) {
      const [time, ...values] = line.split(',');
      assert.ok(time > last, `${time} after ${last}`);
      last = time;
      values.forEach((v, i) => { assert.ok(Number.isFinite(Number(v)), line); columns[i].push(Number(v)); });
      assert.ok(columns[1].at(-1) >= 3.8 && columns[1].at(-1) <= 20.5, line);
    }
    // Each series: its label and unit, an axis whose round ticks take in every
    // value; its line inside its band (a constant one runs through the middle).
    const axes = JSON.parse(await page.getAttribute('#trend-canvas', 'data-axes'));
    assert.deepEqual(axes.map((a) => [a.label, a.unit]), named.map((n) => [n.label, n.unit]));
    assert.deepEqual(await page.$$eval('#trend-legend li', (lis) => lis.map((li) => li.textContent)), named.map((n) => n.shown));
    const colours = ['#1f6fb2', '#c2410c', '#15803d'];
    for (const [i, axis] of axes.entries()) {
      assert.ok(axis.ticks.length >= 2, JSON.stringify(axis));
      assert.ok(axis.ticks[0] <= Math.min(...columns[i]) && axis.ticks.at(-1) >= Math.max(...columns[i]), `${axis.label}: ${axis.ticks} for ${columns[i]}`);
      const inside = await pixels(page, colours[i], axis.top + 3, axis.bottom - 3);
      assert.ok(inside > 20, `${inside} pixels of ${axis.label}'s line inside its band`);
    }
    assert.ok(new Set(columns[0]).size === 1, 'the primary variable is constant here: its line must show all the same');
    const times = JSON.parse(await page.getAttribute('#trend-canvas', 'data-times'));
    assert.ok(times.length >= 1);

    const [png] = await Promise.all([page.waitForEvent('download'), page.click('#trend-png')]);
    const bytes = await readFile(await png.path());
    assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [960, 480]);
    assert.equal(png.suggestedFilename(), 'trend.png');
    await page.close();
  }
});

test('while a method runs on another page the trend says why it has no samples, and samples again after', async () => {
  for (const lang of ['en', 'de']) {
    const page = await connectedPage();
    const other = await connectedPage();
    try {
      await page.selectOption('#language', lang);
      await page.click('nav button[data-view="trend"]');
      await page.waitForFunction(() => Number(document.getElementById('trend-canvas').dataset.samples) >= 1);
      const loop = (await getJson(server.url, `/api/methods?lang=${lang}`)).body.methods.find((m) => m.name === 'loop_test').label;
      await other.click('#methods > summary');
      await other.click('#methods button[data-method="loop_test"]');
      await other.waitForSelector('#method-dialog[open][data-kind="acknowledge"]');
      await page.waitForSelector('#trend-status[data-state="busy"]');
      const why = await page.textContent('#trend-status');
      assert.ok(why.includes(loop), why);
      assert.match(why, lang === 'en' ? /^no samples while the device is busy: / : /^keine Messpunkte, solange das Gerät belegt ist: /);
      await other.click('#dialog-abort');
      await meterAfterMethod();
      const before = Number(await page.getAttribute('#trend-canvas', 'data-samples'));
      await page.waitForFunction((n) => Number(document.getElementById('trend-canvas').dataset.samples) > n, before);
      assert.equal(await page.textContent('#trend-status'), '');
    } finally {
      await other.close();
      await page.close();
      await meterAfterMethod();
    }
  }
});

// Runs `body` on a connected page and closes the page however it ends; a
// method it left running is aborted by the close and waited for.
async function onPage(device, body) {
  const page = await connectedPage(device);
  try {
    await body(page);
  } finally {
    await page.close();
    await meterAfterMethod();
  }
}

test('a value waiting for Apply stays shown through a refresh and a reload, and Apply sends it', async () => {
  await onPage('sim', async (page) => {
    const device = (await getJson(server.url, '/api/variable?name=flow_damping_value')).body.value;
    const wanted = device.value === 6 ? '7' : '6';
    assert.equal(await setValue(page, 'flow_damping_value', wanted), '');
    const row = page.locator('[data-name="flow_damping_value"]');
    assert.equal(await row.locator('.value').textContent(), `${wanted} (not sent)`);
    // The menu read again from the device: the row still shows what Apply would send.
    const menu = await page.$eval('[data-name="flow_damping_value"]', (r) => r.closest('details').dataset.menu);
    await reloaded(page, () => page.click(`details[data-menu="${menu}"] > .menu-tools button.refresh`));
    assert.equal(await row.locator('.value').textContent(), `${wanted} (not sent)`);
    assert.match(await row.getAttribute('class'), /pending/);
    // Another language builds the tree again: still shown.
    await reloaded(page, () => page.selectOption('#language', 'de'));
    assert.equal(await row.locator('.value').textContent(), `${wanted} (nicht gesendet)`);
    await reloaded(page, () => page.selectOption('#language', 'en'));
    assert.equal(await page.textContent('#pending'), '1 to send');
    await page.click('#apply');
    await page.locator('#apply-results tr[data-variable="flow_damping_value"]').waitFor();
    assert.equal((await getJson(server.url, '/api/variable?name=flow_damping_value')).body.value.value, Number(wanted));
    await page.waitForFunction((t) => document.querySelector('[data-name="flow_damping_value"] .value').textContent === t, `${wanted}.00`);
    assert.equal(await page.textContent('#pending'), '');
  });
});

test("a device's refusal inside a method stays in the run's transcript, through the next dialog and after the end", async () => {
  // The meter refuses the next command 40 with response code 3, "value too high".
  await onPage('sim?refuse=40:3', async (page) => {
    const dialogs = [];
    page.on('websocket', (ws) => ws.on('framereceived', ({ payload }) => {
      const m = JSON.parse(payload);
      if (m.type === 'dialog') dialogs.push(m);
    }));
    await page.reload();
    await page.waitForSelector('#menu-tree #methods', { state: 'attached' });
    await page.click('nav button[data-view="menus"]');
    await page.click('#methods > summary');
    await page.click('#methods button[data-method="loop_test"]');
    await answer(page, 'acknowledge', () => page.click('#dialog-ok'));
    await answer(page, 'select', async () => {
      await page.locator('#dialog-body label', { hasText: '20mA' }).locator('input').check();
      await page.click('#dialog-ok');
    });
    // Refused: the method asks for a level again. The refusal is still there to read.
    await until(() => dialogs.length >= 3, 'the next dialog', kWait);
    // Shown: its choices are new, the first one chosen.
    await page.waitForSelector('#method-dialog[open][data-kind="select"] #dialog-body input[value="0"]:checked');
    const refusal = /Command 40: Value was too high \(response code 3\)/;
    assert.match(await page.innerText('#method-dialog'), refusal);
    await page.locator('#dialog-body label', { hasText: 'End' }).locator('input').check();
    await page.click('#dialog-ok');
    // Its abort method says the loop may go back to automatic control.
    await answer(page, 'acknowledge', () => page.click('#dialog-ok'));
    // Ended: the whole run stays on the page, the refusal and the answers in order.
    await page.waitForSelector('#method-log:not([hidden]) #method-transcript[data-ended]');
    const lines = await page.$$eval('#method-log #method-transcript li', (items) => items.map((li) => li.innerText.replace(/\s+/g, ' ')));
    const at = (pattern) => lines.findIndex((l) => pattern.test(l));
    assert.ok(at(/20mA$/) >= 0 && at(/20mA$/) < at(refusal) && at(refusal) < at(/End$/), lines.join('\n'));
    assert.match(lines[lines.length - 1], /^Loop test /);
    assert.equal((await meterAfterMethod()).output_fixed, false);
  });
});

test('variables no command reads are shown as not readable, never as failed', async () => {
  await onPage('sim', async (page) => {
    const unreadable = ['polling_address', 'burst_mode_select', 'burst_command_number'];
    const { body } = await postJson(server.url, '/api/refresh', { menu: 'flow_root_hart' });
    assert.deepEqual(body.failed, []);
    assert.deepEqual(body.not_readable, unreadable);
    assert.ok(body.read >= 1);
    // On the page: the menu's refresh says so, and so do the rows.
    await openTo(page, 'polling_address');
    await page.click('details[data-menu="flow_root_hart"] > .menu-tools button.refresh');
    const result = page.locator('details[data-menu="flow_root_hart"] > .menu-tools .refresh-result');
    await page.waitForSelector('details[data-menu="flow_root_hart"] > .menu-tools .refresh-result[data-state]');
    assert.equal(await result.getAttribute('data-state'), 'ok');
    assert.match(await result.textContent(), /not readable from this device: Poll addr, Burst mode, Burst option$/);
    assert.doesNotMatch(await result.textContent(), /failed/);
    for (const name of unreadable) {
      assert.match(await page.textContent(`[data-name="${name}"] .marks`), /not readable from this device/, name);
    }
    assert.doesNotMatch(await page.textContent('[data-name="request_preambles"] .marks'), /not readable/);
    assert.doesNotMatch(await page.textContent('#last-read'), /failed/);
  });
});

test('every method has a name a person can read; one without a label is named after its name', async () => {
  await onPage('sim', async (page) => {
    await page.click('#methods > summary');
    const buttons = await page.$$eval('#methods button.method', (bs) => bs.map((b) => [b.dataset.method, b.textContent]));
    assert.equal(buttons.length, 13);
    for (const [name, text] of buttons) assert.match(text, /\S/, name);
    const named = Object.fromEntries(buttons);
    assert.equal(named.enter_exit_current_simulation, 'Enter exit current simulation');
    assert.equal(named.enter_exit_frequency_simulation, 'Enter exit frequency simulation');
    assert.equal(named.loop_test, 'Loop test', 'a label the description gives is kept');
  });
});

test("values are checked as the encoder checks them; the editor says a field's true size", async () => {
  // Through the check the editor uses: sizes and character sets of the frame.
  const cases = [
    { variable: 'tag', value: 'ABCDEFGHIJ', error: /tag: "ABCDEFGHIJ" is longer than 8 characters/ },
    { variable: 'tag', value: 'AB~', error: /tag: character '~' has no packed-ASCII code/ },
    { variable: 'final_assembly_number', value: '-5', error: /final_assembly_number: (-5 )?does not fit 3 unsigned bytes/ },
    { variable: 'tag', value: 'abcdefgh', ok: true },
  ];
  await onPage('sim', async (page) => {
    for (const c of cases) {
      const r = await postJson(server.url, '/api/check', { variable: c.variable, value: c.value });
      if (c.ok) assert.equal(r.status, 200, c.value);
      else assert.match(r.body.error ?? '', c.error, `${c.variable} = ${c.value}`);
    }
    // In the editor: the sensor's serial number (3 bytes, no declared limits)
    // is writable with the service code entered.
    await openTo(page, 'code_entry');
    const code = String((await getJson(server.url, '/api/variable?name=code_entry')).body.value.value);
    assert.equal(await setValue(page, 'code_entry', '6027'), '');
    await page.click('#apply');
    await page.waitForFunction(() => document.querySelector('[data-name="code_entry"] .value').textContent.trim() === '6027');
    await openTo(page, 'flow_sensor_serial_number');
    assert.match(await setValue(page, 'flow_sensor_serial_number', '16777216'), /does not fit 3 unsigned bytes/);
    assert.match(await page.textContent('[data-name="flow_sensor_serial_number"] .limits'), /0 \.\. 16777215/);
    assert.equal(await page.isDisabled('#apply'), true, 'nothing waits for Apply');
    // Back as it was.
    assert.equal(await setValue(page, 'code_entry', code), '');
    await page.click('#apply');
    await page.waitForFunction((t) => document.querySelector('[data-name="code_entry"] .value').textContent.trim() === t, code);
  });
});

test("a scan lists a gateway's sub-devices, and each connects by the text it shows", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.setDefaultTimeout(kWait);
  try {
    await page.goto(server.url.href);
    await page.waitForSelector('body[data-ready="yes"]', { state: 'attached' });
    await page.click('nav button[data-view="connect"]');
    await page.fill('#hartip-url', 'sim:gateway?meters=3');
    await page.click('#scan');
    await page.waitForFunction(() => document.querySelectorAll('#scan-results button[data-device]').length === 4);
    const listed = await page.$$eval('#scan-results li', (items) => items.map((li) => li.textContent));
    assert.match(listed[2], /^sub-device 2 \(FT0002\): manufacturer 17/);
    assert.equal(await page.getAttribute('#scan-results li:nth-child(3) button', 'data-device'), 'sub:2@sim:gateway?meters=3');
    await page.click('#scan-results li:nth-child(3) button');
    await page.waitForSelector('#view-dashboard:not([hidden])');
    assert.match(await page.textContent('#identity'), /device id 786434,/);
    assert.equal((await getJson(server.url, '/api/status')).body.device, 'sub:2@sim:gateway?meters=3');
  } finally {
    await page.close();
  }
});

// What a person reads names a variable or method by its label in the chosen
// language, with units; the internal name only on hover.
test('labels and units, not internal names, in English and German', async () => {
  for (const lang of ['en', 'de']) {
    await onPage('sim', async (page) => {
      await page.selectOption('#language', lang);
      const label = async (name) => (await getJson(server.url, `/api/variable?name=${name}&lang=${lang}`)).body.label;
      const damping = await label('flow_damping_value');
      const current = await label('flow_analog_value');
      await page.waitForFunction((l) => document.querySelector('[data-name="flow_damping_value"] .label').textContent === l, damping);
      assert.equal(await page.getAttribute('[data-name="flow_damping_value"] .label', 'title'), 'flow_damping_value');
      const refused = await setValue(page, 'flow_damping_value', '0.001');
      assert.ok(refused.startsWith(`${damping}: 0.001 s `) && refused.endsWith(' 0.01 s'), refused);
      assert.doesNotMatch(refused, /flow_damping_value/);
      // A value Apply sent: its label and the value with its unit.
      await page.locator('[data-name="flow_damping_value"] .editor input').fill('5');
      await page.locator('[data-name="flow_damping_value"] .editor button[type=submit]').click();
      await page.click('#apply');
      const result = page.locator('#apply-results tr[data-variable="flow_damping_value"]');
      await result.waitFor();
      assert.deepEqual((await result.locator('td').allTextContents()).slice(0, 2), [damping, '5.00 s']);
      // A method's value prompt: the variable's label, its value and limits with the unit.
      const methods = (await getJson(server.url, `/api/methods?lang=${lang}`)).body.methods;
      const loop = methods.find((m) => m.name === 'loop_test').label;
      await page.click('#methods > summary');
      await page.click('#methods button[data-method="loop_test"]');
      assert.equal(await page.textContent('#method-title'), loop);
      await answer(page, 'acknowledge', () => page.click('#dialog-ok'));
      await answer(page, 'select', async () => {
        await page.locator('#dialog-body input[value="2"]').check();
        await page.click('#dialog-ok');
      });
      await page.waitForSelector('#method-dialog[open][data-kind="enter"]');
      const prompt = await page.textContent('#dialog-body .now');
      assert.ok(prompt.startsWith(`${current}: `) && / mA$/.test(prompt), prompt);
      assert.doesNotMatch(prompt, /flow_analog_value/);
      await page.click('#dialog-abort');
      await page.waitForFunction((l) => document.getElementById('notice').textContent.startsWith(l), loop);
    });
  }
});

// The page's own texts follow the chosen language; the component's texts
// come from the host in it. Each case: where, and what it says in English and German.
const kPageTexts = [
  ['nav button[data-view="menus"]', 'Menus', 'Menüs'],
  ['#apply', 'Apply', 'Übernehmen'],
  ['[data-name="flow_damping_value"] button.edit', 'Edit', 'Bearbeiten'],
  ['[data-name="flow_analog_value"] .marks', '[read-only]', '[nur lesbar]'],
  ['#methods > summary .label', 'All methods', 'Alle Methoden'],
  ['#dialog-abort', 'Abort', 'Abbrechen'],
];

test("the page's own texts in English and German, the language kept across a reload", async () => {
  await onPage('sim', async (page) => {
    assert.deepEqual(await page.evaluate(() => import('/i18n.js').then((m) => m.missingTexts())), [],
      'every text of the page in en, de, fr and kt, with the same placeholders');
    // Counts take the right form: one and more, in English and German.
    const plurals = [
      ['{0} values differ between {1} and the device', 1, '1 value differs between X and the device', '1 Wert unterscheidet sich zwischen X und dem Gerät'],
      ['{0} values differ between {1} and the device', 2, '2 values differ between X and the device', '2 Werte unterscheiden sich zwischen X und dem Gerät'],
      ['download {1}: {0} writes, in this order', 1, 'download X: 1 write', 'X laden: 1 Schreibvorgang'],
      ['Write {0} values', 3, 'Write 3 values', '3 Werte schreiben'],
    ];
    const said = await page.evaluate((cases) => import('/i18n.js').then((m) => ['en', 'de'].map((lang) => {
      m.setLanguage(lang);
      return cases.map(([key, n]) => m.t(key, n, 'X'));
    })), plurals);
    assert.deepEqual(said, [plurals.map((c) => c[2]), plurals.map((c) => c[3])]);
    await openTo(page, 'flow_analog_value');
    for (const [lang, column] of [['en', 1], ['de', 2]]) {
      await reloaded(page, () => page.selectOption('#language', lang));
      for (const c of kPageTexts) assert.equal((await page.textContent(c[0])).trim(), c[column], `${lang}: ${c[0]}`);
      const last = lang === 'en' ? /^last exchange \d/ : /^letzter Austausch \d/;
      assert.match(await page.textContent('#last-read'), last);
      assert.equal(await page.getAttribute('html', 'lang'), lang);
    }
    // German still after a reload, for the page's texts and the component's.
    const label = (await getJson(server.url, '/api/variable?name=flow_damping_value&lang=de')).body.label;
    await page.reload();
    await page.waitForSelector('#menu-tree [data-name="flow_damping_value"]', { state: 'attached' });
    assert.equal(await page.inputValue('#language'), 'de');
    assert.equal(await page.textContent('#apply'), 'Übernehmen');
    assert.equal(await page.textContent('[data-name="flow_damping_value"] .label'), label);
  });
});

// kt texts: the passages kept in Latin letters without the component's
// markers around them, the same on the page as `ddhost menu --lang kt`
// prints them.
test('kt labels on the page are those of the command line, without markers', async () => {
  // An empty registry and a store of its own, as the server has.
  const own = mkdtempSync(join(tmpdir(), 'ddhost-kt-'));
  const tree = JSON.parse(execFileSync(process.env.DDHOST_EXECUTABLE, ['--lang', 'kt', 'menu', '--json'],
    { env: { ...process.env, DDHOST_REGISTRY: own, DDHOST_STORE: join(own, 'history.db') } }));
  const labels = new Map();
  const walk = (m) => { for (const e of m.entries || []) { if (e.kind === 'variable') labels.set(e.name, e.label); if (e.kind === 'menu') walk(e); } };
  walk(tree);
  const markers = [...labels].filter(([, l]) => /\.[be]\./.test(l)).map(([n]) => n);
  assert.deepEqual(markers, [], 'labels with .b. or .e.');
  // The description writes ".b.PV.e. dannpinngu".
  assert.equal(labels.get('flow_damping_value'), 'PV dannpinngu');
  const latin = [...labels].filter(([, l]) => /[A-Z]/.test(l)).map(([n]) => n);
  await onPage('sim', async (page) => {
    await reloaded(page, () => page.selectOption('#language', 'kt'));
    for (const name of latin) {
      assert.equal(await page.$eval(`[data-name="${name}"] .label`, (e) => e.textContent), labels.get(name), name);
    }
    const own = await page.evaluate(() => document.body.innerText);
    assert.doesNotMatch(own, /\.b\.|\.e\./, 'the page\'s own kt texts');
  });
});

test('layout and wording: the device and its polling address in every tab, names for the refresh buttons, the favicon, the user\'s snapshots apart', async () => {
  await onPage('sim', async (page) => {
    const { body: devices } = await getJson(server.url, '/api/devices');
    const product = devices.connection.component.product_name;
    assert.ok(product && product !== 'sim', product);
    assert.equal(await page.textContent('#device-title'), `${product}, polling address 0`);
    assert.match(await page.textContent('#identity'), /, polling address 0\n/);
    // A new tab on the shared device names the product too.
    const tab = await browser.newPage();
    try {
      await tab.goto(server.url.href);
      await tab.waitForSelector('#menu-tree [data-name="flow_damping_value"]', { state: 'attached', timeout: kWait });
      assert.equal(await tab.textContent('#device-title'), `${product}, polling address 0`);
    } finally {
      await tab.close();
    }
    // Every refresh button is named after what it reads, in the chosen language.
    for (const lang of ['en', 'de']) {
      await reloaded(page, () => page.selectOption('#language', lang));
      const names = await page.$$eval('button.refresh', (bs) => bs.map((b) => [b.getAttribute('aria-label'), b.closest('details').querySelector(':scope > summary .label').textContent]));
      assert.ok(names.length > 5);
      for (const [name, menu] of names) assert.equal(name, lang === 'en' ? `read ${menu} again` : `${menu} neu lesen`);
    }
    await page.selectOption('#language', 'en');
    const icon = await page.getAttribute('link[rel="icon"]', 'href');
    const response = await fetch(new URL(icon, server.url));
    assert.equal(response.status, 200);
    assert.match(response.headers.get('content-type'), /^image\/svg\+xml/);
    // The snapshots a person saved; those taken by themselves only when asked for.
    assert.equal((await postJson(server.url, '/api/configurations/save', { name: 'compare' })).status, 400);
    await page.click('nav button[data-view="configurations"]');
    await page.fill('#save-name', 'commissioning');
    await page.click('#save');
    const id = (await (await page.waitForSelector('#config-result .ok')).textContent()).match(/as snapshot (\d+)$/)[1];
    await page.waitForSelector(`#saved tr[data-id="${id}"]`);
    const listed = () => page.$$eval('#saved tr[data-id]', (trs) => trs.map((tr) => tr.cells[2].textContent));
    const { body } = await getJson(server.url, '/api/configurations');
    const automatic = body.configurations.filter((c) => c.automatic).length;
    assert.ok(automatic >= 1, 'the upload on connecting is a snapshot too');
    assert.ok(!(await listed()).some((n) => ['upload', 'compare', 'before download', 'after download'].includes(n)), (await listed()).join());
    assert.ok((await listed()).includes('commissioning'));
    await page.check('#show-automatic');
    await page.waitForFunction((n) => document.querySelectorAll('#saved tr[data-id]').length === n, body.configurations.length);
    assert.ok((await listed()).includes('upload'));
  });
});

// axe-core (tests/web/package-lock.json) in the page: every view, in English
// and German, with menus open, an editor and a method dialog on screen.
test('no serious or critical accessibility violations (axe-core), in English and German', async () => {
  const axe = join(import.meta.dirname, 'node_modules', 'axe-core', 'axe.min.js');
  for (const lang of ['en', 'de']) {
    // The page's policy allows no injected script: this page bypasses it to run axe.
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 }, bypassCSP: true });
    page.setDefaultTimeout(kWait);
    const check = async (view) => {
      await page.addScriptTag({ path: axe });
      const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
      assert.ok(result.passes.length > 0, `axe checked ${view}`);
      const bad = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
      assert.deepEqual(bad, [], `${lang}, ${view}`);
    };
    try {
      await page.goto(server.url.href);
      await page.waitForSelector('body[data-ready="yes"]', { state: 'attached' });
      await page.selectOption('#language', lang);
      await page.click('nav button[data-view="connect"]');
      await check('devices');
      await page.click('button[data-device="sim"]');
      await page.waitForSelector('#view-dashboard[data-loaded]:not([hidden])');
      await check('dashboard');
      await page.waitForSelector('#menu-tree [data-name="flow_damping_value"]', { state: 'attached' });
      await page.click('nav button[data-view="menus"]');
      await page.evaluate(() => document.querySelectorAll('#menu-tree details').forEach((d) => { d.open = true; }));
      await page.locator('[data-name="flow_damping_value"] button.edit').click();
      await check('menus');
      await page.click('#methods button[data-method="loop_test"]');
      await page.waitForSelector('#method-dialog[open][data-kind="acknowledge"]');
      await check('method dialog');
      await page.click('#dialog-abort');
      await page.waitForSelector('#method-log:not([hidden])');
      await meterAfterMethod();
      await page.click('nav button[data-view="trend"]');
      await check('trend');
      await page.click('nav button[data-view="configurations"]');
      await page.waitForSelector('#saved tr');
      await check('configurations');
    } finally {
      await page.close();
      await meterAfterMethod();
    }
  }
});

// The keyboard alone: open a menu, edit a value, Apply it, and answer and
// abort a method's dialogs.
test('every step by keyboard, in English and German', async () => {
  for (const lang of ['en', 'de']) {
    await onPage('sim', async (page) => {
      await reloaded(page, () => page.selectOption('#language', lang));
      const active = () => page.evaluate(() => {
        const a = document.activeElement;
        return a.id || a.className || a.tagName;
      });
      // A closed menu opens from its summary with Enter.
      await page.evaluate(() => { document.querySelector('details[data-menu="flow_root_config"]').open = false; });
      await page.focus('details[data-menu="flow_root_config"] > summary');
      await page.keyboard.press('Enter');
      assert.equal(await page.$eval('details[data-menu="flow_root_config"]', (d) => d.open), true);
      await openTo(page, 'flow_damping_value');
      const wanted = (await getJson(server.url, '/api/variable?name=flow_damping_value')).body.value.value === 9 ? '8' : '9';
      await page.focus('[data-name="flow_damping_value"] button.edit');
      await page.keyboard.press('Enter');
      await page.waitForSelector('[data-name="flow_damping_value"] .editor input');
      assert.equal(await page.evaluate(() => document.activeElement === document.querySelector('[data-name="flow_damping_value"] .editor input')), true);
      await page.keyboard.press('Control+A');
      await page.keyboard.type(wanted);
      await page.keyboard.press('Enter');
      await page.waitForSelector('#apply:not([disabled])');
      assert.equal(await active(), 'edit', 'the keyboard stays on the row');
      await page.focus('#reason');
      await page.keyboard.press('Tab');
      assert.equal(await active(), 'apply');
      await page.keyboard.press('Enter');
      await page.locator('#apply-results tr[data-variable="flow_damping_value"]').waitFor();
      assert.equal((await getJson(server.url, '/api/variable?name=flow_damping_value')).body.value.value, Number(wanted));
      // A method: OK answers where the dialog starts; the option chosen with
      // the arrow keys, then Tab to OK; Abort by keyboard.
      await page.focus('#methods > summary');
      await page.keyboard.press('Enter');
      await page.focus('#methods button[data-method="loop_test"]');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#method-dialog[open][data-kind="acknowledge"]');
      assert.equal(await active(), 'dialog-ok');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#method-dialog[open][data-kind="select"]');
      await page.keyboard.press('ArrowDown');
      assert.equal(await page.$eval('#dialog-body input:checked', (i) => i.value), '1');
      await page.keyboard.press('Tab');
      assert.equal(await active(), 'dialog-ok');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => /20[.,]00 mA/.test(document.getElementById('dialog-prompt').textContent));
      await page.focus('#dialog-abort');
      await page.keyboard.press('Enter');
      assert.equal((await meterAfterMethod()).output_fixed, false);
    });
  }
});

// The dashboard against what the simulated meter's status bits say: each
// case changes the meter (a write sets "configuration changed", current
// simulation fixes the output and sets a command-48 bit), then the status
// byte it must show; the words are the component's, in the chosen language.
const kStatusCases = [
  { what: 'acknowledged', act: () => postJson(server.url, '/api/acknowledge-configuration-changed', {}), bits: [] },
  { what: 'a write', act: () => postJson(server.url, '/api/apply', { writes: [{ variable: 'display_damping', value: '3' }] }), bits: [0x40] },
  { what: 'current simulation at 20 mA', act: () => postJson(server.url, '/api/apply', { writes: [{ variable: 'analog_simulation_select', value: '6' }] }), bits: [0x08, 0x10, 0x40], group1: [2], current: '20.00' },
  { what: 'the button', button: true, bits: [0x08, 0x10], group1: [2] },
  { what: 'simulation off', act: async () => {
    await postJson(server.url, '/api/apply', { writes: [{ variable: 'analog_simulation_select', value: '0' }] });
    return postJson(server.url, '/api/acknowledge-configuration-changed', {});
  }, bits: [] },
];

test('the dashboard: identity, readouts with units, status bits in words, acknowledging a changed configuration; in English and German', async () => {
  for (const lang of ['en', 'de']) {
    await onPage('sim', async (page) => {
      await page.selectOption('#language', lang);
      await page.click('nav button[data-view="dashboard"]');
      await page.selectOption('#dashboard-rate', '1000');
      await page.waitForSelector('#view-dashboard[data-loaded]');
      const variable = async (name) => (await getJson(server.url, `/api/variable?name=${name}&lang=${lang}`)).body;
      const words = new Map((await variable('device_status')).entries.map((e) => [e.value, e.text]));
      const group1 = new Map((await variable('xmtr_specific_status_0')).entries.map((e) => [e.value, e.text]));
      // Who the device is, and its values with their units, as the component names them.
      const tag = await variable('tag');
      assert.equal(await page.textContent('#dashboard-identity dd[data-field="tag"]'), tag.value.text);
      assert.equal(await page.textContent('#dashboard-identity dd[data-field="product"]'), (await getJson(server.url, '/api/devices')).body.connection.component.product_name);
      const pv = await variable('flow_value');
      assert.equal(await page.textContent('#dashboard-readouts [data-role="pv"] .readout-label'), pv.label);
      assert.equal(await page.textContent('#dashboard-readouts [data-role="pv"] .unit'), ` ${pv.unit}`);
      assert.equal(await page.textContent('#dashboard-readouts [data-role="percent_range"] .unit'), ' %');
      for (const c of kStatusCases) {
        const before = await page.getAttribute('#view-dashboard', 'data-loaded');
        if (c.button) {
          await page.click('#acknowledge-changed');
          await page.waitForFunction(() => document.getElementById('acknowledge-result').textContent !== '');
          assert.equal(await page.textContent('#acknowledge-result'), lang === 'en' ? 'acknowledged (command 38)' : 'quittiert (Kommando 38)');
        } else {
          assert.equal((await c.act()).status, 200, c.what);
        }
        // The next refresh after the change, on its own, shows it.
        await page.waitForFunction((b) => document.getElementById('view-dashboard').dataset.loaded !== b, before);
        await page.waitForFunction((n) => Number(document.getElementById('dashboard-status').dataset.status) === n,
          c.bits.reduce((a, b) => a | b, 0));
        const shown = await page.$$eval('#dashboard-status li[data-bit]', (lis) => lis.map((li) => [Number(li.dataset.bit), li.textContent, li.className]));
        assert.deepEqual(shown.map(([bit, text]) => [bit, text]), c.bits.map((bit) => [bit, words.get(bit)]), `${lang}: ${c.what}`);
        for (const [bit, , cls] of shown) assert.match(cls, bit === 0x08 ? /warning/ : /info/, `${lang}: bit ${bit}`);
        if (!c.bits.length) assert.equal(await page.textContent('#dashboard-status li'), lang === 'en' ? 'no status bit set' : 'kein Statusbit gesetzt');
        const additional = await page.$eval('#dashboard-additional li[data-name="xmtr_specific_status_0"]', (li) => [Number(li.dataset.value), li.textContent]);
        const expected = (c.group1 || []).map((b) => group1.get(b));
        assert.equal(additional[0], (c.group1 || []).reduce((a, b) => a | b, 0), `${lang}: ${c.what}`);
        if (expected.length) assert.ok(additional[1].endsWith(expected.join('; ')), additional[1]);
        assert.equal(await page.isDisabled('#acknowledge-changed'), !c.bits.includes(0x40), c.what);
        if (c.current) assert.equal(await page.textContent('#dashboard-readouts [data-role="loop_current"] .number'), c.current);
      }
      // The button's command 38 is in the history, as the page's change.
      const { body } = await getJson(server.url, '/api/history?kind=write');
      const acknowledged = body.entries.filter((e) => e.command === 38 && e.face === 'page');
      assert.ok(acknowledged.length >= 1, JSON.stringify(body.entries.slice(-3)));
    });
  }
});
