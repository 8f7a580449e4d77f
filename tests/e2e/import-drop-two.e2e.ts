import { expect, test } from './fixtures';
import { toastsSeen } from './account-helpers';
import { openImport, requestsTo } from './fixtures/importPanel';
import { CLOZE as FIRST } from './fixtures/reviewFile';

test('two files dropped on the zone upload only the first, and its text goes on to the split', async ({ page, service }) => {
  await openImport(page, service);
  const uploads = requestsTo(page, '/api/upload/file');
  const splits = requestsTo(page, '/split');
  const zone = page.getByTestId('drop-zone');
  const send = (type: string) =>
    zone.evaluate(
      (el, [type, first]) => {
        const dt = new DataTransfer();
        dt.items.add(new File([first], '期中试卷.txt', { type: 'text/plain' }));
        dt.items.add(new File(['a second paper'], 'second.md', { type: 'text/markdown' }));
        el.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
      },
      [type, FIRST],
    );
  await send('dragenter');
  await send('dragover');
  await expect(zone).toHaveClass(/is-over/);
  const split = page.waitForResponse((r) => r.url().endsWith('/split'));
  await send('drop');
  await split;
  expect(uploads).toHaveLength(1);
  expect(splits.map((r) => r.postDataJSON())).toEqual([{ text: FIRST.trim() }]);
  expect(uploads[0].headers()['content-type']).toMatch(/^multipart\/form-data; boundary=/);
  await expect.poll(() => toastsSeen(page, 'ok')).toContain(`已读取文本（${FIRST.length} 字符），正在自动切分…`);
});
