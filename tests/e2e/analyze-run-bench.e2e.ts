// Timing of one press of "AI 讲评全部" on a 45-question paper in headless Chromium against the
// real service, the fake provider taking 3 s per call: from the press to the final toast, next
// to the lower bound of a single request of the whole paper (waves of the service's parallel
// calls). Prints figures and writes them to bench/results/analyze-run.txt; asserts nothing about
// time. Runs only with VELMORA_BENCH=1.
import { rmSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, startService, test } from './fixtures';
import { toastsSeen } from './account-helpers';
import { startFakeProvider } from './fixtures/fakeProvider';
import { largeReviewFile } from './fixtures/reviewFile';
import { importReview, signedIn, teacher } from './fixtures/workbench';

const OUT = resolve(import.meta.dirname, '../../bench/results/analyze-run.txt');
const CALL_MS = 3000;
const QUESTIONS = 45;

test.skip(!process.env.VELMORA_BENCH, 'timing run: set VELMORA_BENCH=1');
test.setTimeout(240_000);

test('one press on 45 questions at 3 s per call', async ({ browser }) => {
  const lines: string[] = [];
  for (const parallel of [24, 8]) {
    const provider = await startFakeProvider(CALL_MS);
    process.env.VELMORA_AI_PARALLEL = String(parallel);
    const service = await startService(['--deepseek-url', provider.url]);
    delete process.env.VELMORA_AI_PARALLEL;
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    try {
      const admin = await service.signIn('admin@school.test');
      await fetch(`${service.url}/api/admin/settings`, {
        method: 'PUT',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${admin}` },
        body: JSON.stringify({ 'llm.defaultProvider': 'deepseek', deepseekKey: 'sk-bench' }),
      });
      const token = await teacher(service, `bench-${parallel}`);
      const file = largeReviewFile(15);
      const id = await importReview(service, token, {
        ...file,
        questions: file.questions.map((q) => ({ ...q, analyzedAt: '', analysis: null })),
      });
      await signedIn(page, token);
      await page.goto(`${service.url}/reviews/${id}`);
      await page.locator('.rd-wrap').waitFor();
      const steps: number[] = [];
      page.on('response', (r) => r.url().endsWith(`/api/reviews/${id}/analyze`) && steps.push(Date.now()));
      const t0 = Date.now();
      await page.locator('.rd-actions .btn-primary').click();
      await expect
        .poll(() => toastsSeen(page, 'ok'), { timeout: 200_000, intervals: [50] })
        .toContainEqual(expect.stringContaining(`已讲评 ${QUESTIONS} 题`));
      const wall = Date.now() - t0;
      const bound = (QUESTIONS / parallel) * CALL_MS;
      const waves = Math.ceil(QUESTIONS / parallel) * CALL_MS;
      const line =
        `parallel ${parallel}: one press ${(wall / 1000).toFixed(2)} s in ${steps.length} steps ` +
        `(steps landed at ${steps.map((t) => ((t - t0) / 1000).toFixed(1)).join(', ')} s); ` +
        `lower bound ${QUESTIONS}/${parallel} × 3 s = ${(bound / 1000).toFixed(2)} s (${(waves / 1000).toFixed(0)} s in whole waves); ` +
        `ratio ${(wall / bound).toFixed(2)}`;
      console.log(line);
      lines.push(line);
    } finally {
      await context.close();
      service.proc.kill('SIGTERM');
      rmSync(service.dataDir, { recursive: true, force: true });
      await provider.close();
    }
  }
  writeFileSync(OUT, `# one press of "AI 讲评全部", ${QUESTIONS} questions, fake provider ${CALL_MS} ms per call\n${lines.join('\n')}\n`);
});
