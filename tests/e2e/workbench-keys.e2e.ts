// The workbench by keyboard: J and K (↓ and ↑ in the list) walk the questions, the passage
// follows, Enter opens the card, and the focused head shows a ring.
import { expect, test } from './fixtures';
import { reviewFile } from './fixtures/reviewFile';
import { importReview, openWorkbench, teacher, watchErrors } from './fixtures/workbench';

test('J / K and ↓ / ↑ move between questions, the passage follows, Enter opens', async ({ page, service }) => {
  const errors = watchErrors(page);
  const token = await teacher(service, 'keys');
  const id = await importReview(service, token, reviewFile());
  await page.setViewportSize({ width: 1920, height: 1080 });
  await openWorkbench(page, token, id);
  const active = page.locator('.rd-q.is-active .rd-q-num');
  await expect(active).toHaveText('21');

  await page.keyboard.press('j');
  await expect(active).toHaveText('22');
  await expect(page.locator('.rd-passage .rd-text mark')).toHaveText('I learned that the noise had a purpose');
  const head = page.locator('.rd-q.is-active .rd-q-head');
  await expect(head).toBeFocused();
  // A visible ring inside the card, which clips what lies outside it.
  expect(
    await head.evaluate((e) => {
      const s = getComputedStyle(e);
      return [e.matches(':focus-visible'), s.outlineStyle, s.outlineWidth, parseFloat(s.outlineOffset) < 0];
    }),
  ).toEqual([true, 'solid', '2px', true]);
  await page.keyboard.press('K');
  await expect(active).toHaveText('21');

  // Past the passage's last question into the next passage's first.
  for (const want of ['22', '23', '24', '25', '41']) {
    await page.keyboard.press('j');
    await expect(active).toHaveText(want);
  }
  await expect(page.getByRole('tab', { name: '完形填空' })).toHaveAttribute('aria-selected', 'true');
  await expect(page.locator('.rd-passage .rd-text mark')).toHaveText('__41__');
  await expect(page.locator('.rd-q.is-active .rd-q-head')).toBeFocused();

  // The list has the focus: ↓ and ↑ move too, and the page does not scroll.
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await expect(active).toHaveText('43');
  await page.keyboard.press('ArrowUp');
  await expect(active).toHaveText('42');
  expect(await page.evaluate(() => scrollY)).toBe(0);
  await page.keyboard.press('Enter');
  await expect(page.locator('.rd-q.is-active .rd-q-head')).toHaveAttribute('aria-expanded', 'true');
  await expect(page.locator('.rd-q.is-active .rd-q-body')).toBeVisible();

  // Deep in a long list the moved-to card is scrolled into the list's view.
  for (let i = 0; i < 13; i++) await page.keyboard.press('j');
  await expect(active).toHaveText('55');
  const list = (await page.locator('.rd-questions').boundingBox())!;
  const card = (await page.locator('.rd-q.is-active').boundingBox())!;
  expect(card.y).toBeGreaterThanOrEqual(list.y);
  expect(card.y + card.height).toBeLessThanOrEqual(list.y + list.height + 1);
  await page.keyboard.press('j');
  await expect(page.getByRole('tab', { name: 'P3' })).toHaveAttribute('aria-selected', 'true');
  await expect(active).toHaveText('56');

  // Letters typed into a text field stay there.
  await page.getByRole('button', { name: '编辑原文' }).click();
  const field = page.getByLabel('原文');
  await field.press('End');
  await field.press('j');
  await field.press('k');
  await expect(active).toHaveText('56');
  expect(await field.inputValue()).toMatch(/jk$/);
  expect(errors).toEqual([]);
});
