// Rewrites agent-configs.json from the cases: node src/app/agent/testdata/update.mjs (from ui/).
import { build } from 'esbuild';
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const out = await build({
  stdin: {
    contents: `import { agentConfigCases } from './agent-config-cases';
import { buildAgentConfig } from '../hardware';
export const documents = Object.fromEntries(agentConfigCases.map((c) => [c.name, buildAgentConfig(c.settings, c.demo, c.options)]));`,
    resolveDir: here,
    loader: 'ts',
  },
  bundle: true,
  format: 'esm',
  write: false,
  platform: 'node',
});
const url = 'data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64');
const { documents } = await import(url);
writeFileSync(new URL('agent-configs.json', import.meta.url), JSON.stringify(documents, null, 2) + '\n');
