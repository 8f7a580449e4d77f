import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { expect, test } from './fixtures';
import { toastsSeen } from './account-helpers';
import { openImport, requestsTo } from './fixtures/importPanel';

// The paper files come from the same fixtures as the service's conversion tests.
const FILES_BIN = resolve(import.meta.dirname, '../../build/bench/convert/velmora_paper_files');
const dir = mkdtempSync(join(tmpdir(), 'velmora-paper-files-'));
execFileSync(FILES_BIN, [dir]);
const docx = readFileSync(join(dir, 'paper.docx'));
const docxText = readFileSync(join(dir, 'paper.txt'), 'utf8');
const photo = readFileSync(join(dir, 'photo.png'));

const PASTE = '把整份试卷的文字粘贴进来，包含题号、选项与答案（有就带上）';
const DOCX_TYPE = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';

test('a docx chosen in the picker comes back as text with its list numbers, and the toast gives the note and the length', async ({ page, service }) => {
  await openImport(page, service);
  const uploads = requestsTo(page, '/api/upload/file');
  await page.locator('input[type=file]').setInputFiles({ name: '高二期中阅读.docx', mimeType: DOCX_TYPE, buffer: docx });
  await expect(page.getByPlaceholder(PASTE)).toHaveValue(docxText);
  expect(uploads).toHaveLength(1);
  await expect.poll(() => toastsSeen(page, 'ok'))
    .toContain(`已从 docx 提取文字（含自动编号）（${docxText.length} 字符），正在自动切分…`);
});

test('a photo is read by OCR: question numbers and option letters reach the paste box', async ({ page, service }) => {
  test.setTimeout(60_000);  // OCR of a page takes seconds on a busy machine
  await openImport(page, service);
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/upload/file'));
  await page.locator('input[type=file]').setInputFiles({ name: 'IMG_0412.png', mimeType: 'image/png', buffer: photo });
  const reply = await answered;
  expect(reply.status()).toBe(200);
  const { text, note } = (await reply.json()) as { text: string; note: string };
  expect(note).toMatch(/^图片文字识别完成，请核对/);
  await expect(page.getByPlaceholder(PASTE)).toHaveValue(text.trim());
  for (const label of ['31. Why did Lily stay at home that day?', 'A. She was ill.', 'B. Her dog refused to go.', '32. What happened to the train?', 'D. It was cancelled.']) {
    expect(text).toContain(label);
  }
  await expect.poll(() => toastsSeen(page, 'ok')).toContain(`${note}（${text.length} 字符），正在自动切分…`);
});

test('a file that is not what its name says gets the service\'s Chinese refusal and the panel stays usable', async ({ page, service }) => {
  await openImport(page, service);
  await page.locator('input[type=file]').setInputFiles({ name: '试卷.docx', mimeType: DOCX_TYPE, buffer: Buffer.from('<!doctype html><p>not a paper</p>') });
  await expect.poll(() => toastsSeen(page, 'bad'))
    .toContain('这是网页文件（HTML），不是Word 文档（docx），请把试卷另存为 docx 或 PDF 后再上传');
  await expect(page.getByRole('button', { name: '开始切分' })).toBeEnabled();
});
