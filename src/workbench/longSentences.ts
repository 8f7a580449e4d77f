// The long sentences of a whole review, grouped by the passage they come from.
import { list, passageLabel, type LongSentence, type Review } from './model';

export interface SentenceGroup {
  /** 0-based position of the passage, the jump target. */
  index: number;
  label: string;
  sentences: LongSentence[];
}

export interface LongSentenceView {
  groups: SentenceGroup[];
  /** The review's own sentences, shown only while no passage has any. */
  loose: LongSentence[];
  count: number;
}

export function longSentenceView(review: Pick<Review, 'passages' | 'longSentences'>): LongSentenceView {
  const groups: SentenceGroup[] = [];
  list(review.passages).forEach((p, index) => {
    const sentences = list<LongSentence>(p.meta?.longSentences);
    if (sentences.length > 0) groups.push({ index, label: passageLabel(p, index), sentences });
  });
  const total = groups.reduce((n, g) => n + g.sentences.length, 0);
  const loose = total > 0 ? [] : list<LongSentence>(review.longSentences);
  return { groups, loose, count: total > 0 ? total : loose.length };
}
