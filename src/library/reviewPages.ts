// The library's rows, a page at a time: the first page at once, the next when the teacher comes
// near the end. The service keeps its order across pages (newest change first), and the list
// neither sorts nor filters on this side, so the rows shown are always the top of that order.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, UserError } from '../client/api';
import type { ToastApi } from '../frame/toast';
import type { ReviewSummary } from '../workbench/model';
import { listFailure, reviewsOf } from './reviewListModel';

/** Rows per page: more than one screen of rows, little to send. */
export const PAGE_SIZE = 50;
/** The most the service answers in one page. */
export const MAX_PAGE = 200;

export const UNREADABLE = '服务返回的数据无法识别，请稍后重试';

export interface ReviewPage {
  rows: ReviewSummary[];
  /** Where the next page starts, or null after the last. */
  next: string | null;
}

/** The path of the page of `limit` rows after `after` (the top without). */
export function pagePath(limit: number, after: string | null): string {
  return `/api/reviews?limit=${limit}${after === null ? '' : `&after=${encodeURIComponent(after)}`}`;
}

/** A page of the service's answer, or null when it carries none. */
export function pageOf(answer: unknown): ReviewPage | null {
  const rows = reviewsOf(answer);
  const next = (answer as { next?: unknown } | null)?.next;
  if (!rows || (next !== null && typeof next !== 'string')) return null;
  return { rows, next };
}

/** `more` after `shown`, each review once: a row already shown keeps its place. */
export function appendRows(shown: readonly ReviewSummary[], more: readonly ReviewSummary[]): ReviewSummary[] {
  const seen = new Set(shown.map((r) => String(r.id)));
  const out = shown.slice();
  for (const r of more) {
    if (seen.has(String(r.id))) continue;
    seen.add(String(r.id));
    out.push(r);
  }
  return out;
}

/** How many rows a reload asks for: as many as are shown, so nothing the teacher scrolled to goes. */
export function reloadSize(shown: number): number {
  return Math.min(MAX_PAGE, Math.max(PAGE_SIZE, shown));
}

export interface ListState {
  rows: ReviewSummary[];
  next: string | null;
  /** The first page (or a reload) is on its way. */
  loading: boolean;
  /** The next page: on its way, or failed and waiting for the teacher's retry. */
  more: 'idle' | 'loading' | 'failed';
  /** The service was out of reach at the last reload. */
  offline: boolean;
}

export const EMPTY_LIST: ListState = { rows: [], next: null, loading: true, more: 'idle', offline: false };

/**
 * The loading rules, apart from any screen: a reload replaces the rows and wins over every load
 * started before it; a next page is asked for once at a time and only after a page with more.
 * A failure loses nothing already shown.
 */
export class ReviewPager {
  private state: ListState = EMPTY_LIST;
  private round = 0;
  private pendingReloads = 0;

  constructor(
    private readonly fetch: (path: string) => Promise<unknown>,
    private readonly changed: (s: ListState) => void,
    private readonly failed: (text: string) => void,
  ) {}

  get current(): ListState {
    return this.state;
  }

  private set(patch: Partial<ListState>): void {
    this.state = { ...this.state, ...patch };
    this.changed(this.state);
  }

  async reload(): Promise<void> {
    const round = ++this.round;
    this.pendingReloads += 1;
    this.set({ loading: true });
    try {
      const page = pageOf(await this.fetch(pagePath(reloadSize(this.state.rows.length), null)));
      if (!page) throw new UserError(UNREADABLE);
      if (round === this.round) this.set({ rows: page.rows, next: page.next, more: 'idle', offline: false });
    } catch (err) {
      if (round !== this.round) return;
      const failure = listFailure(err);
      if (failure.offline) this.set({ offline: true });
      else this.failed(failure.toast);
    } finally {
      this.pendingReloads -= 1;
      // Overlapping reloads: the flag stays until the last one has answered.
      if (this.pendingReloads === 0) this.set({ loading: false });
    }
  }

  /** The next page, when there is one and nothing is being loaded. */
  async loadMore(): Promise<void> {
    const { next, more, loading } = this.state;
    if (next === null || more === 'loading' || loading) return;
    const round = this.round;
    this.set({ more: 'loading' });
    try {
      const page = pageOf(await this.fetch(pagePath(PAGE_SIZE, next)));
      if (!page) throw new UserError(UNREADABLE);
      if (round !== this.round) return;
      this.set({ rows: appendRows(this.state.rows, page.rows), next: page.next, more: 'idle' });
    } catch (err) {
      if (round !== this.round) return;
      this.set({ more: 'failed' });
      this.failed(errorText(err));
    }
  }
}

/** The pager as a screen's state; `retry` is offered on the failure's toast. */
export function useReviewPages(fetch: (path: string) => Promise<unknown>, toast: ToastApi) {
  const [state, setState] = useState<ListState>(EMPTY_LIST);
  const pager = useRef<ReviewPager | null>(null);
  const alive = useRef(true);
  if (!pager.current) {
    const p: ReviewPager = new ReviewPager(
      fetch,
      (s) => {
        if (alive.current) setState(s);
      },
      (text) => {
        if (!alive.current) return;
        // A page that failed is offered again from its toast; a failed reload has the rows it kept.
        if (p.current.more === 'failed') toast.push(text, 'bad', { label: '重试', run: () => void p.loadMore() });
        else toast.push(text, 'bad');
      },
    );
    pager.current = p;
  }
  useEffect(() => {
    alive.current = true;
    void pager.current!.reload();
    return () => {
      alive.current = false;
    };
  }, []);
  const p = pager.current;
  return { state, reload: () => p.reload(), loadMore: () => p.loadMore() };
}
