// Reviews kept on this device for offline lecture in a browser: every review the teacher opens is
// kept in IndexedDB, read-only, as the desktop's review folder is. A cap holds them, the oldest
// opened leaving first unless "固定"; signing out clears them.
import { useEffect, useState } from 'preact/hooks';
import { countAnalyzed, type Review } from '../workbench/model';

export const DEFAULT_CAP_BYTES = 200 * 1024 * 1024;
/** The cap in bytes, when set on this device (tests set a small one). */
export const CAP_KEY = 'lumora.offline.capBytes';

const DB_NAME = 'velmora-offline';
const ENTRIES = 'entries';
const BODIES = 'bodies';
const META = 'meta';

export interface KeptEntry {
  id: number;
  title: string;
  /** The stored size of the review, in bytes of its JSON text. */
  bytes: number;
  /** When it was last opened (ms); the oldest leave first. */
  keptAt: number;
  pinned: boolean;
  passages: number;
  questions: number;
  analyzed: number;
}

export type KeepOutcome = { ok: true; evicted: number[] } | { ok: false; reason: string };

export function capBytes(): number {
  try {
    const v = Number(localStorage.getItem(CAP_KEY));
    if (Number.isFinite(v) && v > 0) return Math.floor(v);
  } catch {
    /* no storage: the default */
  }
  return DEFAULT_CAP_BYTES;
}

export function sizeText(bytes: number): string {
  if (bytes < 1024 * 1024) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/**
 * Which kept reviews leave so that `incoming` fits under `cap`: the oldest opened first, never a
 * pinned one. Null when it cannot fit even so; `incoming` replaces an entry of its own id.
 */
export function evictionPlan(kept: readonly KeptEntry[], incoming: KeptEntry, cap: number): number[] | null {
  const others = kept.filter((e) => e.id !== incoming.id);
  let total = incoming.bytes + others.reduce((n, e) => n + e.bytes, 0);
  const out: number[] = [];
  const candidates = others.filter((e) => !e.pinned).sort((a, b) => a.keptAt - b.keptAt || a.id - b.id);
  for (const e of candidates) {
    if (total <= cap) break;
    out.push(e.id);
    total -= e.bytes;
  }
  return total <= cap ? out : null;
}

/** Why a review could not be kept under the cap, in a teacher's words. */
export function overCapText(cap: number, pinned: boolean): string {
  return pinned
    ? `固定的讲评已占满离线空间（上限 ${sizeText(cap)}），这份讲评没有存到本机；取消固定几份后再打开即可。`
    : `这份讲评超过了离线空间上限（${sizeText(cap)}），没有存到本机。`;
}

export const QUOTA_TEXT = '浏览器的存储空间已满，这份讲评没有存到本机；已存的离线讲评都还在。';
export const STORE_TEXT = '这台电脑的浏览器不能保存离线讲评（可能是无痕窗口），联网时仍可正常使用。';

function isQuota(err: unknown): boolean {
  const name = (err as { name?: unknown } | null)?.name;
  return name === 'QuotaExceededError';
}

/** A failure of the store in a teacher's words: a full disk or quota, or a store that is not there. */
export function storeFailureText(err: unknown): string {
  return isQuota(err) ? QUOTA_TEXT : STORE_TEXT;
}

function open(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    if (typeof indexedDB === 'undefined') {
      reject(new Error('indexedDB unavailable'));
      return;
    }
    const req = indexedDB.open(DB_NAME, 1);
    req.onupgradeneeded = () => {
      const db = req.result;
      db.createObjectStore(ENTRIES, { keyPath: 'id' });
      db.createObjectStore(BODIES);
      db.createObjectStore(META);
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
    req.onblocked = () => reject(new Error('indexedDB blocked'));
  });
}

function done<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

/** Runs `work` in one transaction and resolves with its value once that transaction has committed. */
async function inTx<T>(mode: IDBTransactionMode, work: (tx: IDBTransaction) => Promise<T>): Promise<T> {
  const db = await open();
  try {
    const tx = db.transaction([ENTRIES, BODIES, META], mode);
    const finished = new Promise<void>((resolve, reject) => {
      tx.oncomplete = () => resolve();
      // A failed request (a full quota among them) aborts the whole transaction: nothing half-kept.
      tx.onabort = () => reject(tx.error ?? new DOMException('aborted', 'AbortError'));
    });
    let value: T;
    try {
      value = await work(tx);
    } catch (err) {
      try {
        tx.abort();
      } catch {
        /* already ended */
      }
      await finished.catch(() => {});
      throw err;
    }
    await finished;
    return value;
  } finally {
    db.close();
  }
}

const listeners = new Set<() => void>();
const changed = () => listeners.forEach((l) => l());

/** Called after every change to what is kept. */
export function onKeptChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

const byteLength = (text: string) => new TextEncoder().encode(text).length;

/**
 * Keeps the review as opened, for `owner` (the signed-in account); a different owner's reviews
 * leave first. Never throws: a refusal says why, and what was kept before stays.
 */
export async function keepReview(review: Review, owner: string, cap = capBytes(), now = Date.now()): Promise<KeepOutcome> {
  const text = JSON.stringify(review);
  try {
    const outcome = await inTx('readwrite', async (tx) => {
      const entries = tx.objectStore(ENTRIES);
      const bodies = tx.objectStore(BODIES);
      const meta = tx.objectStore(META);
      if ((await done(meta.get('owner'))) !== owner) {
        entries.clear();
        bodies.clear();
        meta.put(owner, 'owner');
      }
      const kept = (await done(entries.getAll())) as KeptEntry[];
      const before = kept.find((e) => e.id === review.id);
      const entry: KeptEntry = {
        id: review.id,
        title: review.title,
        bytes: byteLength(text),
        keptAt: now,
        pinned: before?.pinned ?? false,
        passages: review.passages.length,
        questions: review.questions.length,
        analyzed: countAnalyzed(review),
      };
      const plan = evictionPlan(kept, entry, cap);
      if (!plan) return { ok: false as const, reason: overCapText(cap, entry.bytes <= cap) };
      for (const id of plan) {
        entries.delete(id);
        bodies.delete(id);
      }
      entries.put(entry);
      bodies.put(text, review.id);
      return { ok: true as const, evicted: plan };
    });
    if (outcome.ok) changed();
    return outcome;
  } catch (err) {
    return { ok: false, reason: storeFailureText(err) };
  }
}

/** The kept reviews, the last opened first; empty when the store cannot be read. */
export async function keptEntries(): Promise<KeptEntry[]> {
  try {
    const all = await inTx('readonly', async (tx) => (await done(tx.objectStore(ENTRIES).getAll())) as KeptEntry[]);
    return all.sort((a, b) => b.keptAt - a.keptAt);
  } catch {
    return [];
  }
}

/** The kept copy of a review, or null. */
export async function keptReview(id: number): Promise<Review | null> {
  try {
    const text = await inTx('readonly', async (tx) => (await done(tx.objectStore(BODIES).get(id))) as string | undefined);
    return typeof text === 'string' ? (JSON.parse(text) as Review) : null;
  } catch {
    return null;
  }
}

/** Pins or unpins one; pinning is refused when the pinned ones would pass the cap. */
export async function setPinned(id: number, pinned: boolean, cap = capBytes()): Promise<string | null> {
  try {
    const refusal = await inTx('readwrite', async (tx) => {
      const entries = tx.objectStore(ENTRIES);
      const all = (await done(entries.getAll())) as KeptEntry[];
      const entry = all.find((e) => e.id === id);
      if (!entry) return '这份讲评已不在本机';
      if (pinned) {
        const total = all.filter((e) => e.pinned || e.id === id).reduce((n, e) => n + e.bytes, 0);
        if (total > cap) return `固定的讲评合计不能超过离线空间上限（${sizeText(cap)}），请先取消固定其他讲评`;
      }
      entries.put({ ...entry, pinned });
      return null;
    });
    if (refusal === null) changed();
    return refusal;
  } catch (err) {
    return storeFailureText(err);
  }
}

export async function removeKept(id: number): Promise<void> {
  await inTx('readwrite', async (tx) => {
    tx.objectStore(ENTRIES).delete(id);
    tx.objectStore(BODIES).delete(id);
  });
  changed();
}

/** Forgets every kept review (signing out). */
export async function clearKept(): Promise<void> {
  try {
    await inTx('readwrite', async (tx) => {
      tx.objectStore(ENTRIES).clear();
      tx.objectStore(BODIES).clear();
      tx.objectStore(META).clear();
    });
  } catch {
    /* nothing could be kept either */
  }
  changed();
}

/** The kept reviews, read again after every change; null until first read. */
export function useKeptEntries(enabled = true): KeptEntry[] | null {
  const [entries, setEntries] = useState<KeptEntry[] | null>(null);
  useEffect(() => {
    if (!enabled) return undefined;
    let live = true;
    const read = () => void keptEntries().then((e) => live && setEntries(e));
    read();
    const off = onKeptChange(read);
    return () => {
      live = false;
      off();
    };
  }, [enabled]);
  return entries;
}
