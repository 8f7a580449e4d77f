// The floating card that explains one vocabulary entry beside the point it was opened at.
import { useLayoutEffect, useRef } from 'preact/hooks';
import { list, text, type VocabularyEntry } from './model';
import { cardWidth, placeCard, placeLargeCard, type Point } from './placement';

interface Props {
  entry: VocabularyEntry;
  at: Point;
  onClose: () => void;
  /** Lecture mode's size, readable from the back of a classroom. */
  large?: boolean;
}

export function WordCard({ entry, at, onClose, large = false }: Props) {
  const ref = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  // Listening from the moment the card is in the page: an effect runs only after the next paint,
  // and a quick Escape on a busy machine came before it.
  useLayoutEffect(() => {
    // A press outside closes on the press itself, before the click that may open another card.
    const onPress = (e: PointerEvent) => {
      if (!(e.target instanceof Node) || !ref.current?.contains(e.target)) close.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close.current();
    };
    document.addEventListener('pointerdown', onPress, true);
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('pointerdown', onPress, true);
      document.removeEventListener('keydown', onKey, true);
    };
  }, []);

  const { left, top, width } = large
    ? placeLargeCard(at, window.innerWidth, window.innerHeight)
    : { ...placeCard(at, window.innerWidth, window.innerHeight), width: cardWidth(window.innerWidth) };
  const pos = text(entry.pos);
  const meanings = list<unknown>(entry.meanings)
    .map(text)
    .filter((m) => m !== '')
    .join('；');
  const usage = text(entry.usage);
  const context = text(entry.context);
  return (
    <div
      ref={ref}
      class={large ? 'rd-popover is-large' : 'rd-popover'}
      role="dialog"
      aria-label={text(entry.word)}
      style={{ left: `${left}px`, top: `${top}px`, width: `${width}px` }}
    >
      <div class="rd-popover-head">
        <span class="rd-popover-word">{text(entry.word)}</span>
        {pos && <span class="rd-popover-pos">{pos}</span>}
      </div>
      {meanings && <div class="rd-popover-meanings">{meanings}</div>}
      {usage && <div class="rd-popover-usage">{usage}</div>}
      {context && <div class="rd-popover-context">{context}</div>}
    </div>
  );
}
