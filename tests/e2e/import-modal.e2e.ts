import { expect, test } from './fixtures';
import { openImport } from './fixtures/importPanel';
import { settled } from './fixtures/workbench';

test('the panel is a modal card of the drawn measures; the backdrop closes it, the card does not', async ({ page, service }) => {
  await openImport(page, service);
  const dialog = page.getByRole('dialog', { name: '导入试卷' });
  const look = () =>
    page.evaluate(() => {
      const back = getComputedStyle(document.querySelector('.imp-backdrop')!);
      const card = document.querySelector<HTMLElement>('.imp-card')!;
      const c = getComputedStyle(card);
      return {
        backdrop: back.backgroundColor,
        blur: back.backdropFilter,
        width: card.getBoundingClientRect().width,
        maxHeight: c.maxHeight,
        overflow: c.overflowY,
        padding: c.padding,
        radius: c.borderRadius,
        animation: `${c.animationName} ${c.animationDuration}`,
        title: getComputedStyle(document.querySelector('.imp-title')!).fontSize,
      };
    });
  await settled(page.locator('.imp-card'));
  const wide = await look();
  expect(wide).toEqual({
    backdrop: 'rgba(20, 16, 15, 0.42)',
    blur: 'blur(4px)',
    width: 860,
    maxHeight: `${0.88 * 900}px`,
    overflow: 'auto',
    padding: '26px',
    radius: '28px',
    animation: 'pop-in 0.2s',
    title: '19px',
  });
  await page.setViewportSize({ width: 800, height: 600 });
  expect((await look()).width).toBeCloseTo(768, 0);
  expect((await look()).maxHeight).toBe(`${0.88 * 600}px`);

  await dialog.getByText('点击选择文件，或拖到这里').locator('..').locator('..').locator('.imp-note').click();
  await dialog.click({ position: { x: 40, y: 12 } });
  await expect(dialog).toBeVisible();
  await page.mouse.click(10, 590);
  await expect(dialog).toHaveCount(0);
});
