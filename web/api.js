// The host's API: JSON over fetch, events over one socket.
const token = new URLSearchParams(location.search).get('token');

export class ApiError extends Error {
  constructor(message, status, doc) {
    super(message);
    this.status = status;
    this.doc = doc;
  }
}

export async function api(path, body) {
  const init = { headers: {} };
  if (token) init.headers['X-Ddhost-Token'] = token;
  if (body !== undefined) {
    init.method = 'POST';
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const response = await fetch(path, init);
  const doc = await response.json().catch(() => ({ error: `HTTP ${response.status}` }));
  if (!response.ok) throw new ApiError(doc.error || `HTTP ${response.status}`, response.status, doc);
  return doc;
}

// Calls onMessage with every event; opens the socket again when it drops.
export function openSocket(onMessage, onOpen) {
  const url = `ws://${location.host}/api/socket${token ? `?token=${encodeURIComponent(token)}` : ''}`;
  const socket = { send: () => false };
  const connect = () => {
    const ws = new WebSocket(url);
    ws.onmessage = (event) => onMessage(JSON.parse(event.data));
    ws.onopen = () => { if (onOpen) onOpen(); };
    ws.onclose = () => setTimeout(connect, 1000);
    socket.send = (message) => {
      if (ws.readyState !== WebSocket.OPEN) return false;
      ws.send(JSON.stringify(message));
      return true;
    };
  };
  connect();
  return socket;
}
