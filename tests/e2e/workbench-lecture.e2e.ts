import { expect, test } from './fixtures';
import { READING, reviewFile, VOCABULARY_COUNT } from './fixtures/reviewFile';
import { importReview, openWorkbench, settled, teacher, watchErrors } from './fixtures/workbench';

test('lecturing from a review: selection, highlight, word card, tabs and answers', async ({ page, service }) => {
  const errors = watchErrors(page);
  const token = await teacher(service);
  const id = await importReview(service, token, reviewFile());
  await openWorkbench(page, token, id);

  await expect(page.locator('.rd-counts')).toHaveText('30 题 · 3 篇原文 · 6 题已讲评');
  await expect(page.getByText(`${VOCABULARY_COUNT} 个重点词（虚线下划线可点）`)).toBeVisible();

  // The first question is selected and its span is marked in its own passage.
  const active = page.locator('.rd-q.is-active');
  await expect(active).toHaveCount(1);
  await expect(active.locator('.rd-q-num')).toHaveText('21');
  await expect(page.getByText('已定位第 21 题')).toBeVisible();
  await expect(page.getByRole('tab', { name: 'Text A' })).toHaveAttribute('aria-selected', 'true');
  const marked = page.locator('.rd-text mark');
  await expect(marked.first()).toBeVisible();
  expect((await marked.allTextContents()).join('')).toBe(
    "The first time I walked into Mrs. Carter's classroom, I almost walked out again.",
  );
  await expect(page.locator('.rd-panel-head', { hasText: '题目列表' })).toContainText('题目列表（5 题）');

  // The question's "walk" wins over the passage's "Walk"; the one-letter "a" is never underlined.
  const walked = page.locator('.rd-vocab', { hasText: /^walked$/ }).first();
  // No tooltip: it came up over the headword of the card the click opens.
  await expect(walked).not.toHaveAttribute('title');
  expect(await page.locator('.rd-vocab').evaluateAll((els) => els.filter((e) => e.textContent === 'a').length)).toBe(0);

  // A click opens the card beside the pointer; Escape closes it.
  const box = (await walked.boundingBox())!;
  const x = Math.round(box.x + box.width / 2);
  const y = Math.round(box.y + box.height / 2);
  await page.mouse.click(x, y);
  const card = page.getByRole('dialog', { name: 'walk' });
  await expect(card).toBeVisible();
  await expect(card).toContainText('走；陪……走');
  await expect(card).toContainText('walk sb. through sth. 一步步教某人');
  await settled(card);
  const cardBox = (await card.boundingBox())!;
  expect([Math.round(cardBox.x), Math.round(cardBox.y), Math.round(cardBox.width)]).toEqual([Math.max(12, x - 40), y + 14, 340]);
  await page.keyboard.press('Escape');
  await expect(card).toHaveCount(0);

  // Keyboard: Enter on a focused item opens the card under its left edge; a press outside closes.
  const purpose = page.locator('.rd-vocab', { hasText: /^purpose$/ }).first();
  await purpose.focus();
  await page.keyboard.press('Enter');
  const pcard = page.getByRole('dialog', { name: 'purpose' });
  await expect(pcard).toContainText('on purpose 故意地');
  const pb = (await purpose.boundingBox())!;
  await settled(pcard);
  expect(Math.round((await pcard.boundingBox())!.y)).toBe(Math.round(Math.min(pb.y + pb.height + 14, 900 - 240)));
  await page.mouse.click(5, 880);
  await expect(pcard).toHaveCount(0);

  // Another tab keeps the selection and its tag but drops the highlight.
  await page.getByRole('tab', { name: '完形填空' }).click();
  await expect(page.locator('.rd-text')).toContainText('my grandfather decided to learn to swim');
  await expect(page.locator('.rd-text mark')).toHaveCount(0);
  await expect(page.getByText('已定位第 21 题')).toBeVisible();
  await expect(page.locator('.rd-panel-head', { hasText: '题目列表' })).toContainText('题目列表（15 题）');
  // "lot of" is claimed before "a lot" in "a lot of hard work".
  await expect(page.locator('.rd-vocab', { hasText: /^lot of$/ })).toHaveCount(2);
  await expect(page.locator('.rd-vocab', { hasText: /^a lot$/ })).toHaveCount(0);

  // Any replacement of the review (here a rename) brings the selected question's passage back.
  await page.locator('.rd-title').click();
  await page.getByLabel('讲评标题').press('Enter');
  await expect(page.getByRole('tab', { name: 'Text A' })).toHaveAttribute('aria-selected', 'true');
  await expect(marked.first()).toBeVisible();
  await page.getByRole('tab', { name: '完形填空' }).click();

  // Selecting a cloze question marks its blank; the long-sentence jump shows another passage,
  // and the next selection brings the selected question's passage back.
  await page.locator('.rd-q-head', { hasText: '44' }).click();
  await expect(page.locator('.rd-text mark')).toHaveText('__44__');
  await page.getByRole('button', { name: 'Text A · 2 句' }).click();
  await expect(page.locator('.rd-text')).toContainText(READING.slice(0, 40));
  await expect(page.locator('.rd-text mark')).toHaveCount(0);
  await page.getByRole('tab', { name: 'P3' }).click();
  await page.getByRole('tab', { name: 'Text A' }).click();
  await page.locator('.rd-q-head', { hasText: '22' }).click();
  await expect.poll(async () => (await marked.allTextContents()).join('')).toBe('I learned that the noise had a purpose');

  // The answer shows only on demand and marks the right option.
  const q21 = page.locator('.rd-q', { has: page.locator('.rd-q-num', { hasText: /^21$/ }) });
  await q21.locator('.rd-q-head').click();
  await expect(q21.locator('.rd-q-fullstem')).toHaveText("How did the writer feel when he first entered Mrs. Carter's classroom?");
  await expect(q21.locator('.is-answer')).toHaveCount(0);
  await q21.getByRole('button', { name: '查看答案' }).click();
  await expect(q21.locator('.rd-option.is-answer')).toHaveText('B.Uncomfortable.');
  // The option text's own 6 px bar: a set scrollbar-width would make Chromium ignore it.
  expect(
    await q21
      .locator('.rd-option-text')
      .first()
      .evaluate((e) => {
        const s = getComputedStyle(e);
        return [s.scrollbarWidth, getComputedStyle(e, '::-webkit-scrollbar').height];
      }),
  ).toEqual(['auto', '6px']);
  await expect(q21.getByText('答案 B', { exact: true })).toBeVisible();
  await expect(q21.locator('.rd-block-title')).toHaveText(['长难句翻译', '考点', '讲评', '干扰项', '选项词汇', '重难点词汇', '教学建议']);

  // A chip opens the same card as the passage's item.
  await q21.locator('.rd-vocab-chip', { hasText: 'shy' }).click();
  await expect(page.getByRole('dialog', { name: 'shy' })).toContainText('害羞的');
  await page.keyboard.press('Escape');

  // Card state is kept by question id: leaving the passage closes it, coming back starts afresh.
  await page.getByRole('tab', { name: 'P3' }).click();
  await expect(page.locator('.rd-panel-head', { hasText: '题目列表' })).toContainText('题目列表（10 题）');
  await page.getByRole('tab', { name: 'Text A' }).click();
  await expect(q21.locator('.rd-q-body')).toHaveCount(0);

  expect(errors).toEqual([]);
});
