// Saved configurations: save the device's, compare one with the device, put
// one back (a checked plan first, sent when confirmed), and the history.
import { api } from './api.js';
import { el } from './dom.js';
import { t } from './i18n.js';

const cell = (text) => el('td', { textContent: text ?? '' });
const header = (...names) => el('tr', {}, ...names.map((n) => el('th', { textContent: n })));
const headerOf = (...keys) => header(...keys.map((k) => (k === '#' || k === '' ? k : t(k))));
// How two values differ, beyond their value.
const kDifference = { unit: 'in other units', validity: 'valid in one only', only_in_a: 'only in {0}', only_in_b: 'only in the device' };
const withUnit = (text, unit) => (unit && text !== '' ? `${text} ${unit}` : text);
const shown = (v) => (v ? `${v.text === '' ? t('(no value)') : v.text}${v.unit ? ` ${v.unit}` : ''}${v.valid === false ? ` ${t('(invalid)')}` : ''}` : t('(absent)'));

export class ConfigurationsView {
  constructor(root, state, notice) {
    this.root = root;
    this.state = state;
    this.notice = notice;
    this.$ = (id) => root.querySelector(`#${id}`);
    this.$('save-form').addEventListener('submit', (event) => {
      event.preventDefault();
      this.save();
    });
    this.$('config-file').addEventListener('change', () => this.readFile());
    this.$('history-refresh').addEventListener('click', () => this.loadHistory());
    this.$('show-automatic').addEventListener('change', () => this.load());
  }

  async load() {
    const state = this.$('configurations-state');
    try {
      const doc = await api('/api/configurations');
      state.textContent = t('history store {0}: {1} saved', doc.store, doc.configurations.length);
      state.className = '';
      this.showSaved(doc.configurations);
      await this.loadHistory();
    } catch (e) {
      state.textContent = e.message;
      state.className = 'error';
    }
  }

  showSaved(entries) {
    const table = this.$('saved');
    table.replaceChildren(headerOf('#', 'time', 'name', 'device', 'tag', 'actions'));
    // The snapshots taken by themselves (on connecting, around a compare or
    // download) only when asked for: the list is the user's own.
    const all = this.$('show-automatic').checked;
    for (const e of [...entries].reverse().filter((c) => all || !c.automatic)) {
      const row = el('tr', { className: e.automatic ? 'automatic' : '' });
      row.dataset.id = e.id;
      const actions = el('td', {},
        this.button(t('Compare with device'), 'compare', () => this.compare({ source: `@${e.id}` }, t('snapshot {0}', e.id))),
        this.button(t('Download to device'), 'download', () => this.plan({ source: `@${e.id}` }, t('snapshot {0}', e.id))),
        this.button(t('Save as file'), 'file', () => this.saveFile(e)));
      row.append(cell(e.id), cell(e.time), cell(e.name), cell(`0x${e.device.device_id.toString(16).toUpperCase()}`), cell(e.device.tag), actions);
      table.append(row);
    }
  }

  button(text, action, onClick) {
    const b = el('button', { textContent: text });
    b.dataset.action = action;
    b.addEventListener('click', async () => {
      b.disabled = true;
      try { await onClick(); } catch (e) { this.show(el('p', { className: 'error', textContent: e.message })); }
      b.disabled = false;
    });
    return b;
  }

  show(...nodes) { this.$('config-result').replaceChildren(...nodes); }

  async save() {
    const name = this.$('save-name').value.trim();
    try {
      const doc = await api('/api/configurations/save', name ? { name } : {});
      this.show(el('p', { className: 'ok', textContent: t('saved {0} values as snapshot {1}', doc.values, doc.id) }));
      await this.load();
    } catch (e) {
      this.show(el('p', { className: 'error', textContent: e.message }));
    }
  }

  async saveFile(entry) {
    const doc = await api(`/api/configurations/document?id=${entry.id}`);
    const link = el('a', { download: `configuration-${entry.device.tag || entry.device.device_id}-${entry.id}.json` });
    link.href = URL.createObjectURL(new Blob([`${JSON.stringify(doc, null, 2)}\n`], { type: 'application/json' }));
    link.click();
  }

  // A configuration file chosen on this computer: compared or put back as it is.
  async readFile() {
    const file = this.$('config-file').files[0];
    if (!file) return;
    let document;
    try {
      document = JSON.parse(await file.text());
    } catch (e) {
      this.show(el('p', { className: 'error', textContent: t('{0} is not JSON: {1}', file.name, e.message) }));
      return;
    }
    this.show(el('p', {}, `${file.name}: `,
      this.button(t('Compare with device'), 'compare', () => this.compare({ document }, file.name)),
      this.button(t('Download to device'), 'download', () => this.plan({ document }, file.name))));
  }

  async compare(source, what) {
    this.show(el('p', { textContent: t('reading the device to compare with {0}...', what) }));
    const doc = await api('/api/configurations/compare', { ...source, lang: this.state.language });
    if (doc.equal) {
      this.show(el('p', { className: 'ok', textContent: t('the device equals {0}', what) }));
      return;
    }
    const table = el('table', { className: 'results', id: 'differences' }, header(t('menu'), t('value'), what, t('device'), ''));
    for (const d of doc.differences) {
      const row = el('tr', { title: d.name }, cell(d.group || t('(in no menu)')), cell(d.label || d.name), cell(shown(d.a)), cell(shown(d.b)),
        cell(d.kind === 'value' ? '' : t(kDifference[d.kind] ?? d.kind, what)));
      row.dataset.name = d.name;
      table.append(row);
    }
    this.show(el('p', { textContent: t('{0} values differ between {1} and the device', doc.differences.length, what) }), table);
    this.loadHistory();
  }

  // The checked plan first; nothing is sent until the user confirms it.
  async plan(source, what) {
    const clone = el('input', { type: 'checkbox', id: 'download-clone', checked: Boolean(source.clone) });
    clone.addEventListener('change', () => this.plan({ ...source, clone: clone.checked }, what)
      .catch((e) => this.show(el('p', { className: 'error', textContent: e.message }))));
    const doc = await api('/api/configurations/download', { ...source, lang: this.state.language }).catch((e) => {
      if (e.doc && e.doc.plan) return e.doc;
      throw e;
    });
    const table = el('table', { className: 'results', id: 'plan' }, header(t('value'), t('device now'), what, ''));
    for (const w of doc.plan.writes) {
      const row = el('tr', { title: `${w.variable}, command ${w.command}` }, cell(w.label || w.variable), cell(withUnit(w.from_text, w.unit)), cell(withUnit(w.to_text, w.unit)),
        el('td', { className: w.problem ? 'error' : '', textContent: w.problem || '' }));
      row.dataset.name = w.variable;
      table.append(row);
    }
    const left = doc.plan.left_out.length ? el('p', { className: 'marks', textContent: t('left out: {0}', doc.plan.left_out.map((l) => `${l.label || l.variable} (${l.why})`).join(', ')) }) : '';
    // What a hand edit broke refuses the whole file: each value with why.
    const refused = doc.plan.refused && doc.plan.refused.length ? el('p', { className: 'error', id: 'plan-refused', textContent: t('refused: {0}', doc.plan.refused.map((r) => `${r.label || r.variable} (${r.why})`).join(', ')) }) : '';
    if (!doc.checked) {
      this.show(el('p', { className: 'error', textContent: doc.error }), refused, table, left);
      return;
    }
    if (doc.plan.writes.length === 0) {
      this.show(el('p', { className: 'ok', textContent: t('the device holds {0} already: nothing to write', what) }), left);
      return;
    }
    const confirm = this.button(t('Write {0} values', doc.plan.writes.length), 'confirm', () => this.download({ ...source, confirm: true }, what));
    const cancel = this.button(t('Cancel'), 'cancel', () => this.show(el('p', { textContent: t('download cancelled: nothing was written') })));
    this.show(el('p', { textContent: t('download {1}: {0} writes, in this order', doc.plan.writes.length, what) }), table, left,
      el('p', {}, el('label', {}, clone, ` ${t('clone (leave out what identifies one device)')}`), ' ', confirm, ' ', cancel));
  }

  async download(request, what) {
    this.show(el('p', { textContent: t('writing {0}...', what) }));
    const doc = await api('/api/configurations/download', { ...request, lang: this.state.language });
    const table = el('table', { className: 'results', id: 'download-results' }, headerOf('value', 'status', 'response code', 'device now'));
    for (const w of doc.writes) {
      const row = el('tr', { title: w.variable }, cell(w.label || w.variable), cell(w.status), cell(`${w.response_code ?? ''} ${w.response_text ?? ''}`.trim()), cell(withUnit(w.device_text, w.unit)));
      row.dataset.name = w.variable;
      row.dataset.status = w.status;
      table.append(row);
    }
    const summary = t('{0} of {1} writes acknowledged; ', doc.acknowledged, doc.wanted) +
      (doc.equal ? t('the device now equals the configuration') : t('the device still differs in {0}', doc.remaining.map((r) => r.label || r.name).join(', ')));
    this.show(el('p', { className: doc.equal ? 'ok' : 'error', textContent: summary }), table);
    this.loadHistory();
  }

  async loadHistory() {
    const table = this.$('history');
    try {
      const doc = await api('/api/history');
      table.replaceChildren(headerOf('#', 'time', 'user', 'kind', 'device', 'summary', 'outcome'));
      for (const e of [...doc.entries].reverse()) {
        const row = el('tr', {}, cell(e.id), cell(e.time), cell(e.user), cell(e.kind),
          cell(`0x${e.device.device_id.toString(16).toUpperCase()}`), cell(`${e.parent ? '\u21b3 ' : ''}${e.summary}`), cell(e.outcome));
        row.dataset.kind = e.kind;
        table.append(row);
      }
    } catch (e) {
      table.replaceChildren(el('tr', {}, el('td', { className: 'error', textContent: e.message })));
    }
  }
}
