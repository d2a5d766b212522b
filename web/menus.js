// The menu tree with values, refresh per menu, and edits collected for Apply.
import { api } from './api.js';
import { el } from './dom.js';
import { t } from './i18n.js';

// A value the checks refused, as a person reads it: the variable's label, the
// value and the limit with their unit; other refusals in the check's words.
export function refusal(r) {
  const unit = r.unit ? ` ${r.unit}` : '';
  if (r.problem === 'above_max') return t('{0}: {1} is above the upper limit {2}', r.label, `${r.value}${unit}`, `${r.max}${unit}`);
  if (r.problem === 'below_min') return t('{0}: {1} is below the lower limit {2}', r.label, `${r.value}${unit}`, `${r.min}${unit}`);
  return `${r.label}: ${r.error}`;
}

export class MenuView {
  constructor(root, state, runMethod) {
    this.root = root;
    this.state = state;
    this.runMethod = runMethod;
    // variable -> { value: the text Apply sends, shown: how the row shows it }
    this.pending = new Map();
    this.opened = new Set(); // menus the user opened, kept open when values change
    this.refreshed = new Map(); // menu -> what its last refresh read, shown again after a reload
    this.labels = new Map(); // variable -> its label, as the tree shows it
  }

  async load() {
    const tree = await api(`/api/menu?lang=${this.state.language}`);
    const { methods } = await api(`/api/methods?lang=${this.state.language}`);
    this.state.methodLabels = new Map(methods.map((m) => [m.name, m.label]));
    const list = el('details', { className: 'methods', open: this.opened.has('#methods') });
    list.id = 'methods';
    list.addEventListener('toggle', () => {
      if (list.open) this.opened.add('#methods'); else this.opened.delete('#methods');
    });
    list.append(el('summary', {}, el('span', { className: 'label', textContent: t('All methods') })),
      ...methods.map((m) => this.method(m)));
    this.root.replaceChildren(this.menu(tree, true), list);
    const when = tree.last_exchange ? new Date(tree.last_exchange * 1000).toLocaleTimeString(this.state.language === 'kt' ? 'en' : this.state.language) : t('never');
    const last = document.getElementById('last-read');
    last.textContent = t('last exchange {0}', `${when}${tree.last_failed ? t(' (failed)') : ''}`);
    last.className = tree.last_failed ? 'failed' : 'ok';
  }

  menu(doc, root) {
    const details = el('details', { open: root || this.opened.has(doc.name) });
    details.dataset.menu = doc.name;
    details.addEventListener('toggle', () => {
      if (details.open) this.opened.add(doc.name); else this.opened.delete(doc.name);
    });
    const refresh = el('button', { textContent: '\u21bb', title: t('read {0} again', doc.label), className: 'refresh' });
    refresh.setAttribute('aria-label', t('read {0} again', doc.label));
    const outcome = el('span', { className: 'refresh-result' });
    this.showRefreshed(outcome, this.refreshed.get(doc.name));
    refresh.addEventListener('click', async (event) => {
      event.preventDefault();
      outcome.className = 'refresh-result';
      outcome.textContent = t('reading...');
      try {
        const result = await api('/api/refresh', { menu: doc.name });
        this.refreshed.set(doc.name, result);
        this.showRefreshed(outcome, result);
      } catch (e) {
        this.refreshed.set(doc.name, { error: e.message });
        this.showRefreshed(outcome, { error: e.message });
      }
    });
    // The refresh button sits first in the opened menu, not in its summary:
    // a control inside the control that opens the menu reaches no one.
    details.append(el('summary', {}, el('span', { className: 'label', textContent: doc.label })),
      el('div', { className: 'menu-tools' }, refresh, outcome));
    for (const entry of doc.entries || []) {
      if (entry.kind === 'menu') details.append(this.menu(entry, false));
      else if (entry.kind === 'variable') details.append(this.variable(entry));
      else if (entry.kind === 'method') details.append(this.method(entry));
    }
    return details;
  }

  // What a refresh read: counts, the variables that failed, and those no
  // command of the description reads (not failures: nothing could be asked).
  showRefreshed(span, result) {
    if (!result) return;
    span.dataset.state = result.error ? 'error' : result.failed.length ? 'failed' : 'ok';
    if (result.error) {
      span.className = 'refresh-result error';
      span.textContent = result.error;
      return;
    }
    const named = (names) => names.map((n) => this.labels.get(n) || n).join(', ');
    const parts = [t('{0} read', result.read)];
    if (result.failed.length) parts.push(t('{0} failed: {1}', result.failed.length, named(result.failed)));
    if (result.not_readable.length) parts.push(t('not readable from this device: {0}', named(result.not_readable)));
    span.className = `refresh-result ${result.failed.length ? 'failed' : 'ok'}`;
    span.textContent = parts.join('; ');
  }

  variable(entry) {
    const row = el('div', { className: 'variable' });
    row.dataset.name = entry.name;
    this.labels.set(entry.name, entry.label);
    const marks = [];
    if (entry.read_only) marks.push(t('read-only'));
    if (!entry.valid) marks.push(t('invalid'));
    if (entry.readable === false) {
      marks.push(t('not readable from this device'));
      row.dataset.readable = 'no';
    }
    const value = el('span', { className: 'value', textContent: entry.value === '' ? t('(no value)') : entry.value ?? '' });
    row.append(
      el('span', { className: 'label', textContent: entry.label, title: entry.name }),
      value,
      el('span', { className: 'unit', textContent: entry.unit || '' }),
      el('span', { className: `marks${entry.readable === false ? ' unreadable' : ''}`, textContent: marks.map((m) => `[${m}]`).join(' ') }),
    );
    if (!entry.read_only && entry.valid && entry.display_value) {
      const edit = el('button', { className: 'edit', textContent: t('Edit') });
      edit.setAttribute('aria-label', t('Edit {0}', entry.label));
      edit.addEventListener('click', () => this.edit(row, entry.name));
      row.append(edit);
    }
    // A value waiting for Apply stays shown over what the device holds: it is what Apply sends.
    row.dataset.device = value.textContent;
    const waiting = this.pending.get(entry.name);
    if (waiting) this.markPending(row, entry.name, waiting);
    return row;
  }

  markPending(row, name, waiting) {
    const device = row.dataset.device;
    row.classList.add('pending');
    const value = row.querySelector('.value');
    value.textContent = t('{0} (not sent)', waiting.shown);
    value.title = t('sent by Apply: {0}; the device holds {1}', waiting.value, device);
    row.querySelector('button.discard')?.remove();
    const discard = el('button', { className: 'discard', textContent: t('Discard'), title: t('drop this value: nothing is sent for it') });
    discard.addEventListener('click', () => {
      this.pending.delete(name);
      row.classList.remove('pending');
      value.textContent = device;
      value.title = '';
      discard.remove();
      this.showPending();
    });
    row.append(discard);
  }

  method(entry) {
    const button = el('button', { className: 'method', textContent: entry.label, disabled: !entry.valid });
    button.dataset.method = entry.name;
    const titles = [];
    if (entry.label_from_name) {
      button.classList.add('named');
      titles.push(t('the description gives no label: named after {0}', entry.name));
    }
    else titles.push(entry.name);
    if (!entry.valid) titles.push(t('not available now'));
    button.title = titles.join('; ');
    button.addEventListener('click', () => this.runMethod(entry.name, entry.label));
    return el('div', { className: 'method-row' }, button, entry.valid ? '' : el('span', { className: 'marks', textContent: `[${t('not available')}]` }));
  }

  // The control a variable's type asks for, its limits shown, checked by the host.
  async edit(row, name) {
    const info = await api(`/api/variable?name=${encodeURIComponent(name)}&lang=${this.state.language}`);
    const form = el('form', { className: 'editor' });
    const error = el('span', { className: 'error' });
    let control;
    let read;
    let shown = () => read();
    const current = info.value.value;
    if (info.type_kind === 4 && info.entries) {
      control = el('select', { name });
      for (const e of info.entries) control.append(el('option', { value: String(e.value), textContent: e.text, selected: e.value === current }));
      read = () => control.value;
      shown = () => control.selectedOptions[0]?.textContent ?? control.value;
    } else if (info.type_kind === 5 && info.entries) {
      control = el('span');
      const boxes = info.entries.map((e) => {
        const box = el('input', { type: 'checkbox', checked: (current & e.value) !== 0 });
        box.dataset.bit = e.value;
        control.append(el('label', {}, box, e.text));
        return box;
      });
      read = () => String(boxes.reduce((sum, b) => sum + (b.checked ? Number(b.dataset.bit) : 0), 0));
      shown = () => boxes.filter((b) => b.checked).map((b) => b.parentElement.textContent).join(', ') || t('(none)');
    } else {
      control = el('input', { name, value: current ?? '', size: 16 });
      read = () => control.value;
    }
    const limits = [];
    const unit = info.unit ? ` ${info.unit}` : '';
    // An integer field holds what its bytes hold where the description sets no limit.
    const bits = (info.type_kind === 2 || info.type_kind === 3) && info.size ? 8 * info.size : 0;
    const fieldMin = bits ? (info.type_kind === 2 ? -(2 ** (bits - 1)) : 0) : undefined;
    const fieldMax = bits ? (info.type_kind === 2 ? 2 ** (bits - 1) - 1 : 2 ** bits - 1) : undefined;
    const min = info.min ?? fieldMin;
    const max = info.max ?? fieldMax;
    if (min !== undefined || max !== undefined) limits.push(`${min ?? ''} .. ${max ?? ''}${unit}`);
    // A packed-ASCII field's size counts characters; the host checks the
    // length and the characters, so the field does not cut what was typed.
    if (info.type_kind === 8 && info.size) limits.push(t('up to {0} characters: A-Z, 0-9, space and signs (packed ASCII)', info.size));
    form.append(control, el('span', { className: 'limits', textContent: limits.join(', ') }),
      el('button', { type: 'submit', textContent: t('Set') }), error);
    control.setAttribute('aria-label', t('New value of {0}', info.label));
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      const value = read();
      try {
        await api('/api/check', { variable: name, value, lang: this.state.language });
        error.textContent = '';
        const waiting = { value, shown: shown() };
        this.pending.set(name, waiting);
        this.markPending(row, name, waiting);
        form.remove();
        this.showPending();
        row.querySelector('button.edit')?.focus(); // the keyboard stays on the row
      } catch (e) {
        error.textContent = e.doc && e.doc.variable ? refusal(e.doc) : e.message;
        error.title = e.message; // the check's own words, with the internal name
      }
    });
    row.querySelector('.editor')?.remove();
    row.append(form);
    control.focus();
  }

  showPending() {
    document.getElementById('apply').disabled = this.pending.size === 0;
    document.getElementById('pending').textContent = this.pending.size ? t('{0} to send', this.pending.size) : '';
  }

  async apply(results) {
    const writes = [...this.pending].map(([variable, { value }]) => ({ variable, value }));
    results.replaceChildren();
    try {
      const request = { writes, lang: this.state.language };
      const reason = document.getElementById('reason').value.trim();
      if (reason) request.reason = reason;
      const doc = await api('/api/apply', request);
      const table = el('table', { className: 'results' },
        el('tr', {}, el('th', { textContent: t('value') }), el('th', { textContent: t('now') }),
          el('th', { textContent: t('response') })));
      for (const w of doc.writes) {
        const tr = el('tr', { className: w.ok ? 'ok' : 'failed', title: `${w.variable}, command ${w.command}` },
          el('td', { textContent: w.label || w.variable }),
          el('td', { textContent: `${w.value.text}${w.value.unit ? ` ${w.value.unit}` : ''}` }),
          el('td', { textContent: w.answered ? `${w.response_code} ${w.response_text}` : t('no answer') }));
        tr.dataset.variable = w.variable;
        table.append(tr);
      }
      results.append(table);
      // What was sent is no longer waiting; the table says how each went.
      for (const w of doc.writes) this.pending.delete(w.variable);
    } catch (e) {
      // Refused before sending: the values stay waiting, to be corrected.
      const lines = (e.doc && e.doc.refused) ? e.doc.refused.map(refusal) : [];
      results.append(el('p', { className: 'error', textContent: [lines.length ? t('nothing was sent') : e.message, ...lines].join('; ') }));
    }
    this.showPending();
    await this.load();
  }
}
