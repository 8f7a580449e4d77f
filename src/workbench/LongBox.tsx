// One long sentence: the English always, its structure and translation when asked for.
import { text, type LongSentence } from './model';

export function LongBox({ s, full }: { s: LongSentence; full: boolean }) {
  const analysis = text(s.analysis);
  const translation = text(s.translation);
  return (
    <div class="rd-long">
      <div class="rd-long-en">{text(s.sentence)}</div>
      {full && analysis && <div class="rd-long-analysis">{analysis}</div>}
      {full && translation && <div class="rd-long-zh">{translation}</div>}
    </div>
  );
}
