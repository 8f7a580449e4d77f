import { expect, test } from './fixtures';
import { toastsSeen } from './account-helpers';
import { openImport, pasteText, requestsTo, split } from './fixtures/importPanel';

const HEAD = '第二部分 阅读（共两节，满分50分）\n第一节\n\nA\n\n';

/** A reading passage of about `chars` characters in paragraphs, then `questions` questions on it and their key. */
function paper(chars: number, questions: number): string {
  let text = HEAD;
  for (let para = 1; text.length < chars; para++) {
    text += 'The village library opened its doors early every Saturday morning. '.repeat(6) + `(${para})\n`;
  }
  text += '\n';
  for (let i = 21; i < 21 + questions; i++) {
    text += `${i}. What did the library do?\nA. It opened early.\nB. It closed.\nC. It moved.\nD. It burned.\n`;
  }
  text += '\n【答案】\n';
  for (let i = 21; i < 21 + questions; i++) text += `${i}.A `;
  return `${text}\n`;
}

test('a paper with a passage over 30,000 characters is split and saved whole', async ({ page, service }) => {
  await openImport(page, service);
  await pasteText(page, paper(40_000, 2));
  const applied = page.waitForResponse((r) => r.url().endsWith('/apply'));
  const draft = await split(page);
  expect(Math.max(...draft.passages.map((p) => p.content.length))).toBeGreaterThan(40_000);
  expect((await applied).status()).toBe(200);
  await expect(page.getByRole('dialog', { name: '导入试卷' })).toHaveCount(0);
  await expect.poll(() => toastsSeen(page, 'ok')).toEqual([`已导入 ${draft.passages.length} 篇原文、2 道题`]);
});

test('a paper the review cannot hold is refused by the split with the limit named, and the text stays', async ({ page, service }) => {
  const id = await openImport(page, service);
  const applies = requestsTo(page, `/api/reviews/${id}/apply`);
  const text = paper(200, 250);
  await pasteText(page, text);
  const answered = page.waitForResponse((r) => r.url().endsWith('/split'));
  await page.getByRole('button', { name: '开始切分' }).click();
  expect((await answered).status()).toBe(413);
  await expect(page.locator('.toast-bad')).toHaveText('切分结果超出可保存的上限（讲评内容过多：最多 40 篇原文、200 道题），请分段切分');
  await expect(page.getByRole('button', { name: '开始切分' })).toBeEnabled();
  await expect(page.getByPlaceholder(/把整份试卷的文字粘贴进来/)).toHaveValue(text);
  expect(applies).toHaveLength(0);
});
