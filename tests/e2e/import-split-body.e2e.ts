import { expect, test } from './fixtures';
import { openImport, pasteText, requestsTo } from './fixtures/importPanel';

// Only the preferred type changes the body; the text always goes trimmed.
for (const [choice, extra] of [
  ['自动判断', {}],
  ['七选五', { type: 'seven_five' }],
  ['语法填空', { type: 'grammar' }],
] as const) {
  test(`splitting with "${choice}" sends the trimmed text${'type' in extra ? ` and type ${extra.type}` : ' only'}`, async ({
    page,
    service,
  }) => {
    const id = await openImport(page, service);
    const splits = requestsTo(page, `/api/reviews/${id}/split`);
    const paper = 'Passage A\n\n21. What is the text mainly about?\nA. Tea  B. Water';
    await pasteText(page, `\n\n   ${paper}  \n \n`);
    await page.getByLabel('优先题型').selectOption({ label: choice });
    const answered = page.waitForResponse((r) => r.url().endsWith(`/api/reviews/${id}/split`));
    await page.getByRole('button', { name: '开始切分' }).click();
    await answered;
    expect(splits).toHaveLength(1);
    expect(splits[0].postDataJSON()).toEqual({ text: paper, ...extra });
    expect(splits[0].headers()['content-type']).toBe('application/json');
  });
}
