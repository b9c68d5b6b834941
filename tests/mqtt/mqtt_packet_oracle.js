// Cross-check of the MQTT packet coding against the npm package mqtt-packet.
//   node mqtt_packet_oracle.js reencode  < hex lines: parses each packet and writes it again
//   node mqtt_packet_oracle.js generate  : writes the packets listed below
// Output: one line of upper-case hex per packet, or "error <message>".
'use strict';
const path = require('path');
const mqtt = require(path.join(process.env.MQTT_PACKET_DIR, 'node_modules', 'mqtt-packet'));

const hex = (buffer) => Array.from(buffer, (b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');

function reencode(lines) {
  for (const line of lines) {
    const parser = mqtt.parser({ protocolVersion: 4 });
    let answer = 'error nothing parsed';
    parser.on('packet', (packet) => { answer = hex(mqtt.generate(packet)); });
    parser.on('error', (error) => { answer = 'error ' + error.message; });
    parser.parse(Buffer.from(line.replace(/ /g, ''), 'hex'));
    console.log(answer);
  }
}

const packets = [
  { cmd: 'connect', protocolId: 'MQTT', protocolVersion: 4, clean: true, clientId: 'npm-client',
    keepalive: 300, username: 'user', password: Buffer.from('secret'),
    will: { topic: 'last/will', payload: Buffer.from([0, 1, 2]), qos: 2, retain: true } },
  { cmd: 'connack', returnCode: 0, sessionPresent: true },
  { cmd: 'connack', returnCode: 4, sessionPresent: false },
  { cmd: 'publish', topic: 'a/b', payload: Buffer.from('hello'), qos: 0, retain: true, dup: false },
  { cmd: 'publish', topic: 'a/b', payload: Buffer.alloc(300, 0x41), qos: 1, messageId: 258, dup: true },
  { cmd: 'publish', topic: 'caf\u00e9', payload: Buffer.alloc(0), qos: 2, messageId: 65535 },
  { cmd: 'puback', messageId: 1 },
  { cmd: 'pubrec', messageId: 2 },
  { cmd: 'pubrel', messageId: 3 },
  { cmd: 'pubcomp', messageId: 4 },
  { cmd: 'subscribe', messageId: 5, subscriptions: [{ topic: 'x/+', qos: 0 }, { topic: '#', qos: 2 }] },
  { cmd: 'suback', messageId: 5, granted: [1, 128, 2] },
  { cmd: 'unsubscribe', messageId: 6, unsubscriptions: ['x/+', 'y'] },
  { cmd: 'unsuback', messageId: 6 },
  { cmd: 'pingreq' },
  { cmd: 'pingresp' },
  { cmd: 'disconnect' },
];

if (process.argv[2] === 'reencode') {
  reencode(require('fs').readFileSync(0, 'utf8').split('\n').filter((line) => line.length > 0));
} else {
  for (const packet of packets) console.log(hex(mqtt.generate(packet)));
}
