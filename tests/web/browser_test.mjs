// The page in a real browser (the distribution's Chromium, headless): connect
// to the simulated meter, read and write values, switch the language, and run
// methods through their dialogs, aborting them by the button and by closing
// the page. Whether the meter's output is left fixed is checked through the API.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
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

test('configurations: the view says this build has none', async () => {
  const page = await browser.newPage();
  await page.goto(server.url.href);
  await page.click('nav button[data-view="configurations"]');
  await page.waitForFunction(() => /not available in this build/.test(document.getElementById('configurations-state').textContent), null, { timeout: kWait });
  await page.close();
});
