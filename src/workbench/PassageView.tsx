// One passage's text with the selected question's span marked and the review vocabulary
// underlined; every underlined piece opens the word card.
import { useLayoutEffect, useMemo, useRef } from 'preact/hooks';
import type { Span, VocabularyEntry } from './model';
import type { Point } from './placement';
import { cutSegments, matchVocabulary, vocabTitle, type Segment } from './vocabulary';

export type OpenVocabulary = (entry: VocabularyEntry, at: Point) => void;

interface Props {
  content: string;
  span: Span | null;
  vocabulary: readonly VocabularyEntry[];
  onVocabulary: OpenVocabulary;
}

function VocabItem({ seg, onVocabulary }: { seg: Segment; onVocabulary: OpenVocabulary }) {
  const entry = seg.entry!;
  return (
    <span
      class="rd-vocab"
      role="button"
      tabIndex={0}
      title={vocabTitle(entry)}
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
  marked: boolean;
  segments: Segment[];
}

function runs(segments: readonly Segment[]): Run[] {
  const out: Run[] = [];
  for (const seg of segments) {
    const last = out[out.length - 1];
    if (last && last.marked === seg.marked) last.segments.push(seg);
    else out.push({ marked: seg.marked, segments: [seg] });
  }
  return out;
}

export function PassageView({ content, span, vocabulary, onVocabulary }: Props) {
  const matches = useMemo(() => matchVocabulary(content, vocabulary), [content, vocabulary]);
  const segments = useMemo(() => cutSegments(content, matches, span), [content, matches, span?.start, span?.end]);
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
    <div ref={box} class="rd-text" data-testid="passage-text">
      {runs(segments).map((run) => {
        const pieces = run.segments.map((seg) =>
          seg.entry ? <VocabItem key={seg.start} seg={seg} onVocabulary={onVocabulary} /> : seg.text,
        );
        // The marked segments form one run; a single mark keeps its padding from covering text.
        return run.marked ? (
          <mark key={`m${run.segments[0].start}`} class="rd-mark">
            {pieces}
          </mark>
        ) : (
          pieces
        );
      })}
    </div>
  );
}
