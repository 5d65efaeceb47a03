// Runs the fake accounting server on its own on the loopback address, for the desktop program's tests
// and the demo:
//   node main.mjs [--port N] [--port-file PATH]
// Prints "fake-cloud listening on http://127.0.0.1:PORT" once it accepts requests (and writes the port
// to PATH when given); stops on SIGINT or SIGTERM.
import { writeFileSync } from 'node:fs';
import { parseArgs } from 'node:util';

import { startFakeCloud } from './server.mjs';

const { values } = parseArgs({ options: { port: { type: 'string', default: '0' }, 'port-file': { type: 'string' } } });
const port = Number.parseInt(values.port, 10);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`fake-cloud: invalid port ${values.port}`);
  process.exit(2);
}
const running = await startFakeCloud({ port });
const actual = new URL(running.url).port;
if (values['port-file']) writeFileSync(values['port-file'], `${actual}\n`);
console.log(`fake-cloud listening on ${running.url}`);
const stop = async () => {
  await running.close();
  process.exit(0);
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
