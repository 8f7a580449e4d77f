// The long sentences of a whole review, grouped by the passage they come from.
import { list, passageLabel, text, type LongSentence, type PassageMeta, type Review } from './model';

/** A passage's discourse analysis with every part read as text; empty parts left out. */
export interface DiscourseView {
  /** "记叙文 · 人与自我：学游泳": genre and theme, the line shown at once. */
  summary: string;
  paragraphs: string[];
  structure: string;
  attitude: string;
}

export interface SentenceGroup {
  /** 0-based position of the passage, the jump target. */
  index: number;
  label: string;
  sentences: LongSentence[];
  /** Shown as the group's first box; absent when the passage has none. */
  discourse?: DiscourseView;
}

export function discourseView(meta: PassageMeta | null | undefined): DiscourseView | undefined {
  const d = meta?.discourse;
  if (!d || typeof d !== 'object' || Array.isArray(d)) return undefined;
  const view: DiscourseView = {
    summary: [text(d.genre), text(d.context)].filter((t) => t !== '').join(' · '),
    paragraphs: list<unknown>(d.paragraphs)
      .map(text)
      .filter((t) => t !== ''),
    structure: text(d.structure),
    attitude: text(d.attitude),
  };
  const empty = !view.summary && view.paragraphs.length === 0 && !view.structure && !view.attitude;
  return empty ? undefined : view;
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
    if (sentences.length > 0) groups.push({ index, label: passageLabel(p, index), sentences, discourse: discourseView(p.meta) });
  });
  const total = groups.reduce((n, g) => n + g.sentences.length, 0);
  const loose = total > 0 ? [] : list<LongSentence>(review.longSentences);
  return { groups, loose, count: total > 0 ? total : loose.length };
}
