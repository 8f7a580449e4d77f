import { expect, test } from './fixtures';
import { openImport, pasteText, split } from './fixtures/importPanel';
import { PAPER } from './fixtures/paper';

const OVERWRITE = '保存后会覆盖当前原文与题目。';

// The preview warns of the overwrite only where there is something to overwrite.
for (const withQuestions of [true, false]) {
  test(`a review ${withQuestions ? 'with questions shows' : 'without questions does not show'} the overwrite line`, async ({
    page,
    service,
  }) => {
    await openImport(page, service, withQuestions);
    // The preview shows when the automatic apply fails; here it is refused once on its way.
    await page.route(
      '**/api/reviews/*/apply',
      (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"保存失败"}' }),
      { times: 1 },
    );
    await pasteText(page, PAPER);
    const draft = await split(page);
    const line = page.locator('.imp-line');
    const head = `共 ${draft.passages.length} 篇原文、${draft.questions.length} 道题。 取消勾选可以丢弃切错的题目；`;
    await expect(line).toHaveText(withQuestions ? head + OVERWRITE : head);
  });
}
