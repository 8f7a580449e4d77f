import { expect, test } from './fixtures';
import { toastsSeen } from './account-helpers';
import { importReview, openWorkbench, signedIn, teacher, watchErrors } from './fixtures/workbench';

const MARKUP = 'Hello <script>window.__hacked = 1</script> and <img src=x onerror="window.__hacked = 2"> f(a+b)*g test x[x]y end.';

function hostileFile() {
  return {
    format: 'velmora-review',
    version: 1,
    title: '<b>讲评</b><img src=x onerror="window.__hacked=3">',
    passages: [
      {
        id: 'm',
        label: '<i>tab</i>',
        content: MARKUP,
        meta: { vocabulary: [{ word: '(a+b)*' }, { word: '[x]' }, { word: '<script>' }, { word: 'test' }, null, { word: '\\' }] },
      },
      { id: 'n', label: '', content: 'Second passage.' },
    ],
    questions: [
      {
        passageId: 'm',
        type: 'reading',
        numberLabel: '1',
        stem: '<img src=x onerror="window.__hacked=4">',
        options: [],
        answer: 'A',
        sourceStart: MARKUP.indexOf('end.'),
        sourceEnd: 500,
      },
      {
        passageId: 'm',
        type: 'cloze',
        numberLabel: '2',
        stem: '',
        options: [{ label: '<b>A</b>', text: '<script>1</script>' }],
        sourceStart: 40,
        sourceEnd: 10,
      },
      { passageId: 'n', type: 'odd', numberLabel: '', ordinal: 3, stem: '', options: [], sourceStart: 500, sourceEnd: 600 },
      { passageId: null, type: 'grammar', numberLabel: '4', stem: 'Everywhere', options: [] },
    ],
  };
}

test('markup, metacharacters and broken offsets draw as plain text without errors', async ({ page, service }) => {
  const errors = watchErrors(page);
  const token = await teacher(service);
  const id = await importReview(service, token, hostileFile());
  // The service refuses negative, fractional and dangling references, and drops spans past the
  // passage, on import; a review that carries them anyway must still draw, so they are put into
  // its answer here.
  await page.route(`**/api/reviews/${id}`, async (route) => {
    if (route.request().method() !== 'GET') return route.continue();
    const res = await route.fetch();
    const body = await res.json();
    const qs = body.review.questions;
    qs[0].sourceStart = MARKUP.indexOf('end.');
    qs[0].sourceEnd = 500;
    qs.push({ ...qs[0], id: 'x1', numberLabel: '5', passageId: 'no-such-passage' });
    qs.push({ ...qs[0], id: 'x2', numberLabel: '6', sourceStart: -5, sourceEnd: 5.5 });
    await route.fulfill({ response: res, json: body });
  });
  await openWorkbench(page, token, id);

  await expect(page.locator('.rd-title')).toHaveText('<b>讲评</b><img src=x onerror="window.__hacked=3">');
  await expect(page.getByRole('tab', { name: '<i>tab</i>' })).toBeVisible();
  await expect(page.getByRole('tab', { name: 'P2' })).toBeVisible();
  await expect(page.locator('.rd-text')).toHaveText(MARKUP);
  expect(await page.locator('.rd-wrap script, .rd-wrap img, .rd-wrap b, .rd-wrap i').count()).toBe(0);
  // A word that begins with a non-word character needs a word character before it.
  await expect(page.locator('.rd-vocab')).toHaveText(['(a+b)*', 'test', '[x]']);
  await expect(page.getByText('4 个重点词（虚线下划线可点）')).toBeVisible();

  // Span to beyond the end: marked to the end. Reversed: nothing. Of no passage: listed nowhere.
  await expect(page.locator('.rd-text mark')).toHaveText(['end.']);
  await expect(page.locator('.rd-panel-head', { hasText: '题目列表' })).toContainText('题目列表（4 题）');
  await page.locator('.rd-q-head', { hasText: '完形填空' }).click();
  await expect(page.locator('.rd-text mark')).toHaveCount(0);
  await expect(page.locator('.rd-option')).toHaveText('<b>A</b>.<script>1</script>');
  await page.locator('.rd-q-head', { has: page.locator('.rd-q-num', { hasText: /^6$/ }) }).click();
  await expect(page.locator('.rd-text mark')).toHaveText(['Hello ']);

  // A question without options and an unknown kind: badge from the ordinal, no label.
  await page.getByRole('tab', { name: 'P2' }).click();
  const odd = page.locator('.rd-q', { has: page.locator('.rd-q-num', { hasText: /^3$/ }) });
  await expect(odd.locator('.rd-q-type')).toHaveText('· 待讲评');
  await odd.locator('.rd-q-head').click();
  await expect(odd.locator('.rd-options')).toHaveCount(0);
  await expect(page.locator('.rd-text mark')).toHaveCount(0);

  expect(await page.evaluate(() => (window as { __hacked?: number }).__hacked)).toBeUndefined();
  expect(errors).toEqual([]);
});

test('an empty review opens the import panel and shows its empty states', async ({ page, service }) => {
  const errors = watchErrors(page);
  const token = await teacher(service);
  const id = await importReview(service, token, { format: 'velmora-review', version: 1, title: '空讲评', passages: [], questions: [] });
  await openWorkbench(page, token, id);

  await expect(page.getByRole('dialog', { name: '导入试卷' })).toBeVisible();
  await expect(page.locator('.rd-counts')).toHaveText('0 题 · 0 篇原文 · 0 题已讲评');
  await expect(page.getByText('还没有原文，点右上角「导入试卷」开始。')).toBeVisible();
  await expect(page.getByText('这篇原文还没有题目。')).toBeVisible();
  await expect(page.getByText('尚未 AI 讲评，暂无重点词汇')).toBeVisible();
  await expect(page.getByText('还没有长难句，点「AI 讲评全部」后按篇生成')).toBeVisible();
  await expect(page.locator('.rd-tabs')).toHaveCount(0);
  await page.getByRole('button', { name: '关闭' }).click();
  await expect(page.getByRole('dialog', { name: '导入试卷' })).toHaveCount(0);
  await page.getByRole('button', { name: '导入试卷' }).click();
  await expect(page.getByRole('dialog', { name: '导入试卷' })).toBeVisible();
  expect(errors).toEqual([]);
});

test('a review that cannot be loaded: its message, then the review list in place', async ({ page, service }) => {
  const token = await teacher(service);
  const foreign = await importReview(service, await teacher(service, 'other'), {
    format: 'velmora-review',
    version: 1,
    title: '别人的',
    passages: [],
    questions: [],
  });
  await signedIn(page, token);
  await page.goto('/reviews');
  for (const id of [999999, foreign]) {
    const answered = page.waitForResponse((r) => r.url().endsWith(`/api/reviews/${id}`));
    await page.goto(`/reviews/${id}`);
    const message = ((await (await answered).json()) as { error: string }).error;
    await expect(page).toHaveURL(/\/reviews$/);
    await expect.poll(() => toastsSeen(page, 'bad')).toContain(message);
  }
  await expect(page.locator('.rd-wrap')).toHaveCount(0);
  await page.goBack();
  await expect(page).not.toHaveURL(/\/reviews\/\d+$/);
});
