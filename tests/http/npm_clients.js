// Clients of the WebSocket tests written with the npm packages mqtt (MQTT over WebSocket) and
// ws (which mqtt brings along):
//   NPM_DIR=folder node npm_clients.js mqtt PORT [3]  through the bridge: subscribe, publish,
//                                                  echo (with 3: MQTT 3.1, which offers the
//                                                  subprotocol mqttv3.1)
//   NPM_DIR=folder node npm_clients.js ws PORT     against the echo server: sizes, fragments,
//                                                  ping and close
'use strict';
const path = require('path');
const modules = path.join(process.env.NPM_DIR, 'node_modules');
const [mode, port] = [process.argv[2], Number(process.argv[3])];
const timer = setTimeout(() => { console.log('timed out'); process.exit(1); }, 20000);
const done = (lines) => { clearTimeout(timer); console.log(lines.join('\n')); process.exit(0); };

if (mode === 'mqtt') {
  const mqtt = require(path.join(modules, 'mqtt'));
  const version = process.argv[4] === '3'
    ? { protocolId: 'MQIsdp', protocolVersion: 3 } : { protocolVersion: 4 };
  const client = mqtt.connect('ws://127.0.0.1:' + port + '/mqtt',
    { ...version, clientId: 'npm-ws', clean: true, reconnectPeriod: 0 });
  const seen = [];
  client.on('connect', (connack) => {
    seen.push('connected ' + connack.returnCode);
    client.subscribe('npm/#', { qos: 1 }, () => {
      client.publish('npm/a', 'alpha', { qos: 1 });
      client.publish('npm/b', Buffer.alloc(5000, 98), { qos: 0 });
    });
  });
  client.on('message', (topic, payload) => {
    seen.push('message ' + topic + ' ' + payload.length);
    if (seen.length === 3) client.end(false, () => done(seen));
  });
  client.on('error', (error) => { console.log('error ' + error.message); process.exit(1); });
} else {
  const WebSocket = require(path.join(modules, 'ws'));
  const ws = new WebSocket('ws://127.0.0.1:' + port + '/ws', ['chat', 'echo']);
  const seen = [];
  const sizes = [0, 125, 126, 65535, 65536, 200000];
  let next = 0;
  const sendNext = () => {
    if (next < sizes.length) {
      ws.send(Buffer.alloc(sizes[next], next + 1));
    } else {
      // One text message in three fragments.
      ws.send('frag', { fin: false });
      ws.send('ment', { fin: false });
      ws.send('ed', { fin: true });
    }
  };
  ws.on('open', () => { seen.push('protocol ' + ws.protocol); sendNext(); });
  ws.on('message', (data, binary) => {
    // ws 7 (the one mqtt 4 brings) gives text as a string and has no second argument.
    const isBinary = binary === undefined ? typeof data !== 'string' : binary;
    if (isBinary) {
      const ok = data.length === sizes[next] && data.every((b) => b === next + 1);
      seen.push('echo ' + sizes[next] + ' ' + ok);
      next += 1;
      sendNext();
    } else {
      seen.push('text ' + data.toString());
      ws.ping('are you there');
    }
  });
  ws.on('pong', (data) => { seen.push('pong ' + data.toString()); ws.close(1000, 'bye'); });
  ws.on('close', (code) => { seen.push('closed ' + code); done(seen); });
  ws.on('error', (error) => { console.log('error ' + error.message); process.exit(1); });
}
