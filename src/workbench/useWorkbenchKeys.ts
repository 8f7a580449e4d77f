// The workbench's keys: F5 starts the lecture, J and K (and ↓ ↑ in the list) walk the questions,
// and the head of the question walked to takes the focus once it is drawn.
import { useEffect, useLayoutEffect, useRef, type MutableRef } from 'preact/hooks';
import { stepFrom } from './edits';
import { revealScroll } from './lecture';
import type { Id, Question, Review } from './model';

const isTyping = (t: EventTarget | null) =>
  t instanceof HTMLElement &&
  (t.isContentEditable || t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement);

/** Focuses the listed head of a question and scrolls its list, never the page, to show it. */
function focusListed(id: Id): boolean {
  const row = document.querySelector<HTMLElement>(`.rd-questions [data-question="${CSS.escape(String(id))}"]`);
  const head = row?.querySelector<HTMLElement>('.rd-q-head');
  const list = row?.closest<HTMLElement>('.rd-questions');
  if (!row || !head || !list) return false;
  head.focus({ preventScroll: true });
  const top = row.getBoundingClientRect().top - list.getBoundingClientRect().top + list.scrollTop;
  list.scrollTop = revealScroll({ top: list.scrollTop, height: list.clientHeight }, { top, height: row.offsetHeight }, 8);
  return true;
}

/** How far a key walks the questions: J and K anywhere, ↓ and ↑ only in the list; 0 for any other. */
export function keyStep(key: string, inList: boolean): number {
  const k = key.length === 1 ? key.toLowerCase() : key;
  if (k === 'j') return 1;
  if (k === 'k') return -1;
  if (inList && (k === 'ArrowDown' || k === 'ArrowUp')) return k === 'ArrowDown' ? 1 : -1;
  return 0;
}

export interface KeysLive {
  review: Review | null;
  /** The order the keys walk, as the list shows it. */
  order: Question[];
  selectedId: Id | null;
  /** Whether the keys walk now: no lecture, import or dialog over the workbench. */
  keys: boolean;
}

export function useWorkbenchKeys(live: MutableRef<KeysLive>, importOpen: boolean, onLecture: () => void, select: (id: Id) => void) {
  /** The question whose head takes the focus once it is drawn, after a move by keyboard. */
  const pendingFocus = useRef<{ id: Id; tries: number } | null>(null);

  // F5 starts the lecture, as it starts a slide show; the page is never reloaded in front of a class.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'F5' || e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
      e.preventDefault();
      if (live.current.review && !importOpen) onLecture();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [importOpen]);

  // J and K walk the questions anywhere but in a text field; ↓ and ↑ do while the list has the focus.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!live.current.keys || e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey || isTyping(e.target)) return;
      const by = keyStep(e.key, Boolean(document.activeElement?.closest('.rd-questions')));
      if (by === 0) return;
      e.preventDefault();
      const next = stepFrom(live.current.order, live.current.selectedId, by);
      if (!next) return;
      pendingFocus.current = { id: next.id, tries: 0 };
      select(next.id);
      // The same question again (an end of the list) draws nothing new: focus it now.
      if (next.id === live.current.selectedId && focusListed(next.id)) pendingFocus.current = null;
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  // The moved-to head is drawn once the selection and, for another passage, its tab have rendered.
  useLayoutEffect(() => {
    const p = pendingFocus.current;
    if (!p) return;
    if (focusListed(p.id) || ++p.tries > 3) pendingFocus.current = null;
  });
}
