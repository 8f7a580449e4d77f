// Helpers for the account runs. Sign-in restarts the page right after its toast, so toasts are
// recorded as they appear, into the tab's session store, which outlives the reload.
import { expect, type Page } from '@playwright/test';
import type { Service } from './fixtures';

let counter = 0;

/** An address no other run of this worker uses. */
export function freshEmail(tag: string): string {
  counter += 1;
  return `${tag}-${process.pid}-${Date.now().toString(36)}-${counter}@school.test`;
}

export async function recordToasts(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const KEY = 'e2e.toasts';
    const seen: { text: string; tone: string }[] = JSON.parse(sessionStorage.getItem(KEY) ?? '[]');
    const noted = new WeakSet<Element>();
    const scan = () => {
      for (const region of document.querySelectorAll('[role="status"], [aria-live]')) {
        for (const toast of region.children) {
          const text = (toast.textContent ?? '').trim();
          if (noted.has(toast) || !text) continue;
          noted.add(toast);
          const tone = /toast-(ok|warn|bad|info)/.exec(toast.className)?.[1] ?? '';
          seen.push({ text, tone });
          sessionStorage.setItem(KEY, JSON.stringify(seen));
        }
      }
    };
    new MutationObserver(scan).observe(document, { subtree: true, childList: true, characterData: true });
  });
}

/** Texts of every toast shown in this tab so far, oldest first, across reloads. */
export async function toastsSeen(page: Page, tone?: 'ok' | 'warn' | 'bad' | 'info'): Promise<string[]> {
  const all = await page.evaluate(() => JSON.parse(sessionStorage.getItem('e2e.toasts') ?? '[]') as { text: string; tone: string }[]);
  return all.filter((t) => !tone || t.tone === tone).map((t) => t.text);
}

/** Opens the page signed in with a token the service issued. */
export async function useToken(page: Page, token: string): Promise<void> {
  await page.addInitScript((t) => {
    // Only the first load of the run: a later sign-out must be able to remove it.
    if (!sessionStorage.getItem('e2e.token-set')) {
      localStorage.setItem('lumora.token', t);
      sessionStorage.setItem('e2e.token-set', '1');
    }
  }, token);
}

/** Signs in by code on the sign-in screen already open. */
export async function signInHere(page: Page, service: Service, email: string): Promise<void> {
  await page.getByLabel('邮箱').fill(email);
  const before = service.mails(email).length;
  await page.getByRole('button', { name: '获取验证码' }).click();
  await expect.poll(() => service.mails(email).length).toBeGreaterThan(before);
  await page.getByLabel('验证码').fill(await service.code(email));
  await page.getByRole('button', { name: '登录', exact: true }).click();
}
