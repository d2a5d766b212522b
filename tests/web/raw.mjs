// Raw HTTP and WebSocket exchanges for the security tests: what a browser
// would never send (bad framing, forged headers, oversized parts).
import net from 'node:net';
import { randomBytes } from 'node:crypto';

// Sends `text` as is and resolves with everything read until the server
// closes or `settleMs` passes after the first reply bytes.
export function exchange(port, text, { timeoutMs = 10000, keepOpen = false } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let data = Buffer.alloc(0);
    const timer = setTimeout(() => { socket.destroy(); reject(new Error(`no reply in ${timeoutMs} ms`)); }, timeoutMs);
    socket.on('data', (d) => {
      data = Buffer.concat([data, d]);
      const s = data.toString('latin1');
      const head = s.indexOf('\r\n\r\n');
      if (head < 0) return;
      const length = Number((s.match(/content-length: (\d+)/i) || [0, 0])[1]);
      if (data.length >= head + 4 + length) {
        clearTimeout(timer);
        if (keepOpen) resolve({ text: s, socket, rest: data.subarray(head + 4 + length) });
        else { socket.destroy(); resolve({ text: s }); }
      }
    });
    socket.on('error', (e) => { clearTimeout(timer); reject(e); });
    socket.on('close', () => { clearTimeout(timer); resolve({ text: data.toString('latin1') }); });
    socket.write(text);
  });
}

export function statusOf(reply) {
  return Number((reply.text.match(/^HTTP\/1\.1 (\d+)/) || [0, 0])[1]);
}

export function upgradeRequest(port, { origin, token, path = '/api/socket' } = {}) {
  return `GET ${path}${token ? `?token=${token}` : ''} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\n` +
    `Connection: Upgrade\r\nSec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n` +
    `${origin ? `Origin: ${origin}\r\n` : ''}\r\n`;
}

// A masked client text frame.
export function frame(payload) {
  const body = Buffer.from(payload);
  const mask = randomBytes(4);
  let header;
  if (body.length < 126) header = Buffer.from([0x81, 0x80 | body.length]);
  else if (body.length < 65536) { header = Buffer.alloc(4); header[0] = 0x81; header[1] = 0x80 | 126; header.writeUInt16BE(body.length, 2); }
  else { header = Buffer.alloc(10); header[0] = 0x81; header[1] = 0x80 | 127; header.writeBigUInt64BE(BigInt(body.length), 2); }
  const masked = Buffer.from(body.map((b, i) => b ^ mask[i % 4]));
  return Buffer.concat([header, mask, masked]);
}

// Reads server frames from an upgraded socket until `want` returns a value
// for one (text frames given as text, a close frame as { close: code }).
export function readFrames(socket, rest, want, timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    let data = rest;
    const timer = setTimeout(() => reject(new Error('no such frame in time')), timeoutMs);
    const parse = () => {
      while (data.length >= 2) {
        let length = data[1] & 0x7f;
        let offset = 2;
        if (length === 126) { if (data.length < 4) return; length = data.readUInt16BE(2); offset = 4; }
        if (data.length < offset + length) return;
        const opcode = data[0] & 0x0f;
        const payload = data.subarray(offset, offset + length);
        data = data.subarray(offset + length);
        const event = opcode === 8 ? { close: payload.length >= 2 ? payload.readUInt16BE(0) : 0 } : payload.toString();
        const got = want(event);
        if (got !== undefined) { clearTimeout(timer); resolve(got); return; }
      }
    };
    socket.on('data', (d) => { data = Buffer.concat([data, d]); parse(); });
    socket.on('close', () => { clearTimeout(timer); resolve({ closed: true }); });
    parse();
  });
}

// A page's socket spoken by hand: messages are kept in arrival order and
// `next` takes the first one not taken yet that `want` accepts.
export class SocketClient {
  static async open(port, options = {}) {
    const { socket, rest, text } = await exchange(port, upgradeRequest(port, options), { keepOpen: true });
    if (statusOf({ text }) !== 101) throw new Error(`socket refused: ${text.split('\r\n')[0]}`);
    return new SocketClient(socket, rest);
  }

  constructor(socket, rest) {
    this.socket = socket;
    this.data = rest;
    this.messages = [];
    this.closed = false;
    this.waiters = [];
    socket.on('data', (d) => { this.data = Buffer.concat([this.data, d]); this.parse(); });
    socket.on('close', () => { this.closed = true; this.wake(); });
    this.parse();
  }

  parse() {
    while (this.data.length >= 2) {
      let length = this.data[1] & 0x7f;
      let offset = 2;
      if (length === 126) { if (this.data.length < 4) return; length = this.data.readUInt16BE(2); offset = 4; }
      if (length === 127) { if (this.data.length < 10) return; length = Number(this.data.readBigUInt64BE(2)); offset = 10; }
      if (this.data.length < offset + length) return;
      const opcode = this.data[0] & 0x0f;
      const payload = this.data.subarray(offset, offset + length);
      this.data = this.data.subarray(offset + length);
      if (opcode === 1) this.messages.push(JSON.parse(payload.toString()));
      if (opcode === 8) this.closed = true;
    }
    this.wake();
  }

  wake() {
    for (const w of [...this.waiters]) w();
  }

  send(message) {
    this.socket.write(frame(typeof message === 'string' ? message : JSON.stringify(message)));
  }

  // The first message not taken yet that `want` accepts (it is taken then).
  next(want, what = 'a message', timeoutMs = 15000) {
    return new Promise((resolve, reject) => {
      const look = () => {
        const i = this.messages.findIndex((m) => want(m));
        if (i >= 0) {
          const [m] = this.messages.splice(i, 1);
          done();
          resolve(m);
        } else if (this.closed) {
          done();
          reject(new Error(`socket closed while waiting for ${what}`));
        }
      };
      const timer = setTimeout(() => { done(); reject(new Error(`no ${what} in ${timeoutMs} ms; got ${JSON.stringify(this.messages)}`)); }, timeoutMs);
      const done = () => { clearTimeout(timer); this.waiters = this.waiters.filter((w) => w !== look); };
      this.waiters.push(look);
      look();
    });
  }

  close() {
    this.socket.destroy();
  }
}
