// A method's dialogs, one at a time; the method runs in the host. Everything
// the run said and every answer given stay in its transcript: above the
// dialog while it runs, on the page after it ended.
import { el } from './dom.js';
import { t } from './i18n.js';

export class MethodDialog {
  constructor(socket, state, notice) {
    this.socket = socket;
    this.state = state;
    this.notice = notice;
    this.dialog = document.getElementById('method-dialog');
    this.body = document.getElementById('dialog-body');
    this.ok = document.getElementById('dialog-ok');
    this.transcript = document.getElementById('method-transcript');
    this.log = document.getElementById('method-log');
    this.current = null; // the dialog on screen, until it is answered or passed
    this.countdown = null;
    document.getElementById('dialog-abort').addEventListener('click', () => {
      this.pass(t('Abort'));
      this.socket.send({ type: 'abort' });
    });
    this.ok.addEventListener('click', () => this.answer());
    this.dialog.addEventListener('cancel', (event) => event.preventDefault());
  }

  start(method, label) {
    this.notice('');
    this.method = method;
    this.label = label || method;
    const title = document.getElementById('method-title');
    title.textContent = this.label;
    title.title = method; // the internal name, on hover
    document.getElementById('dialog-prompt').textContent = t('starting...');
    document.getElementById('dialog-error').textContent = '';
    this.body.replaceChildren();
    this.transcript.replaceChildren();
    this.transcript.dataset.method = method;
    delete this.transcript.dataset.ended;
    document.getElementById('dialog-transcript').append(this.transcript);
    this.log.hidden = true;
    this.ok.hidden = true;
    if (!this.dialog.open) this.dialog.showModal();
    const run = { type: 'run', method, lang: this.state.language };
    const reason = document.getElementById('reason').value.trim();
    if (reason) run.reason = reason;
    this.socket.send(run);
  }

  handle(message) {
    if (message.type === 'dialog') this.show(message);
    else if (message.type === 'show') {
      this.pass('');
      this.line('shown', message.message);
    } else if (message.type === 'method_ended') this.ended(message);
    else if (message.type === 'error') {
      if (!this.dialog.open) {
        this.notice(message.message);
      } else if (this.transcript.childElementCount === 0 && !this.current) {
        this.ended({ method: this.method, error: message.message }); // the run never started
      } else {
        this.line('error', message.message);
      }
    }
  }

  // One line of the transcript, kept in view.
  line(kind, text, answer) {
    const item = el('li', { className: kind }, el('span', { className: 'text', textContent: text }));
    item.dataset.kind = kind;
    if (answer) item.append(el('span', { className: 'answer', textContent: answer }));
    this.transcript.append(item);
    item.scrollIntoView({ block: 'nearest' });
    return item;
  }

  // The dialog on screen goes into the transcript with what became of it.
  pass(answer) {
    const d = this.current;
    if (!d) return;
    this.current = null;
    clearInterval(this.countdown);
    const prompt = d.error ? `${d.prompt} (${d.error})` : d.prompt;
    this.line(`dialog ${d.kind}`, prompt, answer);
  }

  show(d) {
    this.pass('');
    this.current = d;
    this.dialog.dataset.kind = d.kind;
    document.getElementById('dialog-prompt').textContent = d.prompt;
    document.getElementById('dialog-error').textContent = d.error || '';
    this.body.replaceChildren();
    this.ok.hidden = false;
    if (d.kind === 'select') {
      d.options.forEach((option, i) => {
        const radio = el('input', { type: 'radio', name: 'choice', value: String(i), checked: i === 0 });
        this.body.append(el('label', { className: 'choice' }, radio, option));
      });
    } else if (d.kind === 'enter') {
      const unit = d.unit ? ` ${d.unit}` : '';
      const limits = d.min !== undefined || d.max !== undefined ? t(', allowed {0} .. {1}', d.min ?? '', `${d.max ?? ''}${unit}`) : '';
      const input = el('input', { id: 'dialog-value', size: 12 });
      input.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') {
          event.preventDefault();
          this.answer();
        }
      });
      input.setAttribute('aria-label', `${t('Value')}: ${d.label || d.variable}`);
      this.body.append(el('div', { className: 'now', title: d.variable, textContent: `${t('{0}: now {1}', d.label || d.variable, `${d.current}${unit}`)}${limits}` }),
        input, el('span', { textContent: ` ${d.unit || ''}` }));
    } else if (d.kind === 'delay') {
      this.ok.hidden = true;
      let left = d.seconds;
      const line = el('div', { className: 'countdown', textContent: `${left} s` });
      this.body.append(line);
      this.countdown = setInterval(() => {
        left = Math.max(0, left - 1);
        line.textContent = `${left} s`;
      }, 1000);
    }
    if (!this.dialog.open) this.dialog.showModal();
    // The keyboard starts where the dialog wants an answer: the value, the
    // chosen option, or OK; a countdown leaves only Abort.
    const focus = this.body.querySelector('#dialog-value, input[name=choice]:checked') || (this.ok.hidden ? null : this.ok);
    (focus || document.getElementById('dialog-abort')).focus();
  }

  answer() {
    const d = this.current;
    if (!d) return;
    const reply = { type: 'answer', id: d.id };
    let given = t('OK');
    if (d.kind === 'select') {
      const chosen = this.body.querySelector('input[name=choice]:checked');
      reply.choice = Number(chosen.value);
      given = d.options[reply.choice];
    } else if (d.kind === 'enter') {
      reply.value = document.getElementById('dialog-value').value.trim();
      given = `${reply.value} ${d.unit || ''}`.trim();
    } else {
      reply.ok = true;
    }
    this.pass(given);
    this.socket.send(reply);
  }

  ended(message) {
    this.pass('');
    clearInterval(this.countdown);
    if (this.dialog.open) this.dialog.close();
    const label = message.label || this.label || message.method;
    let text = t('{0} ended', label);
    if (message.error) text = t('{0} refused: {1}', label, message.error);
    else if (message.gave_up) text = t('{0} gave up: the output may still be fixed', label);
    else if (message.user_aborted) text = t('{0} aborted (its abort methods ran)', label);
    else if (message.device_failed) text = t('{0} ended on a device failure', label);
    this.line('ended', text);
    this.transcript.dataset.ended = 'yes';
    // The run's transcript stays on the page until the next run.
    document.getElementById('method-log-title').textContent = text;
    this.log.append(this.transcript);
    this.log.hidden = false;
    this.log.open = true;
    this.notice(text);
  }
}
