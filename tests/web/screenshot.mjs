// Takes the README's picture of the main view: node tests/web/screenshot.mjs OUT.png
// (DDHOST_EXECUTABLE names the ddhost to serve the page).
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
  await page.waitForSelector('#view-menus:not([hidden]) details[data-menu="flow_root_config"]');
  await page.click('details[data-menu="flow_root_config"] > summary .label');
  await page.click('details[data-menu="flow_root_analog_output"] > summary .label');
  const row = page.locator('[data-name="flow_damping_value"]');
  await row.locator('button.edit').click();
  await row.locator('.editor input').fill('250');
  await row.locator('.editor button[type=submit]').click();
  await row.locator('.error').filter({ hasText: /limit/ }).waitFor();
  await page.screenshot({ path: out });
} finally {
  await browser.close();
  await server.stop();
}
