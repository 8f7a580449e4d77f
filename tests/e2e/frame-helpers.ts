// Helpers for the frame and session runs.
import type { ConsoleMessage, Page } from '@playwright/test';

let counter = 0;

/** An address no other run of this worker uses. */
export function uniqueEmail(tag: string): string {
  counter += 1;
  return `frame-${tag}-${process.pid}-${Date.now().toString(36)}-${counter}@school.test`;
}

/** Stores a token before the interface's first load of the tab (and only then). */
export async function withToken(page: Page, token: string): Promise<void> {
  await page.addInitScript((t) => {
    if (!sessionStorage.getItem('e2e.frame-token')) {
      localStorage.setItem('lumora.token', t);
      sessionStorage.setItem('e2e.frame-token', '1');
    }
  }, token);
}

/** What the harness says itself when it keeps the app's worker out (see the config). */
const HARNESS_WARNING = 'Service Worker registration blocked by Playwright';

/** Collects console warnings and errors and uncaught page errors. */
export function watchConsole(page: Page) {
  const warnings: string[] = [];
  const errors: string[] = [];
  page.on('console', (m: ConsoleMessage) => {
    if (m.type() === 'warning' && m.text() !== HARNESS_WARNING) warnings.push(m.text());
    if (m.type() === 'error') errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  return { warnings, errors };
}

export const userButton = (page: Page) => page.getByRole('button', { name: /用户中心/ });
export const pageArea = (page: Page) => page.locator('main.page-shell');

const adminTokens = new Map<string, Promise<string>>();

/**
 * A token of the administrator that the fixture service knows (admin@school.test). The service
 * limits how often one address gets a code, so each worker's service signs it in once; tests
 * that use it must not sign it out.
 */
export function adminToken(service: { url: string; signIn(email: string): Promise<string> }): Promise<string> {
  let t = adminTokens.get(service.url);
  if (!t) {
    t = service.signIn('admin@school.test');
    adminTokens.set(service.url, t);
  }
  return t;
}

/** The rendered height of an element as its style computes it (not caught mid-animation). */
export function cssHeight(page: Page, selector: string): Promise<string> {
  return page.locator(selector).evaluate((el) => getComputedStyle(el).height);
}

/** Where the navigation bar sits once its entrance has finished. */
export async function navTop(page: Page): Promise<number> {
  const nav = page.locator('header.nav');
  await nav.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
  return (await nav.boundingBox())!.y;
}
