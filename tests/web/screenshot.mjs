// Takes the docs' pictures of the page: node tests/web/screenshot.mjs OUT.png
// [dashboard|trend] (DDHOST_EXECUTABLE names the ddhost to serve the page):
// the menus with a refused entry; with "dashboard", the dashboard with the
// output fixed by current simulation; with "trend", twenty samples of the trend.
import { chromium } from 'playwright-core';
import { serve } from './serve.mjs';

const out = process.argv[2];
if (!out) throw new Error('usage: screenshot.mjs OUT.png');
const server = await serve();
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 760 } });
  page.setDefaultTimeout(30000);
  await page.goto(server.url.href);
  await page.click('button[data-device="sim"]');
  if (process.argv[3] === 'dashboard') {
    const post = (path, body) => fetch(new URL(path, server.url), { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    await page.waitForSelector('#view-dashboard[data-loaded]');
    await post('/api/apply', { writes: [{ variable: 'analog_simulation_select', value: '6' }] });
    await page.click('#dashboard-refresh');
    await page.waitForSelector('#dashboard-status li[data-bit="8"]');
  } else if (process.argv[3] === 'trend') {
    await page.waitForSelector('#view-dashboard[data-loaded]');
    await page.click('nav button[data-view="trend"]');
    await page.selectOption('#trend-rate', '500');
    await page.waitForFunction(() => Number(document.getElementById('trend-canvas').dataset.samples) >= 20);
  } else {
    await page.waitForSelector('#menu-tree details[data-menu="flow_root_config"]', { state: 'attached' });
    await page.click('nav button[data-view="menus"]');
    await page.click('details[data-menu="flow_root_config"] > summary .label');
    await page.click('details[data-menu="flow_root_analog_output"] > summary .label');
    const row = page.locator('[data-name="flow_damping_value"]');
    await row.locator('button.edit').click();
    await row.locator('.editor input').fill('250');
    await row.locator('.editor button[type=submit]').click();
    await row.locator('.error').filter({ hasText: /limit/ }).waitFor();
  }
  await page.screenshot({ path: out });
} finally {
  await browser.close();
  await server.stop();
}
