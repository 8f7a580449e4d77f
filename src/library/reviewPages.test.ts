import { afterEach, describe, expect, it } from 'vitest';
import { ApiError, apiRequest, NETWORK_TEXT } from '../client/api';
import type { ReviewSummary } from '../workbench/model';
import { appendRows, type ListState, MAX_PAGE, PAGE_SIZE, pageOf, pagePath, ReviewPager, reloadSize, UNREADABLE } from './reviewPages';

const row = (id: number): ReviewSummary => ({
  id,
  kind: id % 3 ? 'review' : 'single',
  title: `T${id}`,
  passageCount: 1,
  questionCount: 2,
  updatedAt: '2026-03-07 08:00:00',
});
const ids = (s: ListState) => s.rows.map((r) => r.id);

/** A service whose answers the test hands out one request at a time. */
function scripted() {
  const asked: { path: string; answer(v: unknown): void; fail(e: unknown): void }[] = [];
  const fetch = (path: string) =>
    new Promise<unknown>((answer, fail) => {
      asked.push({ path, answer, fail });
    });
  const failures: string[] = [];
  const pager = new ReviewPager(
    fetch,
    () => {},
    (t) => failures.push(t),
  );
  return { asked, pager, failures };
}

describe('pages of the list', () => {
  it.each([
    [
      { reviews: [row(1)], next: '5.1' },
      { rows: [row(1)], next: '5.1' },
    ],
    [
      { reviews: [], next: null },
      { rows: [], next: null },
    ],
    [{ reviews: [row(1)] }, null],
    [{ reviews: [row(1)], next: 7 }, null],
    [{ next: null }, null],
    [null, null],
  ])('reads %j as %j', (answer, page) => {
    expect(pageOf(answer)).toEqual(page);
  });

  it('asks by size and position, the position as the service gave it', () => {
    expect(pagePath(50, null)).toBe('/api/reviews?limit=50');
    expect(pagePath(50, '1767225600000.42')).toBe('/api/reviews?limit=50&after=1767225600000.42');
    expect(pagePath(2, 'a&b')).toBe('/api/reviews?limit=2&after=a%26b');
  });

  it.each([
    [0, PAGE_SIZE],
    [PAGE_SIZE + 1, PAGE_SIZE + 1],
    [1000, MAX_PAGE],
  ])('a reload with %i rows shown asks for %i', (shown, size) => {
    expect(reloadSize(shown)).toBe(size);
  });

  it('keeps each review once, where it was first shown', () => {
    expect(appendRows([row(1), row(2)], [row(2), row(3), row(3)]).map((r) => r.id)).toEqual([1, 2, 3]);
  });

  it('loads the first page, then each next page once, until the last', async () => {
    const { asked, pager } = scripted();
    const first = pager.reload();
    expect(asked.map((a) => a.path)).toEqual(['/api/reviews?limit=50']);
    void pager.loadMore(); // nothing to go on from yet
    asked[0].answer({ reviews: [row(1), row(2)], next: 'p1' });
    await first;
    expect(pager.current).toMatchObject({ loading: false, next: 'p1', more: 'idle' });

    const second = pager.loadMore();
    void pager.loadMore(); // the one on its way is enough
    expect(asked.map((a) => a.path)).toEqual(['/api/reviews?limit=50', '/api/reviews?limit=50&after=p1']);
    expect(pager.current.more).toBe('loading');
    asked[1].answer({ reviews: [row(2), row(3)], next: null });
    await second;
    expect(ids(pager.current)).toEqual([1, 2, 3]);
    void pager.loadMore();
    expect(asked).toHaveLength(2);
  });

  it('a failed page keeps every row shown and is asked for again on retry', async () => {
    const { asked, pager, failures } = scripted();
    const first = pager.reload();
    asked[0].answer({ reviews: [row(1)], next: 'p1' });
    await first;
    const failing = pager.loadMore();
    asked[1].fail(new ApiError('服务繁忙', 503));
    await failing;
    expect(pager.current).toMatchObject({ more: 'failed', next: 'p1' });
    expect(ids(pager.current)).toEqual([1]);
    expect(failures).toEqual(['服务繁忙']);

    const again = pager.loadMore();
    expect(asked[2].path).toBe('/api/reviews?limit=50&after=p1');
    asked[2].answer({ reviews: [row(2)], next: null });
    await again;
    expect(ids(pager.current)).toEqual([1, 2]);
    expect(pager.current.more).toBe('idle');
  });

  it('a reload wins over a page asked for before it, and asks for as many rows as are shown', async () => {
    const { asked, pager } = scripted();
    const first = pager.reload();
    asked[0].answer({ reviews: Array.from({ length: 50 }, (_, i) => row(i + 1)), next: 'p1' });
    await first;
    const second = pager.loadMore();
    asked[1].answer({ reviews: Array.from({ length: 10 }, (_, i) => row(i + 51)), next: 'p2' });
    await second;
    const stale = pager.loadMore();
    const fresh = pager.reload();
    expect(asked[3].path).toBe('/api/reviews?limit=60');
    asked[2].answer({ reviews: [row(999)], next: null }); // the page from before the reload
    await stale;
    asked[3].answer({ reviews: [row(7), row(8)], next: null });
    await fresh;
    expect(ids(pager.current)).toEqual([7, 8]);
    expect(pager.current).toMatchObject({ loading: false, next: null, more: 'idle' });
  });

  it('overlapping reloads: the last one started gives the rows, loading ends with the last answer', async () => {
    const { asked, pager } = scripted();
    const older = pager.reload();
    const newer = pager.reload();
    asked[1].answer({ reviews: [row(2)], next: null });
    await newer;
    expect(pager.current).toMatchObject({ loading: true });
    asked[0].answer({ reviews: [row(1)], next: null });
    await older;
    expect(ids(pager.current)).toEqual([2]);
    expect(pager.current.loading).toBe(false);
  });

  it.each([
    ['a refusal', (a: { fail(e: unknown): void }) => a.fail(new ApiError('服务出错了', 500)), ['服务出错了'], false],
    ['an answer without a list', (a: { answer(v: unknown): void }) => a.answer({ reviews: 'x' }), [UNREADABLE], false],
  ])('a reload that meets %s keeps the rows and says why', async (_, end, said, offline) => {
    const { asked, pager, failures } = scripted();
    const first = pager.reload();
    asked[0].answer({ reviews: [row(1)], next: 'p1' });
    await first;
    const second = pager.reload();
    end(asked[1] as never);
    await second;
    expect(ids(pager.current)).toEqual([1]);
    expect(pager.current.next).toBe('p1');
    expect(pager.current.offline).toBe(offline);
    expect(failures).toEqual(said);
  });

  describe('without the service', () => {
    const real = globalThis.fetch;
    afterEach(() => {
      globalThis.fetch = real;
    });

    it('a reload is the offline note, a page a toast that says the network', async () => {
      let up = true;
      globalThis.fetch = (async (input: RequestInfo | URL) => {
        if (!up) throw new TypeError('Failed to fetch');
        const after = String(input).includes('after=');
        return new Response(JSON.stringify({ reviews: [row(after ? 2 : 1)], next: after ? null : 'p1' }), {
          headers: { 'Content-Type': 'application/json' },
        });
      }) as typeof fetch;
      const failures: string[] = [];
      const pager = new ReviewPager(
        (p) => apiRequest(p),
        () => {},
        (t) => failures.push(t),
      );
      await pager.reload();
      up = false;
      await pager.loadMore();
      expect(failures).toEqual([NETWORK_TEXT]);
      await pager.reload();
      expect(pager.current).toMatchObject({ offline: true, more: 'failed' });
      expect(ids(pager.current)).toEqual([1]);
      expect(failures).toEqual([NETWORK_TEXT]);
      up = true;
      await pager.reload();
      await pager.loadMore();
      expect(pager.current.offline).toBe(false);
      expect(ids(pager.current)).toEqual([1, 2]);
    });
  });
});
