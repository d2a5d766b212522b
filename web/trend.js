// A live trend of the primary variable, loop current and percent of range:
// one band per series, each with its own auto-scaled y-axis (unit and
// gridlines), a shared time axis, and a legend with the component's labels.
// It samples from when its view first opens until paused; while the device
// is busy (a method runs) it says why and leaves a gap. Exported as CSV (with
// labels and units) and PNG.
import { api } from './api.js';
import { t } from './i18n.js';

const kKeepSeconds = 300;
const kColours = { pv: '#1f6fb2', loop_current: '#c2410c', percent_range: '#15803d' };
const kKeys = ['pv', 'loop_current', 'percent_range'];

// Round numbers for an axis from `lo` to `hi`: about `count` steps of 1, 2 or
// 5 times a power of ten. A constant signal gets a band around its value, so
// that its line runs through the middle, not along the frame.
export function niceAxis(lo, hi, count = 4) {
  if (!(hi > lo)) {
    const pad = lo === 0 ? 1 : Math.abs(lo) * 0.05;
    lo -= pad;
    hi += pad;
  }
  const raw = (hi - lo) / count;
  const power = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= raw);
  const first = Math.floor(lo / step) * step;
  const last = Math.ceil(hi / step) * step;
  const ticks = [];
  for (let v = first; v <= last + step / 2; v += step) ticks.push(Number(v.toPrecision(12)));
  return { lo: first, hi: last, step, ticks };
}

// Tick spacing on the time axis: a round number of seconds, about six ticks.
function timeStep(span) {
  return [1, 2, 5, 10, 15, 30, 60, 120, 300].find((s) => span / s <= 6) ?? 600;
}

const csvField = (text) => (/[",\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text);

export class TrendView {
  constructor(canvas, state, legend, status, busyText) {
    this.canvas = canvas;
    this.state = state;
    this.legend = legend; // the list naming each series, in its colour
    this.status = status; // why no samples come, when they do not
    this.busyText = busyText;
    this.samples = [];
    this.series = [];
    this.timer = null;
  }

  get running() { return this.timer !== null; }

  // Starts or pauses sampling; true when it runs. A sample asked for before
  // the pause is left out, so what is shown and exported stops with the pause.
  toggle(periodMs) {
    this.run = (this.run || 0) + 1;
    if (this.timer) {
      clearInterval(this.timer);
      this.timer = null;
      this.canvas.dataset.running = 'no';
      return false;
    }
    const run = this.run;
    this.timer = setInterval(() => this.poll(run), periodMs);
    this.canvas.dataset.running = 'yes';
    this.poll(run);
    return true;
  }

  async poll(run) {
    try {
      const s = await api(`/api/trend?lang=${this.state.language}`);
      if (run !== this.run) return;
      this.series = s.series;
      this.samples.push(s);
      const oldest = s.time - kKeepSeconds;
      while (this.samples.length && this.samples[0].time < oldest) this.samples.shift();
      this.status.textContent = '';
      delete this.status.dataset.state;
      this.draw();
      this.canvas.dataset.samples = String(this.samples.length);
    } catch (e) {
      if (run !== this.run) return;
      // No sample: a gap, and the reason said (a method running elsewhere).
      this.status.dataset.state = e.status === 409 ? 'busy' : 'error';
      this.status.textContent = e.status === 409
        ? t('no samples while the device is busy: {0}', this.busyText() || e.message)
        : t('no samples: {0}', e.message);
      const last = this.samples[this.samples.length - 1];
      if (last && !last.gap) this.samples.push({ time: last.time, gap: true });
    }
  }

  // The series' labels with their units, as the legend and the CSV give them.
  named(key) {
    const s = this.series.find((x) => x.key === key);
    return s ? `${s.label}${s.unit ? ` [${s.unit}]` : ''}` : key;
  }

  draw() {
    const c = this.canvas.getContext('2d');
    const { width, height } = this.canvas;
    const left = 80;
    const right = width - 16;
    const top = 8;
    const bottom = height - 36;
    const gap = 14;
    const band = (bottom - top - gap * (kKeys.length - 1)) / kKeys.length;
    c.fillStyle = '#fff';
    c.fillRect(0, 0, width, height);
    c.font = '12px sans-serif';
    const real = this.samples.filter((s) => !s.gap);
    if (real.length === 0) return;
    const now = this.samples[this.samples.length - 1].time;
    const span = Math.min(kKeepSeconds, Math.max(30, now - this.samples[0].time));
    const x = (time) => left + ((time - (now - span)) / span) * (right - left);
    const axes = [];
    kKeys.forEach((key, i) => {
      const y0 = top + i * (band + gap);
      const values = real.map((s) => s[key]);
      const axis = niceAxis(Math.min(...values), Math.max(...values));
      const y = (v) => y0 + band - ((v - axis.lo) / (axis.hi - axis.lo)) * band;
      const unit = this.series.find((s) => s.key === key)?.unit ?? '';
      // Gridlines and the y-axis' numbers, its unit at the top.
      c.strokeStyle = '#e1e4ea';
      c.fillStyle = '#4a5260';
      c.textAlign = 'right';
      c.textBaseline = 'middle';
      for (const v of axis.ticks) {
        c.beginPath();
        c.moveTo(left, Math.round(y(v)) + 0.5);
        c.lineTo(right, Math.round(y(v)) + 0.5);
        c.stroke();
        c.fillText(String(v), left - 6, y(v));
      }
      c.textAlign = 'left';
      c.textBaseline = 'top';
      c.fillStyle = kColours[key];
      c.fillText(this.named(key), left + 6, y0 + 2);
      // The unit along the axis, turned.
      c.save();
      c.translate(14, y0 + band / 2);
      c.rotate(-Math.PI / 2);
      c.textAlign = 'center';
      c.textBaseline = 'middle';
      c.fillText(unit, 0, 0);
      c.restore();
      c.strokeStyle = '#9aa1ad';
      c.strokeRect(left + 0.5, y0 + 0.5, right - left, band);
      // The line; a gap where no sample came.
      c.strokeStyle = kColours[key];
      c.lineWidth = 2;
      c.beginPath();
      let pen = false;
      for (const s of this.samples) {
        if (s.gap || s.time < now - span) { pen = false; continue; }
        if (pen) c.lineTo(x(s.time), y(s[key])); else c.moveTo(x(s.time), y(s[key]));
        pen = true;
      }
      c.stroke();
      c.lineWidth = 1;
      axes.push({ key, label: this.series.find((s) => s.key === key)?.label, unit, ticks: axis.ticks, top: y0, bottom: y0 + band });
    });
    // The time axis: clock times at round seconds.
    const step = timeStep(span);
    c.fillStyle = '#4a5260';
    c.textAlign = 'center';
    c.textBaseline = 'top';
    const times = [];
    const locale = this.state.language === 'kt' ? 'en' : this.state.language;
    for (let tick = Math.ceil((now - span) / step) * step; tick <= now; tick += step) {
      c.fillText(new Date(tick * 1000).toLocaleTimeString(locale), x(tick), bottom + 6);
      times.push(tick);
    }
    c.fillText(t('time'), (left + right) / 2, bottom + 20);
    // What is drawn, for a person's screen reader and for the tests.
    this.canvas.dataset.axes = JSON.stringify(axes);
    this.canvas.dataset.times = JSON.stringify(times);
    this.canvas.setAttribute('aria-label', kKeys.map((k) => {
      const last = real[real.length - 1][k];
      return `${this.named(k)}: ${last}`;
    }).join('; '));
    this.legend.replaceChildren(...kKeys.map((k) => {
      const li = document.createElement('li');
      li.dataset.key = k;
      li.style.borderColor = kColours[k];
      li.textContent = this.named(k);
      return li;
    }));
  }

  exportCsv() {
    const lines = [['time', ...kKeys.map((k) => this.named(k))].map(csvField).join(',')];
    for (const s of this.samples) {
      if (!s.gap) lines.push([new Date(s.time * 1000).toISOString(), s.pv, s.loop_current, s.percent_range].join(','));
    }
    this.download(new Blob([`${lines.join('\n')}\n`], { type: 'text/csv' }), 'trend.csv');
  }

  exportPng() {
    this.canvas.toBlob((blob) => this.download(blob, 'trend.png'), 'image/png');
  }

  download(blob, name) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.click();
  }
}
