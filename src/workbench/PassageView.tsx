// One passage's text with the selected question's span marked and the review vocabulary
// underlined; every underlined piece opens the word card.
import { useLayoutEffect, useMemo, useRef } from 'preact/hooks';
import type { Span, VocabularyEntry } from './model';
import type { Point } from './placement';
import { cutSegments, matchVocabulary, type Segment } from './vocabulary';

export type OpenVocabulary = (entry: VocabularyEntry, at: Point) => void;

interface Props {
  content: string;
  span: Span | null;
  vocabulary: readonly VocabularyEntry[];
  onVocabulary: OpenVocabulary;
  /** Lecture mode's range in full ink; the rest of the text steps back. */
  lit?: { start: number; end: number } | null;
  /** Lecture mode draws the teacher's pen strokes over the text. */
  ink?: boolean;
}

function VocabItem({ seg, onVocabulary }: { seg: Segment; onVocabulary: OpenVocabulary }) {
  const entry = seg.entry!;
  return (
    <span
      class="rd-vocab"
      role="button"
      tabIndex={0}
      onClick={(e) => onVocabulary(entry, { x: e.clientX, y: e.clientY })}
      onKeyDown={(e) => {
        if (e.key !== 'Enter' && e.key !== ' ') return;
        e.preventDefault(); // Space would scroll the passage
        const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
        onVocabulary(entry, { x: box.left, y: box.bottom });
      }}
    >
      {seg.text}
    </span>
  );
}

interface Run {
  on: boolean;
  segments: Segment[];
}

/** Consecutive segments that agree on one flag. */
function runs(segments: readonly Segment[], flag: (s: Segment) => boolean): Run[] {
  const out: Run[] = [];
  for (const seg of segments) {
    const last = out[out.length - 1];
    if (last && last.on === flag(seg)) last.segments.push(seg);
    else out.push({ on: flag(seg), segments: [seg] });
  }
  return out;
}

export function PassageView({ content, span, vocabulary, onVocabulary, lit = null, ink = false }: Props) {
  const matches = useMemo(() => matchVocabulary(content, vocabulary), [content, vocabulary]);
  const segments = useMemo(
    () => cutSegments(content, matches, span, lit),
    [content, matches, span?.start, span?.end, lit?.start, lit?.end],
  );
  const box = useRef<HTMLDivElement>(null);

  // A newly marked span that lies outside the visible part of a long passage is brought into it,
  // inside the text area only, so the page itself does not jump.
  useLayoutEffect(() => {
    const area = box.current;
    const mark = area?.querySelector('mark');
    if (!area || !mark) return;
    const a = area.getBoundingClientRect();
    const m = mark.getBoundingClientRect();
    if (m.top >= a.top && m.bottom <= a.bottom) return;
    area.scrollTop += m.top - a.top - Math.min(a.height / 3, 96);
  }, [content, span?.start, span?.end]);

  return (
    <div
      ref={box}
      class="rd-text"
      data-testid="passage-text"
      data-ink={ink ? 'passage' : undefined}
      data-ink-region={ink ? 'passage' : undefined}
    >
      {runs(segments, (s) => s.lit).map((outer) => {
        const inner = runs(outer.segments, (s) => s.marked).map((run) => {
          const pieces = run.segments.map((seg) =>
            seg.entry ? <VocabItem key={seg.start} seg={seg} onVocabulary={onVocabulary} /> : seg.text,
          );
          // The marked segments form one run; a single mark keeps its padding from covering text.
          return run.on ? (
            <mark key={`m${run.segments[0].start}`} class="rd-mark">
              {pieces}
            </mark>
          ) : (
            pieces
          );
        });
        return outer.on ? (
          <span key={`l${outer.segments[0].start}`} class="rd-lit">
            {inner}
          </span>
        ) : (
          inner
        );
      })}
      {/* Last, so that it adds nothing before the text's offsets. */}
      {ink && <svg class="ink-surface" data-ink-surface aria-hidden="true" />}
    </div>
  );
}
