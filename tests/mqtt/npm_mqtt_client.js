// A client of the broker tests written with the npm package mqtt:
//   MQTT_NPM_DIR=folder node npm_mqtt_client.js PORT
// Subscribes at QoS 1, publishes at QoS 0, 1 and 2 and a retained message, prints what comes
// back in arrival order, then ends cleanly.
'use strict';
const path = require('path');
const mqtt = require(path.join(process.env.MQTT_NPM_DIR, 'node_modules', 'mqtt'));

const client = mqtt.connect({ host: '127.0.0.1', port: Number(process.argv[2]), protocolVersion: 4,
  clientId: 'npm-client', clean: true, reconnectPeriod: 0 });
const seen = [];
const timer = setTimeout(() => { console.log('timed out'); process.exit(1); }, 10000);
client.on('connect', (connack) => {
  seen.push('connected ' + connack.returnCode);
  client.subscribe('npm/#', { qos: 1 }, (error, granted) => {
    seen.push('granted ' + granted.map((g) => g.qos).join(' '));
    client.publish('npm/0', 'zero', { qos: 0 });
    client.publish('npm/1', 'one', { qos: 1 });
    client.publish('npm/2', 'two', { qos: 2 });
  });
});
client.on('message', (topic, payload, packet) => {
  seen.push(['message', topic, payload.toString(), packet.qos, packet.retain ? 'retained' : 'live'].join(' '));
  if (seen.length === 5) {
    client.end(false, () => {
      clearTimeout(timer);
      console.log(seen.join('\n'));
    });
  }
});
client.on('error', (error) => { console.log('error ' + error.message); process.exit(1); });
