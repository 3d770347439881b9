// Evaluates an expression in the page of a running WebKitGTK program through
// WebKit's remote inspector (the program runs with
// WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:<port>, set by the test only).
// Retries until the expression gives a truthy value or 15 s pass; prints the
// last value as JSON; exit status 0 when it was truthy.
//
// usage: node --experimental-websocket page_eval.mjs <port> <expression>
const [port, expression] = process.argv.slice(2);
const deadline = Date.now() + 15000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function socketPath() {
  while (Date.now() < deadline) {
    try {
      const listing = await (await fetch(`http://127.0.0.1:${port}/`)).text();
      const m = listing.match(/\/socket\/\d+\/\d+\/WebPage/);
      if (m) return m[0];
    } catch {}
    await sleep(200);
  }
  throw new Error('no inspectable page');
}

function evaluateOnce(path) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}${path}`);
    const timer = setTimeout(() => { ws.close(); reject(new Error('no answer from the inspector')); }, 5000);
    ws.onerror = () => { clearTimeout(timer); reject(new Error('inspector connection failed')); };
    ws.onmessage = (event) => {
      const msg = JSON.parse(event.data);
      if (msg.method === 'Target.targetCreated') {
        const inner = { id: 1, method: 'Runtime.evaluate', params: { expression, returnByValue: true } };
        ws.send(JSON.stringify({ id: 1, method: 'Target.sendMessageToTarget',
          params: { targetId: msg.params.targetInfo.targetId, message: JSON.stringify(inner) } }));
      } else if (msg.method === 'Target.dispatchMessageFromTarget') {
        const reply = JSON.parse(msg.params.message);
        if (reply.id !== 1) return;
        clearTimeout(timer);
        ws.close();
        const result = reply.result || {};
        resolve(result.wasThrown ? undefined : result.result && result.result.value);
      }
    };
  });
}

let value;
try {
  const path = await socketPath();
  while (Date.now() < deadline) {
    try {
      value = await evaluateOnce(path);
      if (value) break;
    } catch (e) {
      value = String(e.message);
    }
    await sleep(200);
  }
} catch (e) {
  console.log(e.message);
  process.exit(1);
}
console.log(JSON.stringify(value));
process.exit(value ? 0 : 1);
