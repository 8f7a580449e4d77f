import { expect, test } from './fixtures';
import { toastsSeen } from './account-helpers';
import { openImport, requestsTo } from './fixtures/importPanel';
import { CLOZE as FIRST } from './fixtures/reviewFile';

test('two files dropped on the zone upload only the first, and its text lands in the paste box', async ({ page, service }) => {
  await openImport(page, service);
  const uploads = requestsTo(page, '/api/upload/file');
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
  await send('drop');
  await expect(page.getByPlaceholder(/把整份试卷的文字粘贴进来/)).toHaveValue(FIRST);
  expect(uploads).toHaveLength(1);
  expect(uploads[0].headers()['content-type']).toMatch(/^multipart\/form-data; boundary=/);
  await expect.poll(() => toastsSeen(page, 'ok')).toContain(`已读取文本（${FIRST.length} 字符），正在自动切分…`);
  await expect(page.getByRole('button', { name: '粘贴文字' })).toHaveClass(/btn-primary/);
});
