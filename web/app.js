// The page: devices, menus, method dialogs, trend and configurations views.
import { api, openSocket } from './api.js';
import { ConfigurationsView } from './configurations.js';
import { DashboardView } from './dashboard.js';
import { MenuView } from './menus.js';
import { MethodDialog } from './method.js';
import { TrendView } from './trend.js';
import { setLanguage, storedLanguage, t } from './i18n.js';

const $ = (id) => document.getElementById(id);
const state = { language: storedLanguage() };
$('language').value = state.language;
setLanguage(state.language);

function showView(name) {
  for (const section of document.querySelectorAll('main > section')) {
    section.hidden = section.id !== `view-${name}`;
  }
  if (name === 'configurations') configurations.load();
  dashboard.show(name === 'dashboard');
  if (name === 'trend' && state.connected && !trend.running && !trendPaused) toggleTrend();
}

export function notice(text) {
  $('notice-text').textContent = text;
  $('notice').hidden = !text;
}

// A method another page runs keeps the device busy: said until it ends.
// `labels`: the method's label in each language, as the host gives it.
function busy(method, labels) {
  if (method !== state.busy || labels) state.busyLabels = labels;
  state.busy = method;
  const shown = Boolean(method) && method !== state.runningHere;
  const label = state.busyLabels?.[state.language] || state.methodLabels?.get(method) || method;
  $('busy').textContent = shown
    ? t('{0} is running on another page: the device answers other requests again when it ends', label)
    : '';
  $('busy').title = shown ? method : '';
  $('busy').hidden = !shown;
}

// A method whose page closed was aborted: said with its label once the
// methods are known.
function showAborted() {
  const m = state.aborted;
  const label = state.methodLabels?.get(m.notice_method) || m.notice_method || '';
  notice(m.notice_method
    ? t(m.notice_gave_up
      ? '{0} was aborted because the page that ran it closed; an abort method gave up: the output may still be fixed'
      : '{0} was aborted because the page that ran it closed; its abort methods ran', label)
    : m.notice);
}

// The menus read again; a refusal (the device busy, say) is shown, and
// cleared once they load.
let menuError = '';
async function loadMenus() {
  try {
    await menus.load();
    if (state.aborted) showAborted();
    if (menuError && $('notice-text').textContent === menuError) notice('');
    menuError = '';
  } catch (e) {
    // Busy with a method: named by its label, as the busy line names it.
    const label = state.busyLabels?.[state.language] || state.methodLabels?.get(state.busy) || state.busy;
    menuError = t('the menus cannot be read now: {0}', e.status === 409 && state.busy ? t('{0} is running', label) : e.message);
    notice(menuError);
  }
}

const menus = new MenuView($('menu-tree'), state, (method, label) => {
  state.runningHere = method;
  dialog.start(method, label);
});
const trend = new TrendView($('trend-canvas'), state, $('trend-legend'), $('trend-status'), () => $('busy').textContent);
// The trend samples from when its view opens, unless the user paused it.
let trendPaused = false;
function toggleTrend() {
  const running = trend.toggle(Number($('trend-rate').value));
  $('trend-toggle').textContent = t(running ? 'Pause' : 'Start');
  return running;
}
const dashboard = new DashboardView($('view-dashboard'), state, () => $('busy').textContent);
const configurations = new ConfigurationsView($('view-configurations'), state, notice);
const socket = openSocket((message) => {
  switch (message.type) {
    case 'hello':
      if (message.notice) {
        state.aborted = message;
        showAborted();
      }
      busy(message.method_running ? message.method : null, message.method_label);
      break;
    case 'method_running':
      if (message.running) {
        busy(message.method, message.method_label);
      } else {
        if (message.method === state.runningHere) state.runningHere = null;
        busy(null);
      }
      break;
    case 'progress':
      $('progress').hidden = false;
      $('progress-bar').max = message.total;
      $('progress-bar').value = message.done;
      $('progress-text').textContent = t('{0} of {1} commands', message.done, message.total);
      break;
    case 'values_changed':
    case 'connected':
      if (state.connected) loadMenus();
      break;
    case 'method_ended':
      state.runningHere = null;
      dialog.handle(message);
      break;
    default:
      dialog.handle(message);
  }
});
const dialog = new MethodDialog(socket, state, (text) => notice(text));

// The connected device in the header and on the devices view, in the
// chosen language.
function showConnected() {
  const doc = state.connected;
  if (state.progress) $('progress-text').textContent = t('{0} of {0} commands, {1} failed', ...state.progress);
  if (!doc || !doc.identity) return;
  const id = doc.identity;
  const polling = doc.polling_address !== undefined ? `, ${t('polling address {0}', doc.polling_address)}` : '';
  $('device-title').textContent = `${doc.component.generic ? t('{0}: generic mode', doc.device) : doc.component.product_name}${polling}`;
  $('device-title').title = doc.device;
  $('identity').textContent =
    `${t('manufacturer {0}, device type {1}, device id {2}, device revision {3}', id.manufacturer_id, id.device_type, id.device_id, id.device_revision)}${polling}\n` +
    t('component {0}', doc.component.generic ? t('(generic mode)') : doc.component.library);
}

async function connect(device) {
  notice('');
  $('progress').hidden = false;
  $('progress-text').textContent = t('connecting...');
  try {
    const doc = await api('/api/connect', { device });
    state.connected = doc;
    $('progress-bar').value = $('progress-bar').max;
    state.progress = [doc.commands, doc.failed];
    showConnected();
    await menus.load();
    showView('dashboard');
  } catch (e) {
    state.progress = null;
    $('progress-text').textContent = t('not connected');
    notice(t('connecting to {0} failed: {1}', device, e.message));
  }
}

async function loadDevices() {
  const doc = await api('/api/devices');
  const list = $('devices');
  list.replaceChildren();
  for (const d of doc.devices) {
    const li = document.createElement('li');
    const button = document.createElement('button');
    button.textContent = t('Connect {0}', d.device === 'sim' ? t('built-in simulated meter') : d.label);
    button.dataset.device = d.device;
    button.addEventListener('click', () => connect(d.device));
    li.append(button);
    list.append(li);
  }
  busy(doc.method_running ? doc.method : null, doc.method_label);
  // Changes the history store cannot record: said on every page, for as long as it lasts.
  const unrecorded = doc.recording && !doc.recording.recorded;
  $('recording').textContent = unrecorded ? doc.recording.notice : '';
  $('recording').hidden = !unrecorded;
  // Another page connected already: this one shares its device.
  if (doc.connected && !state.connected) {
    state.connected = doc.connection || { device: doc.connected };
    $('device-title').textContent = doc.connected;
    showConnected();
    showView('dashboard');
    await loadMenus();
  }
}

for (const button of document.querySelectorAll('nav button')) {
  button.addEventListener('click', () => showView(button.dataset.view));
}
$('language').addEventListener('change', () => {
  state.language = $('language').value;
  setLanguage(state.language);
  showConnected();
  busy(state.busy, state.busyLabels);
  if (state.aborted) showAborted();
  $('trend-toggle').textContent = t(trend.running ? 'Pause' : 'Start');
  if (trend.samples.length) trend.draw();
  if (state.connected) loadMenus();
  if (!$('view-configurations').hidden) configurations.load();
  if (!$('view-dashboard').hidden) dashboard.load();
});
$('hartip-form').addEventListener('submit', (event) => {
  event.preventDefault();
  connect($('hartip-url').value.trim());
});
$('scan').addEventListener('click', async () => {
  const device = $('hartip-url').value.trim() || 'sim';
  const list = $('scan-results');
  list.replaceChildren(Object.assign(document.createElement('li'), { textContent: t('scanning {0}...', device) }));
  try {
    const doc = await api('/api/scan', { device, to: Number($('scan-to').value) });
    list.replaceChildren(...doc.found.map((f) => {
      const li = document.createElement('li');
      const where = f.sub_device !== undefined ? t('sub-device {0} ({1})', f.sub_device, f.tag) : t('address {0}', f.polling_address);
      li.append(`${where}: ${t('manufacturer {0}, device type {1}, revision {2}, id {3}', f.manufacturer_id, f.device_type, f.device_revision, f.device_id)}: ${f.component} `);
      const button = Object.assign(document.createElement('button'), { type: 'button', textContent: t('Connect'), title: f.device });
      button.setAttribute('aria-label', `${t('Connect')} ${where}`);
      button.dataset.device = f.device;
      button.addEventListener('click', () => { $('hartip-url').value = f.device; connect(f.device); });
      li.append(button);
      return li;
    }));
    if (doc.found.length === 0) list.replaceChildren(Object.assign(document.createElement('li'), { textContent: t('nothing answered') }));
  } catch (e) {
    list.replaceChildren(Object.assign(document.createElement('li'), { className: 'error', textContent: e.message }));
  }
});
// A notice goes once read; that a method was aborted goes for every page.
$('notice-dismiss').addEventListener('click', () => {
  if (state.aborted) {
    state.aborted = null;
    api('/api/notice/dismiss', {}).catch(() => {});
  }
  notice('');
});
$('apply').addEventListener('click', () => menus.apply($('apply-results')));
$('trend-toggle').addEventListener('click', () => { trendPaused = !toggleTrend(); });
$('trend-rate').addEventListener('change', () => {
  if (!trend.running) return;
  trend.toggle();
  toggleTrend();
});
$('trend-csv').addEventListener('click', () => trend.exportCsv());
$('trend-png').addEventListener('click', () => trend.exportPng());
loadDevices().catch((e) => notice(e.message)).finally(() => { document.body.dataset.ready = 'yes'; });
