// A request that gets no answer at all is said to the teacher in Chinese wherever it was made,
// never in the browser's own English ("Failed to fetch").
import type { Page } from '@playwright/test';
import { expect, test } from './fixtures';
import { freshEmail, recordToasts, toastsSeen, useToken } from './account-helpers';

const LOST = '讲评服务暂时连不上，请检查网络后重试';

interface Case {
  name: string;
  signedIn: boolean;
  at: string;
  /** The request that will find no service, as "METHOD path". */
  cut: string;
  act: (page: Page) => Promise<void>;
  /** Where the screen says it. */
  line: 'alert' | 'toast';
}

const cases: Case[] = [
  {
    name: 'sending a sign-in code',
    signedIn: false,
    at: '/login',
    cut: 'POST /api/auth/send-code',
    act: async (page) => {
      await page.getByLabel('邮箱').fill(freshEmail('lost'));
      await page.getByRole('button', { name: '获取验证码' }).click();
    },
    line: 'alert',
  },
  {
    name: 'asking for a reset mail',
    signedIn: false,
    at: '/forgot',
    cut: 'POST /api/auth/forgot',
    act: async (page) => {
      await page.getByLabel('邮箱').fill(freshEmail('lost'));
      await page.getByRole('button', { name: '发送重置邮件' }).click();
    },
    line: 'toast',
  },
  {
    name: 'renaming the account',
    signedIn: true,
    at: '/profile',
    cut: 'PATCH /api/auth/profile',
    act: async (page) => {
      await page.getByLabel('用户名').fill('lost_li');
      await page.getByRole('button', { name: '保存', exact: true }).click();
    },
    line: 'toast',
  },
  {
    name: 'creating a review',
    signedIn: true,
    at: '/reviews',
    cut: 'POST /api/reviews',
    act: async (page) => {
      await expect(page.locator('.rl-skeleton')).toHaveCount(0);
      await page.getByRole('button', { name: '新建讲评' }).first().click();
    },
    line: 'toast',
  },
];

for (const c of cases) {
  test(`${c.name}: a lost connection is said in Chinese`, async ({ page, service }) => {
    if (c.signedIn) await useToken(page, await service.signIn(freshEmail('lost')));
    await recordToasts(page);
    const [method, path] = c.cut.split(' ');
    await page.route(`**${path}`, (r) => (r.request().method() === method ? r.abort('connectionrefused') : r.fallback()));
    await page.goto(c.at);
    await c.act(page);
    if (c.line === 'alert') await expect(page.getByRole('alert')).toHaveText(LOST);
    else await expect.poll(() => toastsSeen(page, 'bad')).toEqual([LOST]);
  });
}
