// axe-core for the page tests: its source from setup.sh's deps folder (NODE_PATH, else the cache), and
// the serious and critical violations on a page.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

const require = createRequire(import.meta.url);
function axeSource() {
  let file;
  try {
    file = require.resolve('axe-core/axe.min.js');
  } catch {
    file = path.join(os.homedir(), '.cache/tovik-deps/axe-core-4.14.1/node_modules/axe-core/axe.min.js');
  }
  return fs.readFileSync(file, 'utf8');
}
const AXE = axeSource();

// The serious and critical violations on the page as it is now, one line each.
export async function violations(page) {
  // Evaluated through the debugger, so the pages' content security policy does not apply to it.
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE);
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).slice(0, 6).join(' | ')}`);
  });
}
