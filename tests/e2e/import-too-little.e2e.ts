import { expect, test } from './fixtures';
import { toastsSeen } from './account-helpers';
import { openImport, pasteText, requestsTo } from './fixtures/importPanel';

test('too little text asks for the paper and sends nothing, on either tab', async ({ page, service }) => {
  const id = await openImport(page, service);
  const sent = requestsTo(page, `/api/reviews/${id}/split`);
  const start = page.getByRole('button', { name: '开始切分' });

  // The upload tab splits the paste box's text, which is empty at first.
  await start.click();
  await expect(page.locator('.toast-bad')).toHaveText('请先提供试卷内容');
  // Nine characters once trimmed.
  await pasteText(page, ' \n  阅读理解 A 21  \n');
  await start.click();
  await expect.poll(() => toastsSeen(page, 'bad')).toEqual(['请先提供试卷内容', '请先提供试卷内容']);
  await expect(start).toBeEnabled();
  await expect(page.getByPlaceholder(/把整份试卷的文字粘贴进来/)).toHaveValue(' \n  阅读理解 A 21  \n');
  expect(sent).toHaveLength(0);
});
