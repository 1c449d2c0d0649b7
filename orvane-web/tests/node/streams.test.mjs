// The event stream and both WebSockets of a running `orvane web`, through the npm clients.
//   node streams.test.mjs http://127.0.0.1:PORT
// Prints one line per check; exits 1 on the first failure.
import { EventSource } from 'eventsource';
import WebSocket from 'ws';

const base = process.argv[2];
const wsBase = base.replace(/^http/, 'ws');

function fail(what) {
  console.error(`FAIL ${what}`);
  process.exit(1);
}
function check(cond, what) {
  if (!cond) fail(what);
  console.log(`ok ${what}`);
}
function withTimeout(promise, ms, what) {
  return Promise.race([promise, new Promise((_, reject) => setTimeout(() => reject(new Error(`timed out: ${what}`)), ms))]);
}

// A socket whose messages are read one at a time; `next` fails when none arrives in time.
function open(path, options = {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(wsBase + path, options);
    const queue = [];
    const waiters = [];
    ws.on('message', (data, isBinary) => {
      const m = { text: isBinary ? null : data.toString(), binary: isBinary };
      if (waiters.length) waiters.shift()(m);
      else queue.push(m);
    });
    ws.next = (ms = 3000) =>
      queue.length ? Promise.resolve(queue.shift()) : withTimeout(new Promise((r) => waiters.push(r)), ms, 'message');
    ws.silent = async (ms) => {
      try {
        const m = await ws.next(ms);
        return m === undefined;
      } catch {
        return true;
      }
    };
    ws.closed = new Promise((r) => ws.on('close', (code) => r(code)));
    ws.on('open', () => resolve(ws));
    ws.on('unexpected-response', (_req, res) => reject(new Error(`status ${res.statusCode}`)));
    ws.on('error', reject);
  });
}

async function eventStream() {
  const es = new EventSource(`${base}/api/events`);
  const event = await withTimeout(
    new Promise((resolve, reject) => {
      es.addEventListener('topology', (e) => resolve(e));
      es.onerror = (e) => reject(new Error(`event stream error ${e.message ?? ''}`));
    }),
    10000,
    'topology event',
  );
  es.close();
  const live = JSON.parse(event.data);
  check(typeof live === 'object' && 'source' in live, 'event stream: a topology event carries the live topology');
}

async function bridge() {
  const ws = await open('/ws');
  ws.send('{"jsonrpc":"2.0","id":7,');
  const bad = JSON.parse((await ws.next()).text);
  check(bad.id === null && bad.error.code === -32700 && bad.error.message.startsWith('Parse error: '),
        'bridge: unreadable text gets -32700 with id null');
  ws.send(JSON.stringify({ jsonrpc: '2.0', id: 3, method: 'no.such.method' }));
  const unknown = JSON.parse((await ws.next()).text);
  check(unknown.id === 3 && typeof unknown.error?.code === 'number', 'bridge: the runtime answers a request after a fault');
  ws.send(Buffer.from([1, 2, 3]), { binary: true });
  const pong = new Promise((r) => ws.once('pong', (data) => r(data.toString())));
  ws.ping('are you there');
  check((await withTimeout(pong, 3000, 'pong')) === 'are you there', 'bridge: a ping is answered with its payload');
  check(await ws.silent(300), 'bridge: binary messages and pings get no text reply');
  ws.send(JSON.stringify({ jsonrpc: '2.0', method: 'no.such.method' }));
  check(await ws.silent(300), 'bridge: a notification gets no reply');
  ws.close();
}

async function sceneStream() {
  const ws = await open('/ws/scene');
  ws.send(JSON.stringify({ action: 'subscribe', session_id: 's1' }));
  check((await ws.next()).text === '{"modality":"webgl","session_id":"s1","type":"subscribed"}', 'scene: a subscription is confirmed');
  ws.send(JSON.stringify({ action: 'unsubscribe', session_id: 'nobody' }));
  ws.send('{"action":"subscribe","action":"subscribe"}');
  check(await ws.silent(300), 'scene: unsubscribing an unknown id and a duplicated member get no reply');
  // Messages on the scene stream are capped at 64 KiB: a larger one ends the connection.
  ws.send('x'.repeat(65 * 1024));
  check((await withTimeout(ws.closed, 3000, 'close')) === 1009, 'scene: an oversized message closes with 1009');
  try {
    await open('/ws/scene', { origin: 'http://rebound.example' });
    fail('scene: a foreign origin is refused');
  } catch (e) {
    check(e.message === 'status 403', 'scene: a foreign origin is refused with 403');
  }
}

try {
  await bridge();
  await sceneStream();
  await eventStream();
  process.exit(0);
} catch (e) {
  fail(e.message);
}
