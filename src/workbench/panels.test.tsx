import { cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LongSentencePanel } from './LongSentencePanel';
import type { Question, Review, VocabularyEntry } from './model';
import { PassageView } from './PassageView';
import { QuestionCard } from './QuestionCard';
import { WordCard } from './WordCard';

afterEach(cleanup);

const q = (over: Partial<Question>): Question => ({ id: 1, type: 'cloze', numberLabel: '5', ordinal: 5, options: [], ...over });

function card(question: Question) {
  const onAnalyze = vi.fn();
  const onSelect = vi.fn();
  const view = render(
    <QuestionCard question={question} selected={false} onSelect={onSelect} onAnalyze={onAnalyze} onVocabulary={vi.fn()} />,
  );
  fireEvent.click(view.container.querySelector('.rd-q-head')!);
  return { ...view, onAnalyze, onSelect };
}

const blockTitles = (root: Element) => [...root.querySelectorAll('.rd-block-title')].map((e) => e.textContent);

describe('the passage view', () => {
  it('draws markup in the text as text', () => {
    const content = '<script>alert(1)</script> and <img src=x onerror=alert(2)> walk';
    const { container } = render(
      <PassageView
        content={content}
        span={{ start: 0, end: 8 }}
        vocabulary={[{ word: 'walk' }, { word: '<img' }]}
        onVocabulary={vi.fn()}
      />,
    );
    expect(container.querySelector('script, img')).toBeNull();
    expect(container.textContent).toBe(content);
  });

  it('opens the card at the pointer on click and at the lower left corner on Enter or Space', () => {
    const open = vi.fn();
    const entry: VocabularyEntry = { word: 'walk', pos: 'v.' };
    const { container } = render(<PassageView content="We walk." span={null} vocabulary={[entry]} onVocabulary={open} />);
    const item = container.querySelector<HTMLElement>('.rd-vocab')!;
    // No tooltip: it came up over the headword of the card the click opens.
    expect([item.getAttribute('title'), item.tabIndex, item.getAttribute('role')]).toEqual([null, 0, 'button']);
    item.getBoundingClientRect = () => ({ left: 40, bottom: 70, top: 50, right: 80, width: 40, height: 20, x: 40, y: 50 }) as DOMRect;
    fireEvent.click(item, { clientX: 55, clientY: 60 });
    fireEvent.keyDown(item, { key: 'Enter' });
    fireEvent.keyDown(item, { key: ' ' });
    fireEvent.keyDown(item, { key: 'a' });
    expect(open.mock.calls).toEqual([
      [entry, { x: 55, y: 60 }],
      [entry, { x: 40, y: 70 }],
      [entry, { x: 40, y: 70 }],
    ]);
  });

  it('splits an item at the span: both halves open the same card, one of them marked', () => {
    const open = vi.fn();
    const { container } = render(
      <PassageView content="We walk." span={{ start: 5, end: 99 }} vocabulary={[{ word: 'walk' }]} onVocabulary={open} />,
    );
    const items = [...container.querySelectorAll<HTMLElement>('.rd-vocab')];
    expect(items.map((i) => [i.textContent, i.parentElement!.tagName])).toEqual([
      ['wa', 'DIV'],
      ['lk', 'MARK'],
    ]);
    items.forEach((i) => fireEvent.click(i));
    expect(open.mock.calls[0][0]).toBe(open.mock.calls[1][0]);
    expect([...container.querySelectorAll('mark')].map((m) => m.textContent)).toEqual(['lk.']);
  });

  it('wraps the lit range, mark and items inside it, and leaves the rest outside', () => {
    const { container } = render(
      <PassageView
        content="One. We walk home. Two."
        span={{ start: 8, end: 12 }}
        lit={{ start: 5, end: 18 }}
        vocabulary={[{ word: 'walk' }]}
        onVocabulary={() => {}}
      />,
    );
    const lit = container.querySelectorAll('.rd-lit');
    expect([...lit].map((l) => l.textContent)).toEqual(['We walk home.']);
    expect(lit[0].querySelector('mark .rd-vocab')?.textContent).toBe('walk');
    expect(container.textContent).toBe('One. We walk home. Two.');
  });
});

describe('a question card', () => {
  it('shows the answer only on demand and marks the option equal to it', () => {
    const { container, getByText } = card(
      q({
        options: [{ label: 'A', text: 'go' }, { label: 'B', text: 'went' }, { label: 'C', text: '' }, { label: 'D' }],
        analysis: { answer: ' B ' },
        answer: 'C',
      }),
    );
    expect(container.querySelector('.is-answer, .tag-ok')).toBeNull();
    expect(container.querySelectorAll('.rd-option-text')[2].textContent).toBe('（缺选项文本，可在题目里补录）');
    fireEvent.click(getByText('查看答案'));
    expect([...container.querySelectorAll('.is-answer')].map((e) => e.textContent)).toEqual(['B.went']);
    expect(container.querySelector('.tag-ok')!.textContent).toBe('答案 B');
    fireEvent.click(getByText('隐藏答案'));
    expect(container.querySelector('.is-answer, .tag-ok')).toBeNull();
  });

  it('shows an answer that names no option in the tag only', () => {
    const { container, getByText } = card(q({ type: 'grammar', options: [{ label: 'A', text: 'x' }], answer: 'went' }));
    fireEvent.click(getByText('查看答案'));
    expect([container.querySelector('.is-answer'), container.querySelector('.tag-ok')!.textContent]).toEqual([null, '答案 went']);
  });

  it.each([
    ['reading', true],
    ['seven_five', false],
  ])('a %s stem shows in full in the body: %s', (type, full) => {
    const stem = 'Which of the following statements about the author is most likely true?';
    const { container } = card(q({ type, stem }));
    expect(container.querySelector('.rd-q-stem')!.textContent).toBe(stem.slice(0, 42));
    expect(container.querySelector('.rd-q-fullstem')?.textContent ?? null).toBe(full ? stem : null);
  });

  it('draws the commentary blocks in their fixed order and the chip opens the card', () => {
    const onVocabulary = vi.fn();
    const entry = { word: 'abandon', pos: 'v.' };
    const view = render(
      <QuestionCard
        question={q({
          analyzedAt: '2026-12-20 06:00',
          analysis: {
            teachingTips: ['先读题干', null],
            vocabulary: [entry, null],
            optionGlosses: [{ label: 'A', text: 'give up', meaning: '放弃', usage: '后接名词' }],
            distractors: [{ label: 'C', why: '语义不符' }],
            reasoning: '根据上下文',
            skill: '动词辨析',
            longSentences: [{ sentence: 'It was long.', translation: '很长。' }],
          },
        })}
        selected
        onSelect={vi.fn()}
        onAnalyze={vi.fn()}
        onVocabulary={onVocabulary}
      />,
    );
    fireEvent.click(view.container.querySelector('.rd-q-head')!);
    const root = view.container;
    expect(blockTitles(root)).toEqual(['长难句翻译', '考点', '讲评', '干扰项', '选项词汇', '重难点词汇', '教学建议']);
    expect(root.querySelector('.rd-q')!.className).toBe('rd-q is-active');
    expect(root.querySelector('.rd-q-type')!.textContent).toBe('完形填空 · 已讲评');
    expect(root.querySelectorAll('.rd-small')[1].textContent).toBe('A. give up — 放弃（后接名词）');
    expect(root.querySelector('.rd-long-zh')!.textContent).toBe('很长。');
    expect(root.querySelector('.rd-tips')!.textContent).toBe('· 先读题干');
    expect(view.getByText('重新讲评')).toBeTruthy();
    expect(root.querySelector('.rd-placeholder')).toBeNull();
    fireEvent.click(root.querySelector('.rd-vocab-chip')!, { clientX: 300, clientY: 200, detail: 1 });
    expect(onVocabulary).toHaveBeenCalledWith(entry, { x: 300, y: 200 });
  });

  it.each([
    ['not analysed, no skill: the placeholder', {}, true, []],
    ['a skill without analyzedAt: its block, no placeholder', { analysis: { skill: '时态' } }, false, ['考点']],
    ['analysed without members: nothing', { analyzedAt: 'x', analysis: {} }, false, []],
  ])('%s', (_name, over, placeholder, titles) => {
    const { container } = card(q(over));
    expect(container.querySelector('.rd-placeholder') !== null).toBe(placeholder);
    expect(blockTitles(container)).toEqual(titles);
  });

  it('selects on every head click and toggles its body; analyse is never disabled', () => {
    const { container, onSelect, onAnalyze, getByText } = card(q({ id: 'q7' }));
    fireEvent.click(getByText('AI 讲评'));
    fireEvent.click(getByText('AI 讲评'));
    expect(onAnalyze).toHaveBeenCalledTimes(2);
    fireEvent.click(container.querySelector('.rd-q-head')!);
    expect(container.querySelector('.rd-q-body')).toBeNull();
    expect(onSelect.mock.calls).toEqual([['q7'], ['q7']]);
  });

  it('marks commentary written for a corrected key, keeps it whole and offers the rewrite', () => {
    const stale = q({
      id: 22,
      answer: 'B',
      analyzedAt: '2027-01-02 09:00',
      options: [
        { label: 'A', text: 'a' },
        { label: 'B', text: 'b' },
        { label: 'C', text: 'c' },
      ],
      analysis: { answer: 'B', writtenFor: 'C', reasoning: '选 C，因为……', distractors: [{ label: 'B', why: '与原文不符' }] },
    });
    const { container, getByText, onAnalyze } = card(stale);
    expect(container.querySelector('.rd-q-type')!.textContent).toBe('完形填空 · 讲评待重写答案已改');
    expect(container.querySelector('.rd-stale')!.textContent).toContain('答案已改为 B，讲评仍按 C 写');
    expect(container.querySelector('.rd-reasoning')!.textContent).toBe('选 C，因为……');
    fireEvent.click(getByText('按新答案重写'));
    expect(onAnalyze.mock.calls).toEqual([[22]]);
    cleanup();
    // The key set back to the one written for: nothing to mark.
    const fits = card({ ...stale, answer: 'C' });
    expect(fits.container.querySelector('.rd-stale')).toBeNull();
    expect(fits.container.querySelector('.rd-q-type')!.textContent).toBe('完形填空 · 已讲评');
  });
});

describe('the word card', () => {
  it('shows only the lines it has and closes on Escape or a press outside, not inside', () => {
    const onClose = vi.fn();
    Object.assign(window, { innerWidth: 1440, innerHeight: 900 });
    const { container } = render(
      <WordCard
        entry={{ word: 'run', meanings: ['跑', '经营', '运行'], usage: null, context: '' }}
        at={{ x: 500, y: 300 }}
        onClose={onClose}
      />,
    );
    const pop = container.querySelector<HTMLElement>('.rd-popover')!;
    expect([pop.style.left, pop.style.top, pop.style.width]).toEqual(['460px', '314px', '340px']);
    expect([...pop.children].map((c) => c.textContent)).toEqual(['run', '跑；经营；运行']);
    fireEvent.pointerDown(pop.querySelector('.rd-popover-word')!);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.pointerDown(document.body);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe('the long-sentence panel', () => {
  const review = (passages: Review['passages'], longSentences?: Review['longSentences']): Review => ({
    id: 1,
    title: '',
    passages,
    questions: [],
    longSentences,
  });

  it('is only a head without any sentence', () => {
    const { container } = render(<LongSentencePanel review={review([])} onJump={vi.fn()} />);
    expect(container.textContent).toBe('长难句翻译还没有长难句，点「AI 讲评全部」后按篇生成');
    expect(container.querySelector('button')).toBeNull();
  });

  it('toggles translations for all groups and jumps by passage position', () => {
    const onJump = vi.fn();
    const s = { sentence: 'S.', analysis: '主从复合句', translation: '译文' };
    const { container, getByText } = render(
      <LongSentencePanel
        review={review(
          [
            { id: 'a', content: '', meta: { longSentences: [s] } },
            { id: 'b', content: '' },
            { id: 'c', content: '', meta: { longSentences: [s, { sentence: 'Bare.' }] } },
          ],
          [s],
        )}
        onJump={onJump}
      />,
    );
    expect(getByText('3 句')).toBeTruthy();
    expect(container.querySelectorAll('.rd-long-zh')).toHaveLength(0);
    fireEvent.click(getByText('显示译文'));
    expect(container.querySelectorAll('.rd-long-zh')).toHaveLength(2);
    expect(container.querySelectorAll('.rd-long-analysis')).toHaveLength(2);
    fireEvent.click(getByText('P3 · 2 句'));
    expect(onJump).toHaveBeenCalledWith(2);
    expect(getByText('隐藏译文')).toBeTruthy();
  });
});
