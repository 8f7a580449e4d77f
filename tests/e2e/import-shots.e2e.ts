// Pictures of the import panel for a person to look at; nothing is asserted about the pixels.
import { mkdirSync } from 'node:fs';
import { test } from './fixtures';
import { openImport, pasteText } from './fixtures/importPanel';
import { CLOZE } from './fixtures/reviewFile';
import { settled } from './fixtures/workbench';

const DIR = process.env.VELMORA_SHOTS ?? '/tmp/shots';

test('import panel at 1440 × 900', async ({ page, service }) => {
  mkdirSync(DIR, { recursive: true });
  await openImport(page, service, true);
  await page.evaluate(() => document.fonts.ready);
  const card = page.locator('.imp-card');
  await settled(card);
  await page.screenshot({ path: `${DIR}/import-upload.png` });
  await page.getByTestId('drop-zone').evaluate((el) => {
    const dt = new DataTransfer();
    el.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await page.screenshot({ path: `${DIR}/import-drag-over.png` });
  await pasteText(page, `完形填空\n${CLOZE}`);
  await page.screenshot({ path: `${DIR}/import-paste.png` });
  // The smallest window the shell allows.
  await page.setViewportSize({ width: 1024, height: 680 });
  await page.screenshot({ path: `${DIR}/import-paste-1024x680.png` });
});
