// A live trend of the primary variable, loop current and percent of range.
import { api } from './api.js';
import { t } from './i18n.js';

const kKeepSeconds = 300;
const kSeries = [
  { key: 'pv', colour: '#1f6fb2' },
  { key: 'loop_current', colour: '#c2410c', unit: 'mA' },
  { key: 'percent_range', colour: '#15803d', unit: '%' },
];

export class TrendView {
  constructor(canvas) {
    this.canvas = canvas;
    this.samples = [];
    this.timer = null;
    this.unit = '';
  }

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
      const s = await api('/api/trend');
      if (run !== this.run) return;
      this.unit = s.pv_unit;
      this.samples.push(s);
      const oldest = s.time - kKeepSeconds;
      while (this.samples.length && this.samples[0].time < oldest) this.samples.shift();
      this.draw();
      this.canvas.dataset.samples = String(this.samples.length);
    } catch (e) {
      // a refused poll (a method running) leaves a gap
    }
  }

  draw() {
    const c = this.canvas.getContext('2d');
    const { width, height } = this.canvas;
    const left = 60;
    const bottom = height - 30;
    c.clearRect(0, 0, width, height);
    c.fillStyle = '#333';
    c.font = '12px sans-serif';
    c.fillText(t('seconds ago'), width / 2, height - 8);
    if (this.samples.length === 0) return;
    const now = this.samples[this.samples.length - 1].time;
    kSeries.forEach((series, i) => {
      const values = this.samples.map((s) => s[series.key]);
      const lo = Math.min(...values);
      const hi = Math.max(...values);
      const span = hi - lo || 1;
      c.strokeStyle = series.colour;
      c.fillStyle = series.colour;
      c.fillText(`${series.key} [${series.unit || this.unit}] ${lo.toPrecision(4)} .. ${hi.toPrecision(4)}`, left + 10 + i * 260, 14);
      c.beginPath();
      this.samples.forEach((s, j) => {
        const x = left + ((kKeepSeconds - (now - s.time)) / kKeepSeconds) * (width - left - 10);
        const y = bottom - ((s[series.key] - lo) / span) * (bottom - 30);
        if (j === 0) c.moveTo(x, y); else c.lineTo(x, y);
      });
      c.stroke();
    });
    c.strokeStyle = '#999';
    c.strokeRect(left, 20, width - left - 10, bottom - 20);
    c.fillStyle = '#333';
    for (let t = 0; t <= kKeepSeconds; t += 60) {
      c.fillText(String(kKeepSeconds - t), left + (t / kKeepSeconds) * (width - left - 10) - 8, bottom + 14);
    }
  }

  exportCsv() {
    const lines = [`time,pv [${this.unit}],loop_current [mA],percent_range [%]`];
    for (const s of this.samples) lines.push([new Date(s.time * 1000).toISOString(), s.pv, s.loop_current, s.percent_range].join(','));
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([`${lines.join('\n')}\n`], { type: 'text/csv' }));
    link.download = 'trend.csv';
    link.click();
  }
}
