// The page in a real browser (the distribution's Chromium, headless): connect
// to the simulated meter, read and write values, switch the language, and run
// methods through their dialogs, aborting them by the button and by closing
// the page, compare and put back a saved configuration, and plot the trend.
// Whether the meter's output is left fixed is checked through the API.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { chromium } from 'playwright-core';
import { serve, until, getJson } from './serve.mjs';

const kWait = 30000;
let server;
let browser;
before(async () => {
  server = await serve();
  browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
});
after(async () => {
  await browser?.close();
  if (server) assert.deepEqual(await server.stop(), { code: 0, signal: null });
});

async function connectedPage() {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.setDefaultTimeout(kWait);
  await page.goto(server.url.href);
  // A page opened while the device is connected shows the menus; connect again anyway.
  await page.waitForSelector('body[data-ready="yes"]', { state: 'attached' });
  await page.click('nav button[data-view="connect"]');
  await page.click('button[data-device="sim"]');
  await page.waitForSelector('#view-menus:not([hidden]) [data-name="flow_damping_value"]', { state: 'attached' });
  // Open the menus down to it, as a person would.
  const menus = await page.evaluate(() => {
    const names = [];
    for (let d = document.querySelector('[data-name="flow_damping_value"]').closest('details'); d; d = d.parentElement.closest('details')) names.unshift(d.dataset.menu);
    return names.slice(1);
  });
  for (const menu of menus) await page.click(`details[data-menu="${menu}"] > summary .label`);
  await page.waitForSelector('[data-name="flow_damping_value"]');
  return page;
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
  assert.match(await row.locator('.error').textContent(), /above its upper limit 100/);
  assert.equal(await page.isDisabled('#apply'), true);
  // The limits are shown with the field.
  assert.match(await row.locator('.limits').textContent(), /\.\. 100/);

  // A second page shares the device: it shows the menus at once and the write below.
  const second = await browser.newPage();
  await second.goto(server.url.href);
  await second.waitForSelector('#view-menus:not([hidden]) [data-name="flow_damping_value"]', { state: 'attached', timeout: kWait });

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
  await page.waitForFunction(() => /loop_test aborted/.test(document.getElementById('notice').textContent));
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
  await again.waitForFunction(() => /dac_trim was aborted/.test(document.getElementById('notice').textContent), null, { timeout: kWait });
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

  // Put it back: the checked plan first, written only when confirmed.
  await page.click(`#saved tr[data-id="${id}"] button[data-action="download"]`);
  await page.waitForSelector('#plan');
  assert.deepEqual(await page.$$eval('#plan tr td:first-child', (tds) => tds.map((td) => td.textContent)), ['flow_damping_value']);
  assert.equal((await getJson(server.url, '/api/variable?name=flow_damping_value')).body.value.text, changed, 'nothing sent before confirming');
  await page.click('#config-result button[data-action="confirm"]');
  const result = await page.waitForSelector('#download-results tr[data-status]');
  assert.equal(await result.getAttribute('data-status'), 'acknowledged');
  assert.match(await result.textContent(), /0 No specific error/);
  assert.match(await page.textContent('#config-result p'), /1 of 1 writes acknowledged; the device now equals the configuration/);
  assert.equal((await getJson(server.url, '/api/variable?name=flow_damping_value')).body.value.text, before.text);
  // The history lists the download.
  await page.waitForSelector('#history tr[data-kind="download"]');
  await page.close();
});

test('the trend plots samples; paused, its CSV holds exactly the samples shown, with units', async () => {
  const page = await connectedPage();
  await page.click('nav button[data-view="trend"]');
  await page.selectOption('#trend-rate', '500');
  await page.click('#trend-toggle');
  await page.waitForFunction(() => Number(document.getElementById('trend-canvas').dataset.samples) >= 3);
  await page.click('#trend-toggle');
  assert.equal(await page.textContent('#trend-toggle'), 'Start');
  const shown = Number(await page.getAttribute('#trend-canvas', 'data-samples'));
  // The device answers in order: once this request is answered, a sample asked
  // for before the pause has come back too, and it must have been left out.
  await page.evaluate(() => fetch('/api/trend').then((r) => r.json()));
  assert.equal(Number(await page.getAttribute('#trend-canvas', 'data-samples')), shown);
  // The primary variable's line is drawn in its colour.
  const drawn = await page.evaluate(() => {
    const c = document.getElementById('trend-canvas');
    const { data } = c.getContext('2d').getImageData(0, 0, c.width, c.height);
    let n = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] === 0x1f && data[i + 1] === 0x6f && data[i + 2] === 0xb2) ++n;
    return n;
  });
  assert.ok(drawn > 20, `${drawn} pixels of the primary variable's line`);

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#trend-csv')]);
  const lines = (await readFile(await download.path(), 'utf8')).trimEnd().split('\n');
  assert.equal(lines[0], 'time,pv [Cum/h],loop_current [mA],percent_range [%]');
  assert.equal(lines.length - 1, shown);
  let last = '';
  for (const line of lines.slice(1)) {
    const [time, pv, current, percent] = line.split(',');
    assert.ok(time > last, `${time} after ${last}`);
    last = time;
    assert.ok(Number.isFinite(Number(pv)) && Number.isFinite(Number(percent)), line);
    assert.ok(Number(current) >= 3.8 && Number(current) <= 20.5, line);
  }
  await page.close();
});
