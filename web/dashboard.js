// The device at a glance: who it is, its measured values as large readouts,
// the status byte and command 48's additional status in words and colours,
// refreshed on its own at the rate the user sets (kept in this browser).
// Acknowledging "configuration changed" sends command 38, recorded as every
// change is.
import { api } from './api.js';
import { el } from './dom.js';
import { t } from './i18n.js';

const kRateKey = 'ddhost.dashboard-rate';
const kConfigurationChanged = 0x40;
// How each bit of the status byte weighs: a malfunction is an alarm, what
// makes the output or a value untrustworthy a warning, the rest information.
const kSeverity = { 0x80: 'alarm', 0x40: 'info', 0x20: 'info', 0x10: 'info', 0x08: 'warning', 0x04: 'warning', 0x02: 'warning', 0x01: 'warning' };

export class DashboardView {
  constructor(root, state, busyText) {
    this.root = root;
    this.state = state;
    this.busyText = busyText; // why the device cannot be read now, when a method runs
    this.$ = (id) => root.querySelector(`#${id}`);
    this.timer = null;
    this.shown = false;
    const rate = this.$('dashboard-rate');
    try {
      const stored = localStorage.getItem(kRateKey);
      if (stored && [...rate.options].some((o) => o.value === stored)) rate.value = stored;
    } catch (e) { /* the default rate */ }
    rate.addEventListener('change', () => {
      try { localStorage.setItem(kRateKey, rate.value); } catch (e) { /* not kept */ }
      this.schedule();
    });
    this.$('dashboard-refresh').addEventListener('click', () => this.load());
    this.$('acknowledge-changed').addEventListener('click', () => this.acknowledge());
  }

  // Reads while the view is shown, at the chosen rate; stops when it is left.
  show(visible) {
    this.shown = visible;
    if (visible) this.load();
    else this.schedule();
  }

  schedule() {
    clearTimeout(this.timer);
    this.timer = null;
    const ms = Number(this.$('dashboard-rate').value);
    if (this.shown && ms > 0) this.timer = setTimeout(() => this.load(), ms);
  }

  async load() {
    clearTimeout(this.timer);
    const message = this.$('dashboard-message');
    try {
      const doc = await api(`/api/dashboard?lang=${this.state.language}`);
      this.render(doc);
      message.textContent = '';
      message.className = '';
    } catch (e) {
      message.className = 'error';
      message.textContent = e.status === 409 ? this.busyText() || e.message : t('the device cannot be read now: {0}', e.message);
    }
    this.schedule();
  }

  render(doc) {
    const id = doc.identity;
    const shown = id.shown || {};
    const row = (term, value, key) => {
      const dd = el('dd', { textContent: value ?? '' });
      if (key) dd.dataset.field = key;
      return [el('dt', { textContent: term }), dd];
    };
    const polling = this.state.connected?.polling_address;
    this.$('dashboard-identity').replaceChildren(
      ...(shown.tag ? row(shown.tag.label, shown.tag.text, 'tag') : []),
      ...row(t('Product'), id.product_name ?? t('(generic mode)'), 'product'),
      ...(shown.manufacturer_id ? row(shown.manufacturer_id.label, shown.manufacturer_id.text, 'manufacturer') : []),
      ...row(t('Device id'), `${id.device_id} (0x${id.device_id.toString(16).toUpperCase()})`, 'device_id'),
      ...row(t('Revisions'), t('universal {0}, device {1}, description {2}', id.universal_revision, id.device_revision, id.dd_revision ?? '-'), 'revisions'),
      ...(polling !== undefined ? row(t('Polling address'), String(polling), 'polling_address') : []));
    const order = ['pv', 'sv', 'tv', 'qv', 'loop_current', 'percent_range'];
    const readouts = [...doc.readouts].sort((a, b) => order.indexOf(a.role) - order.indexOf(b.role));
    this.$('dashboard-readouts').replaceChildren(...readouts.map((r) => {
      const card = el('div', { className: 'readout', title: r.name },
        el('div', { className: 'readout-label', textContent: r.label }),
        el('div', { className: 'readout-value' }, el('span', { className: 'number', textContent: r.value.text }),
          el('span', { className: 'unit', textContent: r.value.unit ? ` ${r.value.unit}` : '' })));
      card.dataset.role = r.role;
      card.setAttribute('role', 'group');
      card.setAttribute('aria-label', r.label);
      return card;
    }));
    const bits = this.$('dashboard-status');
    const items = doc.device_status_bits.map((b) => {
      const li = el('li', { className: `bit ${kSeverity[b.bit] || 'info'}`, textContent: b.text || t('bit {0}', b.bit) });
      li.dataset.bit = b.bit;
      return li;
    });
    if (items.length === 0) items.push(el('li', { className: 'bit ok', textContent: t('no status bit set') }));
    bits.replaceChildren(...items);
    bits.dataset.status = doc.device_status;
    const more = this.$('dashboard-additional');
    more.replaceChildren(...doc.additional_status.map((group) => {
      const li = el('li', { className: group.bits.length ? 'warning' : 'ok' },
        el('span', { className: 'group', textContent: `${group.label}: `, title: group.name }),
        group.bits.length ? group.bits.map((b) => b.text || t('bit {0}', b.bit)).join('; ') : t('nothing set'));
      li.dataset.name = group.name;
      li.dataset.value = group.value;
      return li;
    }));
    if (doc.additional_status_error) more.append(el('li', { className: 'error', textContent: doc.additional_status_error }));
    const changed = (doc.device_status & kConfigurationChanged) !== 0;
    this.$('acknowledge-changed').disabled = !changed;
    const when = doc.last_exchange ? new Date(doc.last_exchange * 1000).toLocaleTimeString(this.state.language === 'kt' ? 'en' : this.state.language) : t('never');
    const last = this.$('dashboard-last');
    last.textContent = t('last exchange {0}', `${when}${doc.last_failed ? t(' (failed)') : ''}`);
    last.className = doc.last_failed ? 'failed' : 'ok';
    this.root.dataset.loaded = String(doc.time);
  }

  async acknowledge() {
    const result = this.$('acknowledge-result');
    result.textContent = '';
    try {
      const reason = document.getElementById('reason').value.trim();
      const doc = await api('/api/acknowledge-configuration-changed', reason ? { reason } : {});
      result.className = doc.ok ? 'ok' : 'error';
      result.textContent = doc.ok ? t('acknowledged (command 38)') : t('the device refused command 38 (response code {0})', doc.response_code);
    } catch (e) {
      result.className = 'error';
      result.textContent = e.message;
    }
    await this.load();
  }
}
