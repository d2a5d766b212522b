// A method's dialogs, one at a time; the method runs in the host.
import { el } from './dom.js';

export class MethodDialog {
  constructor(socket, state, notice) {
    this.socket = socket;
    this.state = state;
    this.notice = notice;
    this.dialog = document.getElementById('method-dialog');
    this.body = document.getElementById('dialog-body');
    this.ok = document.getElementById('dialog-ok');
    this.current = null;
    this.countdown = null;
    document.getElementById('dialog-abort').addEventListener('click', () => this.socket.send({ type: 'abort' }));
    this.ok.addEventListener('click', () => this.answer());
    this.dialog.addEventListener('cancel', (event) => event.preventDefault());
  }

  start(method) {
    this.notice('');
    document.getElementById('method-title').textContent = method;
    document.getElementById('dialog-prompt').textContent = 'starting...';
    document.getElementById('dialog-error').textContent = '';
    this.body.replaceChildren();
    this.ok.hidden = true;
    if (!this.dialog.open) this.dialog.showModal();
    this.socket.send({ type: 'run', method, lang: this.state.language });
  }

  handle(message) {
    if (message.type === 'dialog') this.show(message);
    else if (message.type === 'show') this.body.append(el('p', { className: 'shown', textContent: message.message }));
    else if (message.type === 'method_ended') this.ended(message);
    else if (message.type === 'error') this.notice(message.message);
  }

  show(d) {
    clearInterval(this.countdown);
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
      const limits = d.min !== undefined || d.max !== undefined ? `allowed ${d.min ?? ''} .. ${d.max ?? ''}` : '';
      this.body.append(el('div', { textContent: `${d.variable} now ${d.current} ${limits}` }),
        el('input', { id: 'dialog-value', size: 12 }), el('span', { textContent: ` ${d.unit || ''}` }));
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
  }

  answer() {
    const d = this.current;
    if (!d) return;
    const reply = { type: 'answer', id: d.id };
    if (d.kind === 'select') reply.choice = Number(this.body.querySelector('input[name=choice]:checked').value);
    else if (d.kind === 'enter') reply.value = document.getElementById('dialog-value').value.trim();
    else reply.ok = true;
    this.current = null;
    this.socket.send(reply);
  }

  ended(message) {
    clearInterval(this.countdown);
    this.current = null;
    if (this.dialog.open) this.dialog.close();
    let how = 'ended';
    if (message.error) how = `refused: ${message.error}`;
    else if (message.gave_up) how = 'gave up: the output may still be fixed';
    else if (message.user_aborted) how = 'aborted (its abort methods ran)';
    else if (message.device_failed) how = 'ended on a device failure';
    this.notice(`${message.method} ${how}`);
  }
}
