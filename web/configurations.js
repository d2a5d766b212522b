// Saved configurations: save the device's, compare one with the device, put
// one back (a checked plan first, sent when confirmed), and the history.
import { api } from './api.js';
import { el } from './dom.js';

const cell = (text) => el('td', { textContent: text ?? '' });
const header = (...names) => el('tr', {}, ...names.map((n) => el('th', { textContent: n })));
const withUnit = (text, unit) => (unit && text !== '' ? `${text} ${unit}` : text);
const shown = (v) => (v ? `${v.text === '' ? '(no value)' : v.text}${v.unit ? ` ${v.unit}` : ''}${v.valid === false ? ' (invalid)' : ''}` : '(absent)');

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
  }

  async load() {
    const state = this.$('configurations-state');
    try {
      const doc = await api('/api/configurations');
      state.textContent = `history store ${doc.store}: ${doc.configurations.length} saved`;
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
    table.replaceChildren(header('#', 'time', 'name', 'device', 'tag', ''));
    for (const e of [...entries].reverse()) {
      const row = el('tr');
      row.dataset.id = e.id;
      const actions = el('td', {},
        this.button('Compare with device', 'compare', () => this.compare({ source: `@${e.id}` }, `snapshot ${e.id}`)),
        this.button('Download to device', 'download', () => this.plan({ source: `@${e.id}` }, `snapshot ${e.id}`)),
        this.button('Save as file', 'file', () => this.saveFile(e)));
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
      this.show(el('p', { className: 'ok', textContent: `saved ${doc.values} values as snapshot ${doc.id}` }));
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
      this.show(el('p', { className: 'error', textContent: `${file.name} is not JSON: ${e.message}` }));
      return;
    }
    this.show(el('p', {}, `${file.name}: `,
      this.button('Compare with device', 'compare', () => this.compare({ document }, file.name)),
      this.button('Download to device', 'download', () => this.plan({ document }, file.name))));
  }

  async compare(source, what) {
    this.show(el('p', { textContent: `reading the device to compare with ${what}...` }));
    const doc = await api('/api/configurations/compare', { ...source, lang: this.state.language });
    if (doc.equal) {
      this.show(el('p', { className: 'ok', textContent: `the device equals ${what}` }));
      return;
    }
    const table = el('table', { className: 'results', id: 'differences' }, header('menu', 'variable', what, 'device', ''));
    for (const d of doc.differences) {
      const row = el('tr', { title: d.name }, cell(d.group || '(in no menu)'), cell(d.label || d.name), cell(shown(d.a)), cell(shown(d.b)),
        cell(d.kind === 'value' ? '' : d.kind.replaceAll('_', ' ')));
      row.dataset.name = d.name;
      table.append(row);
    }
    this.show(el('p', { textContent: `${doc.differences.length} values differ between ${what} and the device` }), table);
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
    const table = el('table', { className: 'results', id: 'plan' }, header('value', 'device now', what, ''));
    for (const w of doc.plan.writes) {
      const row = el('tr', { title: `${w.variable}, command ${w.command}` }, cell(w.label || w.variable), cell(withUnit(w.from_text, w.unit)), cell(withUnit(w.to_text, w.unit)),
        el('td', { className: w.problem ? 'error' : '', textContent: w.problem || '' }));
      row.dataset.name = w.variable;
      table.append(row);
    }
    const left = doc.plan.left_out.length ? el('p', { className: 'marks', textContent: `left out: ${doc.plan.left_out.map((l) => `${l.label || l.variable} (${l.why})`).join(', ')}` }) : '';
    // What a hand edit broke refuses the whole file: each value with why.
    const refused = doc.plan.refused && doc.plan.refused.length ? el('p', { className: 'error', id: 'plan-refused', textContent: `refused: ${doc.plan.refused.map((r) => `${r.label || r.variable} (${r.why})`).join(', ')}` }) : '';
    if (!doc.checked) {
      this.show(el('p', { className: 'error', textContent: doc.error }), refused, table, left);
      return;
    }
    if (doc.plan.writes.length === 0) {
      this.show(el('p', { className: 'ok', textContent: `the device holds ${what} already: nothing to write` }), left);
      return;
    }
    const confirm = this.button(`Write ${doc.plan.writes.length} values`, 'confirm', () => this.download({ ...source, confirm: true }, what));
    const cancel = this.button('Cancel', 'cancel', () => this.show(el('p', { textContent: 'download cancelled: nothing was written' })));
    this.show(el('p', { textContent: `download ${what}: ${doc.plan.writes.length} writes, in this order` }), table, left,
      el('p', {}, el('label', {}, clone, ' clone (leave out what identifies one device)'), ' ', confirm, ' ', cancel));
  }

  async download(request, what) {
    this.show(el('p', { textContent: `writing ${what}...` }));
    const doc = await api('/api/configurations/download', { ...request, lang: this.state.language });
    const table = el('table', { className: 'results', id: 'download-results' }, header('value', 'status', 'response code', 'device now'));
    for (const w of doc.writes) {
      const row = el('tr', { title: w.variable }, cell(w.label || w.variable), cell(w.status), cell(`${w.response_code ?? ''} ${w.response_text ?? ''}`.trim()), cell(withUnit(w.device_text, w.unit)));
      row.dataset.name = w.variable;
      row.dataset.status = w.status;
      table.append(row);
    }
    const summary = `${doc.acknowledged} of ${doc.wanted} writes acknowledged; ` +
      (doc.equal ? 'the device now equals the configuration' : `the device still differs in ${doc.remaining.map((r) => r.label || r.name).join(', ')}`);
    this.show(el('p', { className: doc.equal ? 'ok' : 'error', textContent: summary }), table);
    this.loadHistory();
  }

  async loadHistory() {
    const table = this.$('history');
    try {
      const doc = await api('/api/history');
      table.replaceChildren(header('#', 'time', 'user', 'kind', 'device', 'summary', 'outcome'));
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
