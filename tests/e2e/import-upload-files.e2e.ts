import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { expect, test } from './fixtures';
import { toastsSeen } from './account-helpers';
import { openImport, requestsTo, type DraftSeen } from './fixtures/importPanel';
import type { Page } from '@playwright/test';

// The paper files come from the same fixtures as the service's conversion tests.
const FILES_BIN = resolve(import.meta.dirname, '../../build/bench/convert/velmora_paper_files');
const dir = mkdtempSync(join(tmpdir(), 'velmora-paper-files-'));
execFileSync(FILES_BIN, [dir]);
const docx = readFileSync(join(dir, 'paper.docx'));
const docxText = readFileSync(join(dir, 'paper.txt'), 'utf8');
const photo = readFileSync(join(dir, 'photo.png'));
const scan = readFileSync(join(dir, 'scan.pdf'));

/** The split draft the upload leads to. */
async function draftAfterUpload(page: Page): Promise<DraftSeen> {
  const r = await page.waitForResponse((r) => /\/api\/reviews\/\d+\/split$/.test(new URL(r.url()).pathname));
  expect(r.status()).toBe(200);
  return ((await r.json()) as { draft: DraftSeen }).draft;
}

const DOCX_TYPE = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';

/** The sample papers leave answers out: the panel stops at the preview with a warning, and saves when asked. */
async function saveHeldDraft(page: Page, warning: RegExp): Promise<void> {
  await expect.poll(async () => (await toastsSeen(page, 'warn')).join('\n')).toMatch(warning);
  await page.getByRole('button', { name: '保存 2 道题' }).click();
}

test('a docx chosen in the picker comes back as text with its list numbers, the toast gives the note and the length, and the split draft is saved', async ({
  page,
  service,
}) => {
  await openImport(page, service);
  const uploads = requestsTo(page, '/api/upload/file');
  const splits = requestsTo(page, '/split');
  const drafted = draftAfterUpload(page);
  await page.locator('input[type=file]').setInputFiles({ name: '高二期中阅读.docx', mimeType: DOCX_TYPE, buffer: docx });
  const draft = await drafted;
  expect(uploads).toHaveLength(1);
  // What the paste box held is what the splitter got.
  expect(splits[0].postDataJSON()).toEqual({ text: docxText });
  expect(draft.questions.map((q) => q.numberLabel)).toEqual(['21', '22']);
  expect(draft.questions[1].options?.map((o) => `${o.label}. ${o.text}`)).toEqual([
    'A. The biology teacher.',
    'B. A local charity.',
    'C. The school library.',
    'D. The garden club.',
  ]);
  // The key's first entry is a blank.
  await saveHeldDraft(page, /^切分结果需要核对，尚未保存：第 21 题：答案中没有给出，未填写。$/);
  await expect(page.getByRole('dialog', { name: '导入试卷' })).toHaveCount(0);
  await expect
    .poll(() => toastsSeen(page, 'ok'))
    .toEqual([`已从 docx 提取文字（含自动编号）（${docxText.length} 字符），正在自动切分…`, '已导入']);
  await expect(page.locator('.rd-counts')).toHaveText(`2 题 · ${draft.passages.length} 篇原文 · 0 题已讲评`);
});

test('a photo is read by OCR: question numbers and option letters reach the splitter and its draft is saved', async ({ page, service }) => {
  test.setTimeout(60_000); // OCR of a page takes seconds on a busy machine
  await openImport(page, service);
  const splits = requestsTo(page, '/split');
  const drafted = draftAfterUpload(page);
  const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/upload/file');
  await page.locator('input[type=file]').setInputFiles({ name: 'IMG_0412.png', mimeType: 'image/png', buffer: photo });
  const reply = await answered;
  expect(reply.status()).toBe(200);
  const { text, note } = (await reply.json()) as { text: string; note: string };
  expect(note).toMatch(/^图片文字识别完成，请核对/);
  for (const label of [
    '31. Why did Lily stay at home that day?',
    'A. She was ill.',
    'B. Her dog refused to go.',
    '32. What happened to the train?',
    'D. It was cancelled.',
  ]) {
    expect(text).toContain(label);
  }
  const draft = await drafted;
  expect(splits[0].postDataJSON()).toEqual({ text: text.trim() });
  expect(draft.questions.map((q) => q.numberLabel)).toEqual(['31', '32']);
  expect(draft.questions.map((q) => q.options?.map((o) => o.label).join(''))).toEqual(['ABCD', 'ABCD']);
  await saveHeldDraft(page, /^切分结果需要核对，尚未保存：没有找到答案，题目都未填写答案。$/);
  await expect(page.getByRole('dialog', { name: '导入试卷' })).toHaveCount(0);
  await expect.poll(() => toastsSeen(page, 'ok')).toEqual([`${note}（${text.length} 字符），正在自动切分…`, '已导入']);
});

test('a scanned PDF shows which page the service is reading while it uploads, then goes on to the split', async ({ page, service }) => {
  test.setTimeout(90_000); // three pages of OCR on a busy machine
  await openImport(page, service);
  const uploads = requestsTo(page, '/api/upload/file');
  const asked = requestsTo(page, '');
  const splits = requestsTo(page, '/split');
  const drafted = draftAfterUpload(page);
  const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/upload/file');
  await page.locator('input[type=file]').setInputFiles({ name: '期中扫描件.pdf', mimeType: 'application/pdf', buffer: scan });
  // The marker: the button and the line under it name the page being read.
  await expect(page.getByRole('button', { name: /^正在识别第 [123] \/ 3 页$/ })).toBeDisabled({ timeout: 60_000 });
  await expect(page.locator('.imp-status')).toHaveText(/^正在识别第 [123] \/ 3 页$/);
  const reply = await answered;
  expect(reply.status()).toBe(200);
  const { text, note } = (await reply.json()) as { text: string; note: string };
  expect(note).toMatch(/^PDF 共 3 页，3 页为扫描件已识别/);
  // The pages in their order.
  for (let q = 21; q < 26; q++) expect(text.indexOf(`${q}. `)).toBeLessThan(text.indexOf(`${q + 1}. `));
  // Its progress was asked for under the upload's own name, by the teacher's token.
  const id = new URL(uploads[0].url()).searchParams.get('progress');
  expect(id).toMatch(/^[\w-]{22,64}$/);
  const polls = asked.filter((r) => new URL(r.url()).pathname.startsWith('/api/upload/progress/'));
  expect(polls.length).toBeGreaterThan(0);
  expect(polls.every((r) => new URL(r.url()).pathname === `/api/upload/progress/${id}`)).toBe(true);
  // Then the usual road: the text goes to the splitter.
  await drafted;
  expect(splits[0].postDataJSON()).toEqual({ text: text.trim() });
  await expect.poll(() => toastsSeen(page, 'ok')).toContain(`${note}（${text.length} 字符），正在自动切分…`);
});

test("a file that is not what its name says gets the service's Chinese refusal and the panel stays usable", async ({ page, service }) => {
  await openImport(page, service);
  await page
    .locator('input[type=file]')
    .setInputFiles({ name: '试卷.docx', mimeType: DOCX_TYPE, buffer: Buffer.from('<!doctype html><p>not a paper</p>') });
  await expect
    .poll(() => toastsSeen(page, 'bad'))
    .toContain('这是网页文件（HTML），不是Word 文档（docx），请把试卷另存为 docx 或 PDF 后再上传');
  await expect(page.getByRole('button', { name: '开始切分' })).toBeEnabled();
});
