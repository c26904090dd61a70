// Screenshots for looking at, not tests: each is saved as `<name>.png` in the
// given folder, and its path printed.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

export function screenshotsIn(dir) {
  mkdirSync(dir, { recursive: true });
  return async function shoot(page, name) {
    const path = join(dir, `${name}.png`);
    await page.screenshot({ path });
    console.log(path);
  };
}
