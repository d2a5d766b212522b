// The page in the distribution's Chromium while the shared device is busy or
// sent what no page would send: a page opened during another page's method
// says what is going on, the values a method touched are shown as the device
// has them afterwards, and bytes that are not UTF-8 in any field get errors
// while the server goes on serving.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serve, until, getJson, launchBrowser } from './serve.mjs';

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

async function openPage() {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.setDefaultTimeout(kWait);
  await page.goto(server.url.href);
  await page.waitForSelector('body[data-ready="yes"]', { state: 'attached' });
  return page;
}

async function connectedPage() {
  const page = await openPage();
  await page.click('nav button[data-view="connect"]');
  await page.click('button[data-device="sim"]');
  await page.waitForSelector('#view-dashboard:not([hidden])');
  await page.waitForSelector('#menu-tree [data-name="flow_analog_value"]', { state: 'attached' });
  await page.click('nav button[data-view="menus"]');
  return page;
}

// Runs the loop test on `page` until the output is fixed at 20 mA.
async function loopTestAt20mA(page) {
  await page.click('#methods > summary');
  await page.click('#methods button[data-method="loop_test"]');
  await page.waitForSelector('#method-dialog[open][data-kind="acknowledge"]');
  await page.click('#dialog-ok');
  await page.waitForSelector('#method-dialog[open][data-kind="select"]');
  await page.locator('#dialog-body label', { hasText: '20mA' }).locator('input').check();
  await page.click('#dialog-ok');
  await page.waitForFunction(() => /fixed at 20.00 mA/.test(document.getElementById('dialog-prompt').textContent));
}

async function methodOver() {
  return until(async () => {
    const { body } = await getJson(server.url, '/api/status');
    return body.method_running ? null : body;
  }, 'the method to end', kWait);
}

test('a page opened while another runs a method says the device is busy, then shows the menus', async () => {
  const running = await connectedPage();
  await loopTestAt20mA(running);
  const second = await openPage();
  await second.waitForSelector('#busy:not([hidden])');
  // Named by its label, though the page could not read the methods while it runs.
  assert.match(await second.textContent('#busy'), /^Loop test is running on another page/);
  // Not blank: the devices are listed, and the refused menus say why.
  assert.ok(await second.locator('#devices li').count() >= 1);
  await second.waitForSelector('#notice:not([hidden])');
  assert.match(await second.textContent('#notice'), /menus cannot be read now: Loop test is running/);
  assert.equal(await running.isHidden('#busy'), true, 'the page running it has its dialog');

  await running.click('#dialog-abort');
  assert.equal((await methodOver()).output_fixed, false);
  await second.waitForSelector('#busy', { state: 'hidden' });
  await second.waitForSelector('#menu-tree [data-name="flow_analog_value"]', { state: 'attached' });
  await second.waitForSelector('#notice', { state: 'hidden' });
  await second.close();

  // Leaving fixed current mode answered 0 mA; the device drives its normal
  // current again, and that is what the page shows.
  const { body: trend } = await getJson(server.url, '/api/trend');
  const shown = running.locator('[data-name="flow_analog_value"] .value').first();
  await running.waitForFunction((want) => document.querySelector('[data-name="flow_analog_value"] .value').textContent === want,
    trend.loop_current.toFixed(2));
  assert.notEqual(await shown.textContent(), '0.00');
  await running.close();
});

test('bytes that are not UTF-8 in every query and body field get an error from the page\'s own fetch', async () => {
  const page = await connectedPage();
  const results = await page.evaluate(async () => {
    const gets = [
      '/api/history?device=', '/api/history?since=', '/api/history/entry?id=', '/api/configurations/document?id=',
      '/api/menu?name=', '/api/menu?lang=', '/api/variable?name=', '/api/variable?lang=', '/api/methods?lang=',
    ];
    const out = [];
    for (const g of gets) {
      const r = await fetch(`${g}x%FF%C0%AF`);
      out.push({ what: g, status: r.status, body: await r.json() });
    }
    // Fields a script can send: a lone surrogate is no UTF-8 either.
    const posts = [
      ['/api/connect', { device: 'x\ud800' }], ['/api/scan', { device: 'x\ud800' }],
      ['/api/check', { variable: 'x\ud800', value: '1' }], ['/api/check', { variable: 'tag', value: 'x\ud800' }],
      ['/api/apply', { writes: [{ variable: 'x\ud800', value: '1' }] }], ['/api/refresh', { menu: 'x\ud800' }],
      ['/api/configurations/save', { name: 'x\ud800' }], ['/api/configurations/compare', { source: '@x\ud800' }],
    ];
    for (const [path, body] of posts) {
      const r = await fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
      out.push({ what: `${path} ${JSON.stringify(body)}`, status: r.status, body: await r.json() });
    }
    return out;
  });
  for (const r of results) {
    assert.ok(r.status >= 400 && r.status < 500, `${r.what}: ${r.status} ${JSON.stringify(r.body)}`);
    assert.equal(typeof r.body.error, 'string', r.what);
  }
  // The page still works with the same server.
  await page.click('#methods > summary');
  await page.waitForSelector('#methods button[data-method="loop_test"]');
  await page.close();
});
